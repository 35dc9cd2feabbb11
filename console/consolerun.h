#pragma once
// The ping consoles' runs, as the rest of the program sees them. A run waits for the
// system ping with an event loop of its own; while one is under way the program's windows
// take no user commands, and only what ends the run gets through: the running console's
// stop control, Escape in any window, closing a running console, and closing the main
// window (whose close ends the runs itself). Work that would start by itself (the main
// window's automatic repeat and poll) asks underWay() and goes on after ended().

#include <QList>
#include <QObject>
#include <QPointer>

class TfoWinping;

class ConsoleRuns : public QObject
{
    Q_OBJECT

public:
    static ConsoleRuns& instance();

    bool underWay() const { return !m_running.isEmpty(); }
    // Asks every run under way to end, as its stop control does. Returns at once; each run
    // ends (ping interrupted, its output so far shown) before its WinPing returns.
    void stopAll();

    // For TfoWinping: its run has begun, or has ended.
    void begin(TfoWinping* console);
    void end(TfoWinping* console);
    // The console whose run owns the widget (the console itself or one of its children).
    TfoWinping* runningConsoleOf(const QWidget* widget) const;

signals:
    // The last run under way has ended.
    void ended();

private:
    ConsoleRuns() = default;

    QList<QPointer<TfoWinping>> m_running;
    QObject* m_gate = nullptr; // filters the application's user input while runs are under way
};
