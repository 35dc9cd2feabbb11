#pragma once
// foWinping: the ping console. Runs the system ping for one host and appends what ping
// prints to its output pane, line by line as ping prints it.

#include <QWidget>

#include <span>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QTimer;
class QToolButton;

class TfoWinping : public QWidget
{
    Q_OBJECT

public:
    // Created fully transparent: the opener shows it and fades it in.
    explicit TfoWinping(QWidget* parent = nullptr);
    ~TfoWinping() override;

    // The controls; each object name is its member's name.
    QWidget* Panel15 = nullptr;           // the grey panel of inputs across the top
    QToolButton* SpeedButton6 = nullptr;  // runs ping with the inputs; during a run, stops it
    QToolButton* SpeedButton14 = nullptr; // "clear": empties the output pane
    QLabel* Label10 = nullptr;            // "IP"
    QLineEdit* edIP = nullptr;            // the host: an address or a name
    QLabel* Label11 = nullptr;            // "Count"
    QSpinBox* edCount = nullptr;          // echo requests to send; 0 sends 4
    QLabel* Label12 = nullptr;            // "Size"
    QSpinBox* edSize = nullptr;           // bytes of data in each request
    QLabel* Label14 = nullptr;            // "TTL"
    QSpinBox* edTTL = nullptr;            // time to live of the requests
    QLabel* Label13 = nullptr;            // "Wait"
    QSpinBox* edWait = nullptr;           // reply time-out in milliseconds; 0: ping's own
    QPlainTextEdit* mmWinPing = nullptr;  // what ping printed, run after run

    // One run of the system ping; returns when ping has ended. Its output goes below what
    // the pane already holds, each line as soon as ping has printed it; on failure an error
    // box says why and the pane is as it was before the run.
    // While it runs the program's windows take no commands (see ConsoleRuns); the stop
    // control (SpeedButton6), Escape, or closing this window or the main window end it
    // early, with the output so far.
    void WinPing(const QString& host, int size, int ttl, int count, int wait);

    bool isRunning() const { return m_runs > 0; }
    // Ends the run under way, as the stop control does: ping is interrupted, and WinPing
    // shows what it printed so far and returns. Returns at once.
    void StopRun();

public slots:
    // The handlers. Each one says what it does by the operation it calls.
    void SpeedButton6Click(); // runs, and returns when ping has ended; during a run, stops it
    void SpeedButton14Click();
    void edIPReturnPressed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class RunUnderWay;
    struct LiveOutput;

    // Runs ping with edIP and the four numbers, or says which number is missing.
    void runWithInputs();
    void clearOutput();
    QWidget* setupPanel();
    QSpinBox* addNumberInput(const char* name, int value, const char* hint);
    void showRunning(bool running);
    void setArrowOverStop(bool on);
    void appendLines(std::span<const std::string> lines);
    void showLive(LiveOutput& live, const std::vector<std::string>& lines);
    void withdraw(LiveOutput& live);
    void keepOnScreen();

    // An empty pane and a pane holding one empty line look alike; this tells them apart,
    // so that output starting with an empty line keeps it.
    bool paneHasLines = false;
    int m_runs = 0; // runs of this console under way (one, unless called from inside one)
    bool m_stopRequested = false;
    bool m_arrowOverStop = false; // the busy cursor gives way to an arrow over the stop control
    QTimer* m_armStop = nullptr;  // the stop control takes clicks once it runs out
    LiveOutput* m_live = nullptr; // the run whose lines the pane shows as they come
};
