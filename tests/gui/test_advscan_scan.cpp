// The advanced scan's runs with real probe workers inside the lab network: 127.x answers,
// 10.3.3.x is unreachable at once, 10.2.2.2-127 stay silent for the 5 s limit.

#include "advtest.h"

#include "probe/errorcodes.h"
#include "probe/pingthread.h"
#include "support/lab.h"
#include "support/modalrecorder.h"
#include "widgets/uWait.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <memory>
#include <tuple>

using namespace advtest;

namespace {

constexpr int kRunTimeoutMs = 60000;

// Everything here probes: inside the lab only, and once the workers of earlier tests are
// gone, so that none of them publishes into this test's slots.
class AdvancedScanRun : public AdvScanTest
{
protected:
    void SetUp() override
    {
        TESSALY_REQUIRE_LAB();
        ASSERT_TRUE(testkit::settle());
        AdvScanTest::SetUp();
    }

    // A window on step 2 with this list saved.
    TfoAdvScan* readyWindow(const std::vector<Entry>& entries)
    {
        writeSettings(iniText(entries));
        TfoAdvScan* w = openAdvancedScan();
        click(w->sbNext);
        EXPECT_EQ(w->PageAdvance->currentIndex(), 1);
        return w;
    }

    static bool waitForRun(const TfoAdvScan* w)
    {
        return waitUntil([w] { return !w->isRunning(); }, kRunTimeoutMs);
    }

    // The main window's poll is on exactly while a range scan runs (no range is refused
    // here).
    bool rangeScanRunning() const { return main->Timer1->isActive(); }

    QByteArray report() const { return contents(reportPath()); }

    // Waits until the main window's view shows the report file.
    bool reportShown() const
    {
        const QUrl page = QUrl::fromLocalFile(reportPath());
        return waitUntil([&] {
            return main->WebBrowser1->url() == page && main->WebBrowser1->title() == "Title";
        });
    }

    void startRangeScan(int a, int b, int c, int first, int last)
    {
        main->IP1_1->setValue(a);
        main->IP1_2->setValue(b);
        main->IP1_3->setValue(c);
        main->IP1_4->setValue(first);
        main->cbIP1range->setChecked(true);
        main->IP2_4->setValue(last);
        click(main->SpeedButton6);
    }

    static bool sortedByAddress(const tessaly::ResultTable& table)
    {
        const auto key = [](const tessaly::PingRow& r) {
            return std::tuple(r.ip1, r.ip2, r.ip3, r.ip4);
        };
        const auto& rows = table.rows();
        return std::is_sorted(rows.begin(), rows.end(),
                              [&](const auto& x, const auto& y) { return key(x) < key(y); });
    }

    static bool waitForIdleWorkers() { return testkit::settle(); }
};

const QColor kAnswered(0xbb, 0xbb, 0xee);

tessaly::PingRow sentinelRow()
{
    tessaly::PingRow row;
    row.host = "sentinel";
    return row;
}

} // namespace

TEST_F(AdvancedScanRun, oneNetwork_fillsTheTableAndShowsTheReport)
{
    TfoAdvScan* w = readyWindow({{"127.0.0.0", "loop", "127", "0", "0", "0"}});
    // Auto refresh is on, its timer off: only the shown report can arm it again.
    main->edSecRefresh->setValue(99);
    main->cbAutorefresh->setChecked(true);
    main->Timer2->stop();
    click(w->sbStart);
    EXPECT_TRUE(w->isRunning());
    EXPECT_FALSE(w->sbStart->isEnabled());
    EXPECT_FALSE(w->sbBack->isEnabled());
    EXPECT_FALSE(w->sbNext->isEnabled());
    EXPECT_TRUE(w->Timer1->isActive());
    ASSERT_TRUE(foWait());
    EXPECT_TRUE(foWait()->isVisible());
    EXPECT_EQ(w->edComment->text(), "loop");

    ASSERT_TRUE(waitForRun(w));
    const tessaly::ResultTable& table = main->dtPingRes;
    ASSERT_EQ(table.size(), 255u);
    for (int n = 1; n <= 255; ++n) {
        const tessaly::PingRow& row = table.rows()[n - 1];
        SCOPED_TRACE(n);
        EXPECT_EQ(row.host, "127.0.0." + std::to_string(n));
        EXPECT_EQ(std::tuple(row.ip1, row.ip2, row.ip3, row.ip4), std::tuple(127, 0, 0, n));
        EXPECT_EQ(row.error, 0);
    }

    // The report is written and shown, the window is closed, the wait indicator is down.
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_EQ(w->stateIndex(0), 0);
    EXPECT_FALSE(foWait()->isVisible());
    const QByteArray page = report();
    EXPECT_TRUE(page.contains("<br> <FONT face=\"Arial\" size=4> 127.0.0.0 - loop<br></font><BR>"));
    EXPECT_TRUE(page.contains("href=\"127.0.0.255\">.255</a><td>"));
    EXPECT_TRUE(reportShown());
    EXPECT_TRUE(main->Timer2->isActive()) << "the shown report re-arms auto refresh";
    main->cbAutorefresh->setChecked(false);

    // The window can run again; the table then holds the second run's rows alone.
    EXPECT_EQ(w->PageAdvance->currentIndex(), 1);
    EXPECT_TRUE(w->sbStart->isEnabled());
    EXPECT_TRUE(w->sbBack->isEnabled());
    EXPECT_FALSE(w->sbNext->isEnabled());
    w->show();
    click(w->sbStart);
    ASSERT_TRUE(waitForRun(w));
    EXPECT_EQ(main->dtPingRes.size(), 255u);
}

TEST_F(AdvancedScanRun, threeNetworks_runInListOrderAndEndSorted)
{
    TfoAdvScan* w = readyWindow({{"127.0.1.0", "one", "127", "0", "1", "0"},
                                 {"10.3.3.0", "unreachable", "10", "3", "3", "0"},
                                 {"127.0.0.0", "zero", "127", "0", "0", "0"}});
    // Each network's comment goes into the comment box as its probing starts.
    QStringList comments;
    QObject::connect(w->edComment, &QLineEdit::textChanged,
                     [&](const QString& text) { comments << text; });
    click(w->sbStart);
    ASSERT_TRUE(waitForRun(w));

    EXPECT_EQ(comments, QStringList({"one", "unreachable", "zero"}));
    const tessaly::ResultTable& table = main->dtPingRes;
    ASSERT_EQ(table.size(), 765u);
    EXPECT_TRUE(sortedByAddress(table));
    const tessaly::PingRow& first = table.rows().front();
    EXPECT_EQ(first.host, "10.3.3.1");
    EXPECT_EQ(first.error, tessaly::codes::DestHostUnreachable);
    EXPECT_EQ(first.time, 0);
    EXPECT_EQ(first.hostname, "");
    EXPECT_EQ(table.rows().back().host, "127.0.1.255");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(w->stateIndex(i), 0);

    // Grids and tables follow the list, not the sorted table.
    const QByteArray page = report();
    const qsizetype one = page.indexOf("size=4> 127.0.1.0 - one<br>");
    const qsizetype unreachable = page.indexOf("size=4> 10.3.3.0 - unreachable<br>");
    const qsizetype zero = page.indexOf("size=4> 127.0.0.0 - zero<br>");
    EXPECT_TRUE(one >= 0 && one < unreachable && unreachable < zero);
    EXPECT_EQ(page.count("No route to host"), 255);
    ASSERT_TRUE(reportShown());

    if (!qEnvironmentVariable("TESSALY_SCREENSHOT_DIR").isEmpty()) {
        EXPECT_TRUE(waitUntil([&] { return windowtest::shows(main->WebBrowser1, kAnswered); }));
        windowtest::saveScreenshot(main->grab(), "adv-report");
        w->show();
        w->setWindowOpacity(1.0);
        windowtest::saveScreenshot(w->grab(), "adv-step2");
        click(w->sbBack);
        windowtest::saveScreenshot(w->grab(), "adv-step1");
    }
}

// Captions and comments come from a settings file that may be someone else's: they show as
// text, markup and all, and characters the page's character set lacks keep their meaning.
TEST_F(AdvancedScanRun, captionAndComment_areWrittenAsTextWithEveryCharacter)
{
    TfoAdvScan* w = readyWindow(
        {{"Lab & <i>Co</i>", QStringLiteral(u"B\u00fcro <b>bold</b>"), "127", "0", "0", "0"}});
    click(w->sbStart);
    ASSERT_TRUE(waitForRun(w));
    const QByteArray page = report();
    const QByteArray title = "Lab &amp; &lt;i&gt;Co&lt;/i&gt; - B&#252;ro &lt;b&gt;bold&lt;/b&gt;";
    EXPECT_TRUE(page.contains("<FONT face=\"Arial\" size=4> " + title + "<br></font><BR>"));
    EXPECT_TRUE(
        page.contains("<FONT face=\"Arial\" weight=bold size=4> " + title + "<br></font><BR>"));
    EXPECT_FALSE(page.contains("<b>"));
    EXPECT_FALSE(page.contains('\x1a'));
    // The view shows the texts as the list holds them.
    ASSERT_TRUE(reportShown());
    const auto shown = std::make_shared<QString>(); // the engine answers later
    EXPECT_TRUE(waitUntil([&] {
        main->WebBrowser1->page()->toPlainText([shown](const QString& text) { *shown = text; });
        return shown->contains(QStringLiteral(u"Lab & <i>Co</i> - B\u00fcro <b>bold</b>"));
    })) << shown->left(200).toStdString();
}

TEST_F(AdvancedScanRun, networkBeingProbed_blinksItsProgressRow)
{
    TfoAdvScan* w = readyWindow(
        {{"10.2.2.0", "slow", "10", "2", "2", "0"}, {"127.0.0.0", "fast", "127", "0", "0", "0"}});
    struct Sample
    {
        int net, row0, row1;
    };
    std::vector<Sample> samples;
    // Connected after the window's own poll, so each sample sees that tick's outcome.
    QObject::connect(w->Timer1, &QTimer::timeout, [&] {
        samples.push_back({w->currentNet(), w->stateIndex(0), w->stateIndex(1)});
    });
    click(w->sbStart);
    EXPECT_EQ(w->stateIndex(0), -1);
    EXPECT_EQ(w->stateIndex(1), -1);
    ASSERT_TRUE(waitForRun(w));

    int firstNetTicks = 0;
    for (const Sample& s : samples) {
        if (s.net != 0)
            break;
        SCOPED_TRACE(firstNetTicks);
        EXPECT_EQ(s.row0, firstNetTicks % 2 == 0 ? 0 : 1);
        EXPECT_EQ(s.row1, -1);
        ++firstNetTicks;
    }
    // About 5 s of silent hosts at 300 ms a tick.
    EXPECT_GE(firstNetTicks, 8);
    for (std::size_t i = static_cast<std::size_t>(firstNetTicks); i < samples.size(); ++i)
        EXPECT_EQ(samples[i].row0, 0) << "tick " << i;
    EXPECT_EQ(w->stateIndex(0), 0);
    EXPECT_EQ(w->stateIndex(1), 0);

    // A silent host still gets its row: its code, no time, no name.
    const tessaly::PingRow* silent = main->dtPingRes.find(10, 2, 2, 5);
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(silent->error, tessaly::codes::TimedOut);
    EXPECT_EQ(silent->time, 0);
    EXPECT_EQ(silent->hostname, "");
}

TEST_F(AdvancedScanRun, rangeScanDuringARun_keepsItsOwnResults)
{
    // Each scan is started right after the other one's workers have answered: the second
    // scan clears the shared slots before the first one's poll has seen them, so a scan
    // that read the slots rather than its own claims would wait for, and report, the
    // other scan's slow results.

    // A fast range scan, then a slow run over the same slots.
    TfoAdvScan* slow = readyWindow({{"10.2.2.0", "slow", "10", "2", "2", "0"}});
    startRangeScan(127, 0, 0, 1, 60);
    click(slow->sbStart);
    ASSERT_TRUE(waitUntil([&] { return !rangeScanRunning(); }));
    EXPECT_TRUE(slow->isRunning());
    QByteArray page = report();
    EXPECT_TRUE(page.contains("127.0.0.60"));
    EXPECT_FALSE(page.contains("10.2.2."));
    ASSERT_TRUE(waitForRun(slow));
    ASSERT_TRUE(waitForIdleWorkers());

    // A fast run, then a slow range scan over the same slots.
    TfoAdvScan* fast = readyWindow({{"127.0.0.0", "fast", "127", "0", "0", "0"}});
    click(fast->sbStart);
    startRangeScan(10, 2, 2, 2, 40);
    ASSERT_TRUE(waitForRun(fast));
    EXPECT_TRUE(rangeScanRunning());
    ASSERT_EQ(main->dtPingRes.size(), 255u);
    for (const tessaly::PingRow& row : main->dtPingRes.rows()) {
        ASSERT_EQ(row.host, "127.0.0." + std::to_string(row.ip4));
        ASSERT_EQ(row.error, 0) << row.host;
    }
    ASSERT_TRUE(waitUntil([&] { return !rangeScanRunning(); }));
    page = report();
    EXPECT_TRUE(page.contains("10.2.2.40"));
    EXPECT_FALSE(page.contains("127.0.0."));
}

TEST_F(AdvancedScanRun, closedWindow_finishesItsRunWhileAnotherWindowWaits)
{
    TfoAdvScan* w = readyWindow({{"10.2.2.0", "slow", "10", "2", "2", "0"}});
    click(w->sbStart);
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(w->isRunning());

    // A fresh window may edit and save its list, but not start while the other runs.
    TfoAdvScan* second = openAdvancedScan();
    clickRow(second->lbNetList, 0);
    click(second->sbDelete);
    second->IP1_1->setValue(127);
    second->IP1_2->setValue(0);
    second->IP1_3->setValue(0);
    second->edComment->setText("loop");
    click(second->sbAdd);
    click(second->sbNext);
    {
        testkit::ModalRecorder boxes;
        click(second->sbStart);
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_TRUE(boxes.texts.first().contains("still running"))
            << boxes.texts.first().toStdString();
    }
    EXPECT_FALSE(second->isRunning());
    EXPECT_TRUE(second->sbStart->isEnabled());
    EXPECT_EQ(w->currentNet(), 0); // the first run still probes its network

    ASSERT_TRUE(waitForRun(w));
    EXPECT_TRUE(report().contains("size=4> 10.2.2.0 - slow<br>"));
    EXPECT_TRUE(reportShown());
    EXPECT_EQ(main->dtPingRes.size(), 255u);

    // Once the first run is over, the second window runs its own list.
    click(second->sbStart);
    ASSERT_TRUE(waitForRun(second));
    EXPECT_TRUE(report().contains("size=4> 127.0.0.0 - loop<br>"));
    EXPECT_FALSE(report().contains("10.2.2.0"));
}

TEST_F(AdvancedScanRun, unwritableReport_isToldOnceAndTheRunEnds)
{
    // A folder in place of the report file.
    ASSERT_TRUE(QDir(workDir).mkdir("ping.htm"));
    TfoAdvScan* w = readyWindow({{"127.0.0.0", "loop", "127", "0", "0", "0"}});
    testkit::ModalRecorder boxes;
    click(w->sbStart);
    ASSERT_TRUE(waitForRun(w));
    ASSERT_TRUE(testkit::settle());
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts.first().contains("could not be written"))
        << boxes.texts.first().toStdString();
    EXPECT_EQ(main->dtPingRes.size(), 255u);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(foWait()->isVisible());
    EXPECT_TRUE(w->sbStart->isEnabled());
}

TEST_F(AdvancedScanRun, badOctet_isRefusedBeforeProbing)
{
    for (const char* octet : {"", "abc", "256", "-1", "1.5"}) {
        SCOPED_TRACE(octet);
        TfoAdvScan* w = readyWindow({{"127.0.0.0", "fine", "127", "0", "0", "0"},
                                     {"10.x.0.0", "bad", "10", octet, "0", "0"}});
        ASSERT_TRUE(waitForIdleWorkers());
        main->dtPingRes.empty();
        main->dtPingRes.addRow(sentinelRow());

        testkit::ModalRecorder boxes;
        click(w->sbStart);
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_TRUE(boxes.texts.first().contains("10.x.0.0")) << boxes.texts.first().toStdString();
        EXPECT_FALSE(w->isRunning());
        EXPECT_FALSE(w->Timer1->isActive());
        EXPECT_EQ(tessaly::runningWorkers(), 0);
        EXPECT_EQ(main->dtPingRes.size(), 1u); // nothing of the run began
        EXPECT_TRUE(w->sbStart->isEnabled());
        w->close();
    }
}

TEST_F(AdvancedScanRun, emptyList_startsNothingVisible)
{
    TfoAdvScan* w = readyWindow({});
    main->dtPingRes.addRow(sentinelRow());
    click(w->sbStart);
    EXPECT_EQ(main->dtPingRes.size(), 0u);
    EXPECT_FALSE(w->isRunning());
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_EQ(tessaly::runningWorkers(), 0);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(!foWait() || !foWait()->isVisible());
}
