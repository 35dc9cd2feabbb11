#include "console/consolerun.h"

#include "console/uWinping.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace {

// The events through which a user gives commands. Window-system events that are no
// command (exposure, activation, focus, leaving a window, closing it) pass.
bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Enter:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

bool isEscape(const QEvent* event)
{
    return static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Escape;
}

QWidget* widgetOf(const QWindow* window)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowHandle() == window)
            return top;
    return nullptr;
}

// Stands between the user and the program's windows while runs are under way. Input is
// looked at twice: where the window system hands it to a window, and where that window
// hands it to one of its widgets (tests, too, send to widgets). Both looks judge alike.
class InputGate : public QObject
{
public:
    explicit InputGate(const ConsoleRuns& runs) : m_runs(runs) {}

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        // The program's own events pass; shortcuts are sent as the program's, but only
        // ever for a key that the user pressed.
        if (!event->spontaneous() && type != QEvent::Shortcut)
            return false;
        // A box that comes up during a run has to be answerable; its own modality keeps
        // the other windows out meanwhile.
        if (QApplication::activeModalWidget())
            return false;

        switch (type) {
        case QEvent::ShortcutOverride:
            // Escape stays a key press, which ends the runs, whatever shortcut it may have.
            if (!isEscape(event))
                return false;
            event->accept();
            return true;
        case QEvent::KeyPress:
            if (isEscape(event))
                ConsoleRuns::instance().stopAll();
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Enter:
            return !admitsPointer(receiver, event);
        default:
            return isUserInput(type);
        }
    }

private:
    // Within a running console the pointer moves freely (the stop control lights up under
    // it), and a press reaches the stop control alone.
    bool admitsPointer(QObject* receiver, QEvent* event)
    {
        QWidget* top = nullptr;
        QWidget* target = nullptr;
        const bool atWindow = receiver->isWindowType();
        if (atWindow) {
            top = widgetOf(static_cast<QWindow*>(receiver));
            target = top;
            if (top && event->type() != QEvent::Enter) {
                const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
                if (QWidget* child = top->childAt(at))
                    target = child;
            }
        } else if (receiver->isWidgetType()) {
            target = static_cast<QWidget*>(receiver);
            top = target->window();
        }
        TfoWinping* console = top ? m_runs.runningConsoleOf(top) : nullptr;
        if (!console)
            return false;

        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::Enter:
            return true;
        case QEvent::MouseButtonRelease:
            // The window has the pointer grabbed for the widget that took the press, so the
            // release may come from anywhere.
            if (atWindow)
                return std::exchange(m_pressAdmitted, false);
            break;
        default:
            break;
        }
        QWidget* stop = console->SpeedButton6;
        const bool onStop = target && (target == stop || stop->isAncestorOf(target));
        if (atWindow && event->type() == QEvent::MouseButtonPress)
            m_pressAdmitted = onStop;
        return onStop;
    }

    const ConsoleRuns& m_runs;
    bool m_pressAdmitted = false;
};

} // namespace

ConsoleRuns& ConsoleRuns::instance()
{
    // Lives as long as the process: windows connect to it until their very end.
    static ConsoleRuns* const runs = new ConsoleRuns;
    return *runs;
}

void ConsoleRuns::stopAll()
{
    for (const QPointer<TfoWinping>& console : m_running)
        if (console)
            console->StopRun();
}

void ConsoleRuns::begin(TfoWinping* console)
{
    if (m_running.isEmpty()) {
        // An open menu holds the pointer; it would keep it from the stop control.
        while (QWidget* popup = QApplication::activePopupWidget())
            if (!popup->close())
                break;
        m_gate = new InputGate(*this);
        qApp->installEventFilter(m_gate);
    }
    m_running.append(console);
}

void ConsoleRuns::end(TfoWinping* console)
{
    m_running.removeIf([console](const QPointer<TfoWinping>& running) {
        return running.isNull() || running == console;
    });
    if (!m_running.isEmpty())
        return;
    delete m_gate;
    m_gate = nullptr;
    emit ended();
}

TfoWinping* ConsoleRuns::runningConsoleOf(const QWidget* widget) const
{
    const QWidget* top = widget ? widget->window() : nullptr;
    for (const QPointer<TfoWinping>& console : m_running)
        if (console && console == top)
            return console;
    return nullptr;
}
