// A computer on which the program may send no ICMP at all: every scan, of either kind,
// still ends with its report, and a bar above the report says why every host shows as not
// answering, until a scan can send again.
//
// In a lab of its own: it closes the lab's ICMP datagram sockets (ping_group_range), which
// every other test running at the same time would see.

#include "advtest.h"
#include "rangetest.h"

#include "probe/errorcodes.h"
#include "common/scanhistory.h"
#include "shell/changeline.h"
#include "shell/permissionbar.h"
#include "support/modalrecorder.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QWebEngineView>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace rangetest;
namespace {

constexpr const char* kPingGroupRange = "/proc/sys/net/ipv4/ping_group_range";

std::string readProcFile(const char* path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeProcFile(const char* path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// Capabilities are per thread, and probe workers are made by the window's thread, so taking
// CAP_NET_RAW out of this thread's effective set denies raw ICMP sockets to every worker
// started from now on. It stays permitted, so it can be raised again.
bool setNetRawEffective(bool on)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned bit = 1u << (CAP_NET_RAW % 32);
    if (on)
        data[CAP_NET_RAW / 32].effective |= bit;
    else
        data[CAP_NET_RAW / 32].effective &= ~bit;
    return syscall(SYS_capset, &header, data) == 0;
}

class IcmpPermission : public RangeWindowTest
{
protected:
    void SetUp() override
    {
        RangeWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        savedRange = readProcFile(kPingGroupRange);
        ASSERT_FALSE(savedRange.empty());
        restoreRange = true;
        restoreCap = true;
        ASSERT_TRUE(allowIcmp(false));
    }

    void TearDown() override
    {
        if (restoreCap)
            setNetRawEffective(true);
        if (restoreRange)
            writeProcFile(kPingGroupRange, savedRange);
        RangeWindowTest::TearDown();
    }

    // Probes started from now on may send ICMP, or may open neither kind of socket.
    bool allowIcmp(bool allowed)
    {
        return writeProcFile(kPingGroupRange, allowed ? savedRange : std::string("1 0\n")) &&
               setNetRawEffective(allowed);
    }

    PermissionBar* bar() const { return window->findChild<PermissionBar*>("PermissionBar"); }

    // A range scan of 127.0.0.1 to 3 by the Scan button, to its report.
    void rangeScan()
    {
        QFile::remove(reportPath());
        setStart({127, 0, 0, 1}, true);
        window->IP2_4->setValue(3);
        QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
        QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);
        ASSERT_TRUE(waitForReport(loads, 1));
        ASSERT_EQ(readReport().rows.size(), 3u);
    }

    // An advanced scan of 127.0.0.0/24 through its window, to its report.
    void advancedScan()
    {
        QFile::remove(reportPath());
        writeSettings(advtest::iniText({{"127.0.0.0", "loop", "127", "0", "0", "0"}}));
        QTest::mouseClick(window->SpeedButton1, Qt::LeftButton);
        auto* scan = windowtest::newest<TfoAdvScan>(window.get());
        ASSERT_NE(scan, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(scan, testkit::kPatienceMs));
        QTest::mouseClick(scan->sbNext, Qt::LeftButton);
        QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
        QTest::mouseClick(scan->sbStart, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !scan->isRunning() && !scan->isVisible(); }, 60000));
        ASSERT_TRUE(waitForReport(loads, 1));
        ASSERT_EQ(window->dtPingRes.size(), 255u);
    }

    std::string savedRange;
    bool restoreRange = false;
    bool restoreCap = false;
};

// The scans in a row, as a user meets them: refused twice, allowed, refused in an advanced
// scan, allowed again in one. The report comes every time; no box stops the user.
TEST_F(IcmpPermission, everyScanOfEitherKind_isToldAboveTheReportUntilOneCanSend)
{
    testkit::ModalRecorder boxes;
    ASSERT_NE(bar(), nullptr);
    EXPECT_FALSE(bar()->isVisible()) << "nothing to tell before a scan";

    struct Step
    {
        const char* what;
        bool allowed;
        bool advanced;
    };
    const Step steps[] = {
        {"first range scan without permission", false, false},
        {"second range scan without permission", false, false},
        {"range scan with permission", true, false},
        {"advanced scan without permission", false, true},
        {"advanced scan with permission", true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(allowIcmp(step.allowed));
        if (step.advanced)
            ASSERT_NO_FATAL_FAILURE(advancedScan());
        else
            ASSERT_NO_FATAL_FAILURE(rangeScan());
        const std::int32_t error = step.advanced ? window->dtPingRes.rows().front().error
                                                 : tessaly::PingResults::instance().read(2).error;
        EXPECT_EQ(error == tessaly::codes::IcmpNotPermitted, !step.allowed) << error;

        ASSERT_TRUE(testkit::settle());
        EXPECT_EQ(bar()->isVisible(), !step.allowed);
        if (bar()->isVisible()) {
            // Above the report, across the window, with the fix in one line.
            EXPECT_LE(bar()->geometry().bottom(), window->WebBrowser1->geometry().top());
            EXPECT_EQ(bar()->width(), window->WebBrowser1->width());
            // The whole text a user reads, the command whole and as it is typed.
            EXPECT_EQ(QTextDocumentFragment::fromHtml(bar()->lbProblem->text()).toPlainText(),
                      "No permission to send ICMP, so every host shows as not answering. To "
                      "allow it: sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"");
        }
    }
    EXPECT_EQ(boxes.texts, QStringList()) << "the bar tells it, not a box";
}

// Auto refresh rounds with permission, without, and with again: the rounds that could send
// no echo record no result and no change, the line says why, and the round after them is
// compared with the last one that could send.
TEST_F(IcmpPermission, autoRefreshRoundsWithoutEcho_recordNoChange)
{
    testkit::ModalRecorder boxes;
    setStart({127, 0, 0, 1}, true);
    window->IP2_4->setValue(3);
    window->edSecRefresh->setValue(99); // each round is started below, by the timer itself
    QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
    const QString historyPath = path(QString::fromLatin1(tessaly::kHistoryFileName));
    const bool allowed[] = {true, true, false, false, true};
    int round = 0;
    for (const bool allow : allowed) {
        SCOPED_TRACE(round + 1);
        ASSERT_TRUE(allowIcmp(allow));
        if (round == 0) {
            window->cbAutorefresh->setChecked(true);
        }
        ASSERT_TRUE(window->Timer2->isActive());
        // The automatic repeat's tick, now rather than in 99 s.
        window->Timer2->setInterval(1);
        ASSERT_TRUE(waitForReport(loads, ++round));
        ASSERT_TRUE(waitUntil([&] { return !window->Timer1->isActive(); }));
        EXPECT_EQ(tessaly::PingResults::instance().read(1).error == tessaly::codes::IcmpNotPermitted,
                  !allow);
        const QString line = window->lbChanges->shownText();
        if (allow) {
            EXPECT_TRUE(line.startsWith(QStringLiteral("3 answering"))) << line.toStdString();
        } else {
            EXPECT_TRUE(line.contains(QLatin1String(ChangeLine::kNotCompared)))
                << line.toStdString();
            EXPECT_FALSE(line.contains(QStringLiteral("gone"))) << line.toStdString();
        }
        const tessaly::ScanHistory history(QFile::encodeName(historyPath).toStdString());
        EXPECT_EQ(history.changes(), std::vector<tessaly::ChangeRecord>{});
        EXPECT_EQ(history.previous("range 127.0.0.1-3"),
                  (std::vector<tessaly::HostState>{
                      {"127.0.0.1", true}, {"127.0.0.2", true}, {"127.0.0.3", true}}))
            << "the last round that could send stays the reference";
    }
    window->cbAutorefresh->setChecked(false);
    EXPECT_EQ(boxes.texts, QStringList());
}

TEST_F(IcmpPermission, detailsLink_showsTheWholeHelpForThisProgram)
{
    ASSERT_NO_FATAL_FAILURE(rangeScan());
    ASSERT_TRUE(waitUntil([&] { return bar()->isVisible(); }));

    testkit::ModalRecorder boxes;
    QTest::mouseClick(bar()->lbDetails, Qt::LeftButton, {}, bar()->lbDetails->rect().center());
    ASSERT_EQ(boxes.texts.size(), 1);
    const QString help = boxes.texts[0];
    // This very program, as a word of the shell (a build tree's path is one as it stands).
    QString program = QCoreApplication::applicationFilePath();
    if (!QRegularExpression(QStringLiteral("^[A-Za-z0-9_/.,:+=@%-]+$")).match(program).hasMatch())
        program = QString::fromStdString(tessaly::codes::shellQuote(program.toStdString()));
    EXPECT_EQ(help,
              "This user may not send ICMP echo requests: the kernel refuses ICMP datagram "
              "sockets to the user's groups, and raw sockets need the CAP_NET_RAW capability. "
              "Until one of them is allowed, every host shows as not answering.\n"
              "\n"
              "Either allow ICMP datagram sockets for every group, as most desktops do:\n"
              "  sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"
              "\n"
              "To keep that across reboots, put this line into a file in /etc/sysctl.d/:\n"
              "  net.ipv4.ping_group_range = 0 2147483647\n"
              "\n"
              "Or give this program the capability (again after every update of the program):\n"
              "  sudo setcap cap_net_raw+ep " +
                  program + "\n");
    EXPECT_TRUE(bar()->isVisible()) << "reading the details does not make the problem go";
}

} // namespace
