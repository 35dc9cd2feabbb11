#include "probe/pingthread.h"
#include "shell/messages.h"
#include "shell/uMain.h"

#include <QApplication>
#include <QPointer>

#include <cstdio>
#include <exception>
#include <unistd.h>

namespace {

// A failure that nothing else caught ends the operation that raised it and is shown in
// an error box; the program goes on.
class TessalyApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& failure) {
            ShowError(nullptr, QString::fromLocal8Bit(failure.what()));
        } catch (...) {
            ShowError(nullptr, QStringLiteral("An unknown failure ended the operation."));
        }
        return false;
    }
};

bool haveDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char** argv)
{
    if (!haveDisplay()) {
        std::fputs("tessaly: no display to open the window on (DISPLAY is not set). Start it "
                   "from a desktop session, or with scripts/run.sh, which provides a virtual "
                   "display.\n",
                   stderr);
        return 1;
    }
    // Qt WebEngine refuses to start as root while its sandbox is on. The sandbox has to
    // be switched off before Qt WebEngine is initialised.
    if (geteuid() == 0) {
        std::fputs("tessaly: running as root, so the report view runs without its sandbox; "
                   "run it as a normal user (see README).\n",
                   stderr);
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    // Qt WebEngine shares its OpenGL contexts with the widgets; this must be set before
    // the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TessalyApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velquin Tessaly"));
    // The main window ends the program (its close quits), even with other windows open.
    QApplication::setQuitOnLastWindowClosed(false);

    int code = 0;
    {
        TfoMain window;
        // The main window ends the program, whatever other windows are still open (and
        // whether or not they would agree to close).
        QObject::connect(&window, &TfoMain::closed, &app, [] { QCoreApplication::exit(0); });
        window.show();
        code = app.exec();

        // Probe workers still waiting for a reply use the process-wide slots until their
        // echo times out. Nothing may be torn down under them: leave at once.
        if (tessaly::runningWorkers() > 0) {
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(code);
        }

        // Secondary windows live until the end; they go before the main window.
        QList<QPointer<QWidget>> others;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            const Qt::WindowType type = top->windowType();
            if (top != &window && !top->parentWidget() && type != Qt::ToolTip && type != Qt::Popup)
                others.append(top);
        }
        for (const QPointer<QWidget>& other : others)
            delete other.data();
    }
    return code;
}
