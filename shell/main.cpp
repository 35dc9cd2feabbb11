#include "probe/pingthread.h"
#include "shell/desktop/desktopidentity.h"
#include "shell/uMain.h"
#include "widgets/messages.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QPointer>

#include <cstdio>
#include <cstring>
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

// TESSALY_DEBUG=1 keeps what Qt WebEngine and Chromium report at every start.
bool debugging()
{
    return qEnvironmentVariable("TESSALY_DEBUG") == QLatin1String("1");
}

QtMessageHandler g_qtHandler = nullptr;
bool g_saidSandboxIsOff = false;

// Notices that tell nothing the user needs at a start: Qt WebEngine confirming the sandbox
// that this program has already said is off, and Qt falling back to its own runtime folder
// where the session names none (as for root).
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtInfoMsg && g_saidSandboxIsOff &&
        message == QLatin1String("Sandboxing disabled by user."))
        return;
    if (type == QtWarningMsg &&
        message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    g_qtHandler(type, context, message);
}

// Qt WebEngine's page of set-up details (qt.webenginecontext) and Chromium's log lines are
// left out, unless the user asks for them: QT_LOGGING_RULES still wins over the rules set
// here, and a --log-level of the user's own stays. Warnings and errors of Qt go on
// reaching standard error. Must run before Qt WebEngine is initialised.
void quietStartUp()
{
    if (debugging())
        return;
    QLoggingCategory::setFilterRules(
        QStringLiteral("qt.webenginecontext.info=false\nqt.webenginecontext.debug=false"));
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--log-level")) {
        flags += flags.isEmpty() ? "--log-level=3" : " --log-level=3";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
    g_qtHandler = qInstallMessageHandler(quietHandler);
}

// Answered before anything of Qt starts: no display and no Qt WebEngine are needed.
const char* const kUsage =
    "Usage: tessaly [--help | --version]\n"
    "Velquin Tessaly finds out which hosts of an IPv4 network answer, shows them in its\n"
    "window and writes them to ping.htm.\n"
    "\n"
    "It keeps its settings (tessaly.ini) and its report (ping.htm) in the folder it is\n"
    "started in; started from the desktop's menu, that is ~/.local/share/tessaly.\n"
    "Qt's own options, such as -platform or -style, are accepted as well.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Sending ICMP echo requests needs either the kernel setting\n"
    "net.ipv4.ping_group_range to include your group, or the capability cap_net_raw\n"
    "(see man tessaly). Scans without a window: tessaly-scan --help.\n";

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("tessaly (Velquin Tessaly) " TESSALY_VERSION "\n", stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    if (!haveDisplay()) {
        std::fputs("tessaly: cannot open its window: no graphical display was found (neither\n"
                   "DISPLAY nor WAYLAND_DISPLAY is set). Start Velquin Tessaly from your\n"
                   "desktop's application menu, or from a terminal inside your desktop session\n"
                   "(over ssh: ssh -X). To scan without a window, use tessaly-scan.\n",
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
        g_saidSandboxIsOff = true;
    }
    quietStartUp();
    // Qt WebEngine shares its OpenGL contexts with the widgets; this must be set before
    // the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TessalyApplication app(argc, argv);
    // Qt has taken its own options out of the arguments; the program reads no others.
    if (argc > 1) {
        std::fprintf(stderr,
                     "tessaly: unknown argument '%s'\nTry 'tessaly --help' for more information.\n",
                     argv[1]);
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("Velquin Tessaly"));
    tessaly::applyDesktopIdentity();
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
