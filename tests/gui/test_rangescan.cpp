// The main window's range scan, driven like a user: real widgets, real probes inside the
// lab network, the real report in the real web view, and the ping consoles its links open.
//
// Lab addresses: 127.0.0.x answer at once, 10.2.2.1 answers, 10.2.2.2-127 stay silent for
// the whole 5 s echo limit, 10.2.2.128-254 are reported unreachable after about 3 s,
// 10.3.3.x fail at once as unreachable.

#include "rangetest.h"

#include "probe/pingthread.h"
#include "shell/reportview.h"
#include "support/fakeping.h"
#include "support/modalrecorder.h"
#include "widgets/uWait.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QThread>
#include <QToolButton>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

using namespace rangetest;
using testkit::ModalRecorder;

namespace {

class RangeScan : public RangeWindowTest
{
protected:
    // The host in the process-wide slot 1 at the first turn of the event loop that finds the
    // report written.
    std::string sharedSlotOneWhenReportIsWritten()
    {
        std::string host;
        waitUntil([&] {
            if (!QFile::exists(reportPath()))
                return false;
            host = tessaly::PingResults::instance().read(1).host;
            return true;
        });
        return host;
    }
};

// ---------------------------------------------------------------------------------------
// Scan command, poll and report

TEST_F(RangeScan, singleAddress_fillsSlotOneAndLinksTheProbedAddress)
{
    tessaly::PingResults::instance().publish(200, sentinel());
    setStart({127, 0, 0, 200}, false);
    window->IP2_4->setValue(7); // plays no part in a single-address scan
    window->edSecRefresh->setValue(99);
    window->cbAutorefresh->setChecked(true);

    QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
    QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);
    // Scanning: poll on, repeat off, wait indicator up.
    EXPECT_TRUE(window->Timer1->isActive());
    EXPECT_FALSE(window->Timer2->isActive());
    ASSERT_NE(foWait(), nullptr);
    EXPECT_TRUE(foWait()->isVisible());

    ASSERT_TRUE(waitForReport(loads, 1));
    const tessaly::PingResult slot1 = tessaly::PingResults::instance().read(1);
    EXPECT_EQ(slot1.host, "127.0.0.200");
    EXPECT_EQ(slot1.error, 0);
    EXPECT_EQ(tessaly::PingResults::instance().read(200).host, sentinel().host);

    const Report report = readReport();
    ASSERT_EQ(report.cells.size(), 1u);
    EXPECT_EQ(report.cells[0].label, "200");
    EXPECT_EQ(report.cells[0].link, "127.0.0.200");
    EXPECT_TRUE(report.cells[0].answered);
    ASSERT_EQ(report.rows.size(), 1u);
    EXPECT_EQ(report.rows[0].host, "127.0.0.200");

    EXPECT_TRUE(shownUrlIsReport());
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_FALSE(foWait()->isVisible());
    // Auto refresh is on: the report re-arms the repeat.
    EXPECT_TRUE(window->Timer2->isActive());
}

// Every slot of a range, both ends included, and failed probes finish a scan like answered
// ones.
TEST_F(RangeScan, range_reportsEverySlotInOrderAnsweredOrNot)
{
    struct Case
    {
        std::array<int, 3> network;
        int first, last;
        bool answered;
    };
    const Case cases[] = {
        {{127, 0, 0}, 0, 255, true},   // 256 workers at once, slot 0 and slot 255 included
        {{10, 3, 3}, 250, 253, false}, // unreachable at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        setStart({c.network[0], c.network[1], c.network[2], c.first}, true);
        window->IP2_4->setValue(c.last);

        QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
        QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);
        ASSERT_TRUE(waitForReport(loads, 1));

        const Report report = readReport();
        const auto count = static_cast<std::size_t>(c.last - c.first + 1);
        ASSERT_EQ(report.rows.size(), count);
        ASSERT_EQ(report.cells.size(), count);
        const QString network =
            QStringLiteral("%1.%2.%3.").arg(c.network[0]).arg(c.network[1]).arg(c.network[2]);
        for (std::size_t i = 0; i < count; ++i) {
            const int n = c.first + static_cast<int>(i);
            const QString address = network + QString::number(n);
            EXPECT_EQ(report.rows[i].host, address);
            EXPECT_EQ(report.rows[i].answered, c.answered) << address.toStdString();
            EXPECT_EQ(report.cells[i].label, QString::number(n));
            EXPECT_EQ(report.cells[i].link, address);
            EXPECT_EQ(tessaly::PingResults::instance().read(n).host, address.toStdString());
        }
        EXPECT_TRUE(shownUrlIsReport());
    }
}

// The poll judges the slots of the scan that was started, not whatever the inputs say at
// each tick.
TEST_F(RangeScan, inputsEditedDuringAScan_doNotChangeWhatIsPolled)
{
    setStart({127, 0, 0, 1}, true);
    window->IP2_4->setValue(3);
    QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
    QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);

    window->IP1_4->setValue(5);
    window->IP2_4->setValue(10);
    window->IP1_3->setValue(9);

    ASSERT_TRUE(waitForReport(loads, 1));
    const Report report = readReport();
    ASSERT_EQ(report.rows.size(), 3u);
    EXPECT_EQ(report.rows[0].host, "127.0.0.1");
    EXPECT_EQ(report.rows[2].host, "127.0.0.3");
    // The heading names the scanned range too, not the inputs as they stand at the report.
    EXPECT_TRUE(reportBytes().contains("> Ping results 127.0.0.1 - 127.0.0.3.<br> Date "))
        << reportBytes().left(300).toStdString();
}

// Switching the poll on while it runs keeps its period: the first look after the start loop
// comes one period after the poll was switched on, not one period after the loop ended.
TEST_F(RangeScan, pollSwitchedOnBeforeTheStartLoop_keepsItsFirstTick)
{
    setStart({127, 0, 0, 1}, true);
    window->IP2_4->setValue(2);

    // Runs in the start loop's first turn of the event loop: the loop then outlasts the
    // first 100 ms of the poll's period.
    int remainingAtLoop = -1;
    QTimer::singleShot(0, window.get(), [&] {
        remainingAtLoop = window->Timer1->remainingTime();
        while (window->Timer1->remainingTime() > remainingAtLoop - 100)
            QThread::msleep(1);
    });
    QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);

    ASSERT_GT(remainingAtLoop, 100) << "the poll was not on while workers were started";
    ASSERT_TRUE(window->Timer1->isActive());
    EXPECT_LE(window->Timer1->remainingTime(), remainingAtLoop - 100)
        << "the poll's period began anew after the start loop";
}

// The Scan button, Options > Refresh and a tick of the repeat timer run the same command:
// a refused range first (box, nothing probed, poll on), then an accepted one (report).
TEST_F(RangeScan, everyTrigger_refusesABadRangeAndScansAGoodOne)
{
    struct Trigger
    {
        const char* name;
        std::function<void(TfoMain&)> fire;
    };
    const Trigger triggers[] = {
        {"Scan button", [](TfoMain& w) { QTest::mouseClick(w.SpeedButton6, Qt::LeftButton); }},
        {"Refresh", [](TfoMain& w) { w.Refresh1->trigger(); }},
        {"Timer2", [](TfoMain& w) { w.Timer2->start(1); }},
    };
    struct Refused
    {
        int first, last;
        const char* reason;
    };
    const Refused refused[] = {
        {10, 10,
         "the last octet 10 is the same as the first: a range needs a last octet above its first"},
        {20, 10, "the last octet 10 is below the first 20"},
    };

    for (const Trigger& trigger : triggers) {
        SCOPED_TRACE(trigger.name);
        for (auto [first, last, reason] : refused) {
            SCOPED_TRACE(first);
            QFile::remove(reportPath());
            for (int n : {first, last})
                tessaly::PingResults::instance().publish(n, sentinel());
            setStart({127, 0, 0, first}, true);
            window->IP2_4->setValue(last);

            ModalRecorder boxes;
            trigger.fire(*window);
            ASSERT_TRUE(waitUntil([&] { return boxes.texts.size() == 1; }));
            EXPECT_EQ(boxes.texts[0], "IP range input error");
            EXPECT_EQ(boxes.details, QStringList{reason});
            EXPECT_EQ(tessaly::runningWorkers(), 0);
            for (int n : {first, last})
                EXPECT_EQ(tessaly::PingResults::instance().read(n).host, sentinel().host);
            EXPECT_TRUE(window->Timer1->isActive());
            EXPECT_FALSE(window->Timer2->isActive());
            EXPECT_FALSE(foWait()->isVisible());

            // The poll stays on but has nothing to judge: after it has looked twice, still no
            // report and no second box.
            ASSERT_TRUE(waitForPollTicks(2));
            EXPECT_FALSE(QFile::exists(reportPath()));
            EXPECT_EQ(boxes.texts.size(), 1);
        }

        setStart({127, 0, 0, 1}, true);
        window->IP2_4->setValue(2);
        QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
        trigger.fire(*window);
        ASSERT_TRUE(waitForReport(loads, 1));
        EXPECT_EQ(readReport().rows.size(), 2u);
        EXPECT_FALSE(window->Timer2->isActive()); // auto refresh is off
    }
}

// A box the user has emptied shows no number: the scan refuses it as it refuses a range,
// and never scans the number the box held before. Typed again, the number is scanned.
TEST_F(RangeScan, emptiedOctetBox_isRefusedNotScannedWithItsOldNumber)
{
    struct Case
    {
        const char* name;
        bool range;
        QSpinBox* TfoMain::*box;
        const char* reason; // the box's detail
    };
    const Case cases[] = {
        {"IP1_1", false, &TfoMain::IP1_1, "octet 1 of the start address is empty"},
        {"IP1_3", false, &TfoMain::IP1_3, "octet 3 of the start address is empty"},
        {"IP1_4", false, &TfoMain::IP1_4, "octet 4 of the start address is empty"},
        {"IP1_4 of a range", true, &TfoMain::IP1_4, "octet 4 of the start address is empty"},
        {"IP2_4", true, &TfoMain::IP2_4, "the last octet of the range is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(reportPath());
        setStart({127, 0, 0, 1}, c.range);
        window->IP2_4->setValue(2);
        QSpinBox* box = (*window).*c.box;
        const int before = box->value();
        box->setFocus();
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_Backspace);
        ASSERT_EQ(box->text(), QString());

        ModalRecorder boxes;
        QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);
        EXPECT_EQ(boxes.texts, QStringList{"IP range input error"});
        EXPECT_EQ(boxes.details, QStringList{c.reason});
        EXPECT_EQ(tessaly::runningWorkers(), 0);
        EXPECT_FALSE(foWait()->isVisible());
        ASSERT_TRUE(waitForPollTicks(2));
        EXPECT_FALSE(QFile::exists(reportPath()));

        // Typed again: that number is scanned.
        QTest::keyClicks(box, QString::number(before));
        QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
        QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);
        ASSERT_TRUE(waitForReport(loads, 1));
        EXPECT_EQ(readReport().rows.size(), c.range ? 2u : 1u);
        EXPECT_EQ(boxes.texts.size(), 1);
    }
}

// After "IP range input error" the poll stays on with no scan to judge; ticking Auto refresh
// still arms the repeat, whose scan then reports the corrected range.
TEST_F(RangeScan, refusedRange_leavesAutoRefreshUsable)
{
    setStart({127, 0, 0, 10}, true);
    window->IP2_4->setValue(10);
    {
        ModalRecorder boxes;
        QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return boxes.texts.size() == 1; }));
        EXPECT_EQ(boxes.texts[0], "IP range input error");
    }
    window->IP2_4->setValue(12);
    window->edSecRefresh->setValue(1);

    QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
    QTest::mouseClick(window->cbAutorefresh, Qt::LeftButton);
    ASSERT_TRUE(window->cbAutorefresh->isChecked());
    EXPECT_TRUE(window->Timer2->isActive()) << "ticking Auto refresh did not arm the repeat";
    // The repeat's scan command stops Timer2; one repeated scan is enough.
    ASSERT_TRUE(waitUntil([&] { return !window->Timer2->isActive(); }));
    window->cbAutorefresh->setChecked(false);
    ASSERT_TRUE(waitForReport(loads, 1));
    const Report report = readReport();
    ASSERT_EQ(report.rows.size(), 3u);
    EXPECT_EQ(report.rows[0].host, "127.0.0.10");
}

// Scan pressed again while a scan waits for a silent host: the new scan starts at once with
// the inputs as they stand, and only its report appears.
TEST_F(RangeScan, secondScan_restartsWithTheNewInputs)
{
    QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
    setStart({10, 2, 2, 5}, false);
    QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);
    ASSERT_TRUE(waitForPollTicks(1)); // the first scan has been polled, unfinished

    setStart({127, 0, 0, 1}, true);
    window->IP2_4->setValue(3);
    QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);
    // The old worker was still waiting for its echo when the new report was written: the
    // shared slot 1 held the new scan's address, not yet the old one's.
    EXPECT_EQ(sharedSlotOneWhenReportIsWritten(), "127.0.0.1")
        << "the new scan waited for the old one";
    ASSERT_TRUE(waitForReport(loads, 1));

    const QByteArray first = reportBytes();
    const Report report = readReport();
    ASSERT_EQ(report.rows.size(), 3u);
    EXPECT_EQ(report.rows[0].host, "127.0.0.1");
    EXPECT_FALSE(first.contains("10.2.2.5"));

    // The abandoned worker publishes when its echo times out; that makes no second report.
    ASSERT_TRUE(testkit::settle());
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_EQ(loads.count(), 1);
    EXPECT_EQ(reportBytes(), first);
}

// A late worker of an abandoned scan publishes into a slot of the new scan before the new
// scan has finished: the report still shows the new scan's own result for that slot.
TEST_F(RangeScan, lateWorkerOfAnAbandonedScan_doesNotLeakIntoTheReport)
{
    QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
    setStart({10, 2, 2, 200}, false); // slot 1, absent: publishes after about 3 s
    QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);

    setStart({10, 2, 2, 1}, true); // slot 1 answers at once, slots 2 and 3 are silent for 5 s
    window->IP2_4->setValue(3);
    QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);
    // The late worker did publish into the shared slot before the report was written.
    EXPECT_EQ(sharedSlotOneWhenReportIsWritten(), "10.2.2.200");
    ASSERT_TRUE(waitForReport(loads, 1));

    const Report report = readReport();
    ASSERT_EQ(report.rows.size(), 3u);
    EXPECT_EQ(report.rows[0].host, "10.2.2.1");
    EXPECT_TRUE(report.rows[0].answered);
    EXPECT_EQ(report.rows[1].host, "10.2.2.2");
    EXPECT_FALSE(report.rows[1].answered);
    EXPECT_FALSE(reportBytes().contains("10.2.2.200"));

    ASSERT_TRUE(testkit::settle());
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_EQ(loads.count(), 1);
}

// A report that cannot be written is said once, in words; the scan still ends as usual.
TEST_F(RangeScan, unwritableReport_isToldAndTheScanStillEnds)
{
    ASSERT_TRUE(QDir(workDir).mkdir(QStringLiteral("ping.htm")));
    window->edSecRefresh->setValue(99);
    window->cbAutorefresh->setChecked(true);
    setStart({127, 0, 0, 1}, false);

    ModalRecorder boxes;
    QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return boxes.texts.size() == 1; }));
    EXPECT_TRUE(boxes.texts[0].contains(reportPath())) << boxes.texts[0].toStdString();
    ASSERT_TRUE(waitUntil([&] { return window->Timer2->isActive(); }));
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_FALSE(foWait()->isVisible());
    ASSERT_TRUE(testkit::settle());
    EXPECT_EQ(boxes.texts.size(), 1);
}

// ---------------------------------------------------------------------------------------
// Report links

TEST_F(RangeScan, navigationTargets_passOrOpenAConsoleForTheirLastPathPart)
{
    struct Case
    {
        QUrl url;
        QString host; // empty: the navigation goes ahead
    };
    const Case cases[] = {
        {QUrl::fromLocalFile(path("ping.htm")), {}},
        {QUrl::fromLocalFile(path("page.HTM")), "page.HTM"},
        {QUrl::fromLocalFile(path("page.html")), "page.html"},
        // A dot before the last separator is no extension.
        {QUrl::fromLocalFile(path("old.htm/nohost")), "nohost"},
        // Relative, without any separator: handed over whole.
        {QUrl(QStringLiteral("nohost.lab")), "nohost.lab"},
    };
    auto* page = qobject_cast<ReportPage*>(window->WebBrowser1->page());
    ASSERT_NE(page, nullptr);
    int opened = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        const std::optional<QString> host = ReportPage::hostLink(c.url);
        if (c.host.isEmpty()) {
            EXPECT_EQ(host, std::nullopt);
            continue;
        }
        ASSERT_EQ(host, c.host);
        // As the page tells it: the main window opens a console and runs its ping.
        emit page->hostLinkActivated(*host);
        ++opened;
        ASSERT_TRUE(waitUntil(
            [&] { return consoles().size() == opened && foWait() && !foWait()->isVisible(); }));
        TfoWinping* console = consoles().last();
        EXPECT_EQ(console->edIP->text(), c.host);
        EXPECT_TRUE(console->isVisible());
    }
    // Every followed link leaves one more console.
    EXPECT_EQ(consoles().size(), opened);
}

// As a user: type the range, tick the range box, press Scan, read the report, click a cell.
TEST_F(RangeScan, typedRange_isReportedAndItsLinkOpensAConsole)
{
    const auto type = [](QSpinBox* box, const QString& text) {
        box->setFocus();
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, text);
    };
    type(window->IP1_1, "127");
    type(window->IP1_2, "0");
    type(window->IP1_3, "0");
    type(window->IP1_4, "1");
    if (window->cbIP1range->isChecked())
        QTest::mouseClick(window->cbIP1range, Qt::LeftButton);
    QTest::mouseClick(window->cbIP1range, Qt::LeftButton);
    ASSERT_TRUE(window->cbIP1range->isChecked());
    type(window->IP2_4, "20");
    EXPECT_EQ(window->IP2_1->value(), 127);

    QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
    QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);
    ASSERT_TRUE(waitForReport(loads, 1));
    ASSERT_TRUE(loads.last().at(0).toBool());

    const Report report = readReport();
    ASSERT_EQ(report.rows.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(report.rows[i].host, QStringLiteral("127.0.0.%1").arg(i + 1));
    // The shown page is the written one.
    EXPECT_EQ(shownLinkCount(), 20);
    windowtest::saveScreenshot(window->grab(), "range-report");

    ASSERT_TRUE(clickReportLink(QStringLiteral("127.0.0.7")));
    ASSERT_TRUE(waitUntil([&] { return consoles().size() == 1; }));
    TfoWinping* console = consoles().last();
    ASSERT_TRUE(waitUntil([&] { return foWait() && !foWait()->isVisible(); }));
    EXPECT_EQ(console->edIP->text(), "127.0.0.7");
    EXPECT_TRUE(console->isVisible());
    const QString output = consoleOutput(console);
    EXPECT_TRUE(output.contains("127.0.0.7")) << output.toStdString();
    windowtest::saveScreenshot(console->grab(), "range-console");

    // The click was caught: the report is still the page shown, and nothing else loaded
    // (the engine reports the cancelled navigation as a load that did not succeed).
    EXPECT_TRUE(shownUrlIsReport());
    EXPECT_EQ(loaded(loads), 1);
}

// Nothing else runs while a console's ping runs: a scan under way writes no report and the
// automatic repeat starts no scan; the wait indicator stays up. Once the run has ended,
// both go on.
TEST_F(RangeScan, consoleRun_holdsTheReportAndTheRepeatUntilItEnds)
{
    testkit::FakePing fake;
    ASSERT_TRUE(fake.isValid());
    setStart({127, 0, 0, 1}, true);
    window->IP2_4->setValue(5);
    window->edSecRefresh->setValue(1);
    QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
    int pollTicks = 0;
    int repeatTicks = 0;
    QObject scope;
    QObject::connect(window->Timer1, &QTimer::timeout, &scope, [&] { ++pollTicks; });
    QObject::connect(window->Timer2, &QTimer::timeout, &scope, [&] { ++repeatTicks; });

    // A scan starts as the run begins; all its replies come in and the poll ticks twice.
    bool reportWritten = true;
    bool waitShown = false;
    testkit::actWhen(
        &scope, [&] { return fake.started(); },
        [&] {
            window->SpeedButton6Click();
            testkit::actWhen(
                &scope, [&] { return tessaly::runningWorkers() == 0; },
                [&] {
                    const int ticks = pollTicks;
                    testkit::actWhen(
                        &scope, [&] { return pollTicks >= ticks + 2; },
                        [&] {
                            reportWritten = QFile::exists(reportPath());
                            waitShown = foWait()->isVisible();
                            fake.release();
                        });
                });
        });
    window->Winping("127.0.0.3");
    EXPECT_FALSE(reportWritten);
    EXPECT_TRUE(waitShown);
    ASSERT_TRUE(waitForReport(loads, 1)) << "the poll went on after the run";
    EXPECT_EQ(readReport().rows.size(), 5u);

    // The repeat falls due during the next run: it is switched on once the run has
    // started, so that on a busy machine its first tick cannot come before the run.
    fake.forget();
    QFile::remove(reportPath());
    const qsizetype loadsBefore = loads.count();
    bool scanStarted = true;
    testkit::actWhen(
        &scope, [&] { return fake.started(); },
        [&] {
            window->cbAutorefresh->setChecked(true);
            testkit::actWhen(
                &scope, [&] { return repeatTicks > 0; },
                [&] {
                    scanStarted = window->Timer1->isActive() ||
                                  tessaly::runningWorkers() > 0 || QFile::exists(reportPath());
                    waitShown = foWait()->isVisible();
                    fake.release();
                });
        });
    window->Winping("127.0.0.3");
    EXPECT_FALSE(scanStarted);
    EXPECT_TRUE(waitShown);
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(reportPath()); }))
        << "the repeat went on after the run";
    // No more repeats: each one would set the view loading the page anew, and on a busy
    // machine a load can take longer than a repeat.
    window->cbAutorefresh->setChecked(false);
    EXPECT_TRUE(waitForReport(loads, static_cast<int>(loadsBefore) + 1));
    ASSERT_TRUE(waitUntil([&] { return !window->Timer1->isActive(); }));
}

} // namespace
