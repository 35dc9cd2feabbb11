// The start of the program itself, as a user sees it in the terminal: quiet when nothing is
// wrong, and Qt WebEngine's set-up details back with TESSALY_DEBUG=1.

#include "support/desktop.h"
#include "support/tempdir.h"
#include "support/wait.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The program started in a folder of its own, on the tests' display, until it is ended.
class Program
{
public:
    explicit Program(bool debug)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("TESSALY_DEBUG"));
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        environment.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
        if (debug)
            environment.insert(QStringLiteral("TESSALY_DEBUG"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(QString::fromStdString(m_folder.path().string()));
        m_process.start(QStringLiteral(TESSALY_APP_PATH), {});
    }
    ~Program()
    {
        m_process.kill();
        m_process.waitForFinished(testkit::kPatienceMs);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() { return m_process.waitForStarted(testkit::kPatienceMs); }
    bool running() const { return m_process.state() == QProcess::Running; }
    // What it has written to standard error so far.
    QString errors()
    {
        m_errors += m_process.readAllStandardError();
        return QString::fromLocal8Bit(m_errors);
    }

private:
    testkit::TempDir m_folder;
    QProcess m_process;
    QByteArray m_errors;
};

// The main window is on the screen: the report view in it, and so Qt WebEngine, has been
// set up.
bool mainWindowShown()
{
    const std::vector<testkit::XWindow> windows = testkit::stackingOrder();
    return std::any_of(windows.begin(), windows.end(), [](testkit::XWindow window) {
        return testkit::windowName(window) == QLatin1String("Velquin Tessaly");
    });
}

} // namespace

TEST(QuietStart, plainStart_saysNothingButTheRootWarning_debugBringsTheDetailsBack)
{
    TESSALY_REQUIRE_WINDOW_MANAGER(); // tells when the main window is there
    {
        SCOPED_TRACE("plain");
        Program program(false);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(testkit::waitUntil([&] { return mainWindowShown() || !program.running(); }));
        ASSERT_TRUE(program.running()) << program.errors().toStdString();
        testkit::syncWithWindowSystem();
        QStringList lines = program.errors().split('\n', Qt::SkipEmptyParts);
        // Run as root, the program says once that the report view runs without a sandbox.
        lines.removeIf([](const QString& line) {
            return line.startsWith(QLatin1String("tessaly: running as root, so the report view "
                                                 "runs without its sandbox"));
        });
        EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
    }
    ASSERT_TRUE(testkit::waitUntil([] { return !mainWindowShown(); }));
    {
        SCOPED_TRACE("TESSALY_DEBUG=1");
        Program program(true);
        ASSERT_TRUE(program.started());
        EXPECT_TRUE(testkit::waitUntil([&] {
            return program.errors().contains(QLatin1String("qt.webenginecontext:")) ||
                   !program.running();
        }));
        EXPECT_TRUE(program.errors().contains(QLatin1String("qt.webenginecontext:")))
            << program.errors().toStdString();
    }
}
