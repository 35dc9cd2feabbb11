// A computer on which the program may send no ICMP at all: the scan still ends with its
// report, and the window explains once, in words, what to do.
//
// Serial: it closes the lab's ICMP datagram sockets (ping_group_range), which every other
// test running at the same time would see.

#include "rangetest.h"

#include "probe/errorcodes.h"
#include "support/modalrecorder.h"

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

class RangePermission : public RangeWindowTest
{
protected:
    void SetUp() override
    {
        RangeWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        savedRange = readProcFile(kPingGroupRange);
        ASSERT_FALSE(savedRange.empty());
        ASSERT_TRUE(writeProcFile(kPingGroupRange, "1 0\n"));
        restoreRange = true;
        ASSERT_TRUE(setNetRawEffective(false)) << "cannot drop CAP_NET_RAW";
        restoreCap = true;
    }

    void TearDown() override
    {
        if (restoreCap)
            setNetRawEffective(true);
        if (restoreRange)
            writeProcFile(kPingGroupRange, savedRange);
        RangeWindowTest::TearDown();
    }

    std::string savedRange;
    bool restoreRange = false;
    bool restoreCap = false;
};

TEST_F(RangePermission, noIcmpAllowed_isExplainedOnceBesidesTheReport)
{
    testkit::ModalRecorder boxes;
    for (int scan = 0; scan < 2; ++scan) {
        SCOPED_TRACE(scan);
        QFile::remove(reportPath());
        setStart({127, 0, 0, 1}, true);
        window->IP2_4->setValue(3);
        QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
        QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);
        ASSERT_TRUE(waitForReport(loads, 1));

        const Report report = readReport();
        ASSERT_EQ(report.rows.size(), 3u);
        for (const Row& row : report.rows)
            EXPECT_FALSE(row.answered) << row.host.toStdString();
        EXPECT_EQ(tessaly::PingResults::instance().read(2).error, tessaly::codes::IcmpNotPermitted);

        ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
        ASSERT_TRUE(testkit::settle());
        ASSERT_EQ(boxes.texts.size(), 1) << "the explanation came again";
        EXPECT_TRUE(
            boxes.texts[0].contains(QString::fromUtf8(tessaly::codes::icmpPermissionHelp())));
    }
}

} // namespace
