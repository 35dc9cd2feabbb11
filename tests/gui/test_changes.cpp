// The line under the report that tells which hosts came and went since the last scan of
// the same addresses, the history behind it, and the desktop notification of a change.
// Hosts come and go through a fake host on the lab link: 10.2.2.40 and .41 answer or are
// unreachable as each scan needs.

#include "rangetest.h"

#include "advscan/uAdvPing.h"
#include "changes/changeswindow.h"
#include "common/scanhistory.h"
#include "rangescan/core/rangereport.h"
#include "rangescan/rangerun.h"
#include "shell/changeline.h"
#include "support/fakeping.h"
#include "support/labtools.h"
#include "support/modalrecorder.h"
#include "widgets/uWait.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTreeWidget>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace rangetest;
using labtools::FakeHost;

namespace {

const QString kCame = QStringLiteral("10.2.2.41");
const QString kWent = QStringLiteral("10.2.2.40");

// A notification service on the tests' own session bus (guimain.cpp), on a connection of
// its own, that keeps every Notify call it receives and answers it with its number.
class FakeNotifications : public QDBusVirtualObject
{
public:
    struct Call
    {
        QString app, icon, summary, body;
        uint replaces = 0;
    };

    FakeNotifications()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection))
    {
        m_ok = m_bus.isConnected() && m_bus.registerVirtualObject(kPath, this) &&
               m_bus.registerService(kService);
    }
    ~FakeNotifications() override
    {
        m_bus.unregisterService(kService);
        m_bus.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(kConnection);
    }

    bool ok() const { return m_ok; }
    std::vector<Call> calls() const
    {
        const std::lock_guard lock(m_mutex);
        return m_calls;
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() == kService &&
            message.member() == QLatin1String("GetServerInformation")) {
            QMetaObject::invokeMethod(
                qApp,
                [connection,
                 reply = message.createReply({QStringLiteral("fake"), QStringLiteral("tests"),
                                              QStringLiteral("1"), QStringLiteral("1.2")})] {
                    QDBusConnection(connection).send(reply);
                },
                Qt::QueuedConnection);
            return true;
        }
        if (message.interface() != kService || message.member() != QLatin1String("Notify"))
            return false;
        const QList<QVariant> a = message.arguments();
        uint id = 0;
        {
            const std::lock_guard lock(m_mutex);
            if (a.size() == 8)
                m_calls.push_back({a[0].toString(), a[2].toString(), a[3].toString(),
                                   a[4].toString(), a[1].toUInt()});
            id = static_cast<uint>(m_calls.size());
        }
        // Answered from the test's own event loop: a window that waited for the answer
        // with its event loop stopped would wait until its call timed out, and never
        // learn the notification's number.
        QMetaObject::invokeMethod(
            qApp,
            [connection, reply = message.createReply(QVariant::fromValue(id))] {
                QDBusConnection(connection).send(reply);
            },
            Qt::QueuedConnection);
        return true;
    }

private:
    inline static const QString kConnection = QStringLiteral("tessaly-test-notifications");
    inline static const QString kService = QStringLiteral("org.freedesktop.Notifications");
    inline static const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

    QDBusConnection m_bus;
    bool m_ok = false;
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// Every silent host of the lab link but the one that answers is unreachable at once, so a
// scan ends without waiting for time-outs.
std::map<std::string, std::vector<FakeHost::Step>> lab(const QStringList& answering)
{
    std::map<std::string, std::vector<FakeHost::Step>> script;
    for (int n = 2; n <= 127; ++n) {
        const std::string host = "10.2.2." + std::to_string(n);
        script[host] = {
            {std::chrono::milliseconds(0), answering.contains(QString::fromStdString(host))
                                               ? FakeHost::Answer::Reply
                                               : FakeHost::Answer::HostUnreachable}};
    }
    return script;
}

std::map<std::string, std::vector<FakeHost::Step>> lab(const QString& answering)
{
    return lab(QStringList{answering});
}

// 10.2.2.first to 10.2.2.last, in the order a scan lists them.
QStringList hosts(int first, int last)
{
    QStringList list;
    for (int n = first; n <= last; ++n)
        list.append(QStringLiteral("10.2.2.%1").arg(n));
    return list;
}

class Changes : public RangeWindowTest
{
protected:
    // Scans 10.2.2.40 to .41 with the Scan button while `answering` answers, until the
    // report is shown.
    void scanPair(const QString& answering)
    {
        FakeHost host(lab(answering));
        ASSERT_TRUE(host.ok());
        setStart({10, 2, 2, 40}, true);
        window->IP2_4->setValue(41);
        QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
        QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);
        ASSERT_TRUE(waitForReport(loads, 1));
    }

    // Scans 10.2.2.first to .last (range) or 10.2.2.first alone while `answering` answer,
    // until the report is shown.
    void scanHosts(int first, int last, bool range, const QStringList& answering)
    {
        FakeHost host(lab(answering));
        ASSERT_TRUE(host.ok());
        setStart({10, 2, 2, first}, range);
        window->IP2_4->setValue(last);
        QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
        QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);
        ASSERT_TRUE(waitForReport(loads, 1));
    }

    // The advanced scan of the one network 10.2.2.0 while `answering` answers.
    void scanNetwork(const QString& answering)
    {
        FakeHost host(lab(answering));
        ASSERT_TRUE(host.ok());
        writeFile(settingsPath(), "[advanced]\ncount=1\ncaption_0=10.2.2.0\ncomment_0=lab\n"
                                  "IP1_1_0=10\nIP1_2_0=2\nIP1_3_0=2\nIP1_4_0=0\n");
        window->Advancedscan1Click();
        TfoAdvScan* scan = windowtest::newest<TfoAdvScan>(window.get());
        ASSERT_TRUE(scan);
        QTest::mouseClick(scan->sbNext, Qt::LeftButton);
        QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
        QTest::mouseClick(scan->sbStart, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !scan->isRunning(); }, 60000));
        ASSERT_TRUE(waitForReport(loads, 1));
    }

    // The line as shown, its change's time written hh:mm:ss.
    QString line() const
    {
        static const QRegularExpression time(QStringLiteral(" at \\d\\d:\\d\\d:\\d\\d "));
        return window->lbChanges->isVisible()
                   ? window->lbChanges->shownText().replace(time, QStringLiteral(" at hh:mm:ss "))
                   : QString();
    }

    // Moves the pointer along the line until it is over the address's link, and clicks it.
    bool clickLineLink(const QString& host) const
    {
        ChangeLine* line = window->lbChanges;
        QString hovered;
        const QMetaObject::Connection watch = QObject::connect(
            line, &QLabel::linkHovered, line, [&](const QString& link) { hovered = link; });
        const int y = line->height() / 2;
        // The window system's own pointer crossing the window (a window hidden or shown
        // beneath it) can reset the label's hover between two moves: look again.
        for (int pass = 0; pass < 3; ++pass) {
            hovered.clear();
            for (int x = 0; x < line->width(); x += 2) {
                QTest::mouseMove(line, QPoint(x, y));
                if (hovered == host) {
                    QObject::disconnect(watch);
                    QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(x, y));
                    return true;
                }
            }
            testkit::turnEventLoop();
        }
        QObject::disconnect(watch);
        return false;
    }

    // An item of the Options menu, picked as the user picks it.
    void pickFromOptions(QAction* item)
    {
        auto* options = window->findChild<QMenu*>(QStringLiteral("Options1"));
        ASSERT_TRUE(options);
        QTest::keyClick(window.get(), Qt::Key_O, Qt::AltModifier);
        ASSERT_TRUE(waitUntil([&] { return options->isVisible(); }));
        QTest::mouseClick(options, Qt::LeftButton, {}, options->actionGeometry(item).center());
        ASSERT_TRUE(waitUntil([&] { return !options->isVisible(); }));
    }

    // Options > Notify of changes.
    void toggleNotifyFromTheMenu() { pickFromOptions(window->Notifyofchanges1); }

    TfoChanges* changesWindow() const
    {
        return window->findChild<TfoChanges*>(QString(), Qt::FindDirectChildrenOnly);
    }

    // The rows of the Changes window: time, address, change, scan, each cell's text.
    static QList<QStringList> rows(const TfoChanges* changes)
    {
        QList<QStringList> out;
        for (int r = 0; r < changes->lvChanges->topLevelItemCount(); ++r) {
            const QTreeWidgetItem* item = changes->lvChanges->topLevelItem(r);
            out.append({item->text(0), item->text(1), item->text(2), item->text(3)});
        }
        return out;
    }

    QString historyPath() const { return path(QString::fromLatin1(tessaly::kHistoryFileName)); }

    // A new main window in the same working folder, as after a restart of the program.
    void restart()
    {
        window->close();
        window.reset();
        openWindow();
    }
};

const QString kChangeText =
    QStringLiteral("10.2.2.41 new; 10.2.2.40 gone at hh:mm:ss \u00b7 1 answering \u00b7 Changes");
// The line when no change of the addresses is known.
QString count(int answering, const QString& note = QString())
{
    return QStringLiteral("%1 answering \u00b7 ").arg(answering) +
           (note.isEmpty() ? QString() : note + QStringLiteral(" \u00b7 ")) +
           QStringLiteral("Changes");
}
const QString kSessionOnly = QStringLiteral("kept for this session only");

} // namespace

TEST_F(Changes, hostThatCameAndHostThatWent_areToldUnderTheReportAndOpenConsoles)
{
    EXPECT_FALSE(window->lbChanges->isVisible()) << "nothing to tell before a scan";
    scanPair(kWent);
    EXPECT_EQ(line(), count(1)) << "no earlier scan: the count alone";
    scanPair(kWent);
    EXPECT_EQ(line(), count(1)) << "nothing changed: the count alone";

    scanPair(kCame);
    EXPECT_EQ(line(), kChangeText);
    // The page is the report as it always was, the line is outside it.
    EXPECT_EQ(reportBytes(), QByteArray::fromStdString(
                                 tessaly::buildRangeReport(window->rangeRun->lastRangeReport)));
    EXPECT_FALSE(reportBytes().contains("gone"));
    windowtest::saveScreenshot(window->grab(), "changes-line");

    // The console's ping runs with an event loop of its own: it is let go from there.
    testkit::FakePing fake;
    ASSERT_TRUE(fake.isValid());
    QString consoleHost;
    QObject scope;
    testkit::actWhen(
        &scope, [&] { return fake.started() && consoles().size() == 1; },
        [&] {
            consoleHost = consoles().last()->edIP->text();
            fake.release();
        });
    ASSERT_TRUE(clickLineLink(kWent));
    ASSERT_TRUE(waitUntil([&] { return !consoleHost.isEmpty() && !foWait()->isVisible(); }));
    EXPECT_EQ(consoleHost, kWent);
    EXPECT_EQ(consoles().size(), 1);
    EXPECT_TRUE(shownUrlIsReport()) << "the report stays shown";
}

// With [changes] goneAfter=3 a host that misses two scans in a row is no change: the line
// says since when it does not answer, and one answer ends it; a third scan in a row without
// an answer makes it gone. A host that comes is new at once. The setting is kept at close.
TEST_F(Changes, goneAfterRounds_onlyOnceTheHostMissedThatManyScans)
{
    window.reset(); // no close: the file below is what the next start reads
    writeFile(settingsPath(), "[changes]\ngoneAfter=3\n");
    openWindow();
    const auto changes = [&] {
        return tessaly::ScanHistory(QFile::encodeName(historyPath()).toStdString()).changes();
    };
    static const QRegularExpression since(QStringLiteral(" since \\d\\d:\\d\\d:\\d\\d"));
    const QString missing = kWent + QStringLiteral(" not answering since hh:mm:ss");
    const auto shown = [&] { return line().replace(since, QStringLiteral(" since hh:mm:ss")); };

    scanHosts(40, 41, true, {kWent});
    for (int miss = 1; miss <= 2; ++miss) {
        SCOPED_TRACE(miss);
        scanHosts(40, 41, true, {});
        EXPECT_EQ(shown(), QStringLiteral("0 answering \u00b7 ") + missing +
                               QStringLiteral(" \u00b7 Changes"));
        EXPECT_EQ(changes(), std::vector<tessaly::ChangeRecord>{});
    }
    scanHosts(40, 41, true, {kWent});
    EXPECT_EQ(shown(), count(1)) << "back within the rounds: no change";
    EXPECT_EQ(changes(), std::vector<tessaly::ChangeRecord>{});

    // Its count starts again: two misses, then the third is the gone; .41 comes at once.
    scanHosts(40, 41, true, {});
    scanHosts(40, 41, true, {});
    EXPECT_EQ(changes(), std::vector<tessaly::ChangeRecord>{});
    scanHosts(40, 41, true, {kCame});
    ASSERT_EQ(changes().size(), 2u);
    EXPECT_EQ(shown(), kChangeText);

    window->close();
    EXPECT_TRUE(settingsLines().contains(QStringLiteral("goneAfter=3")));
}

TEST_F(Changes, latestChange_staysThroughLaterScansAndRestarts_andTheChangesWindowListsThemAll)
{
    const auto timeOf = [&](std::size_t newest) {
        const tessaly::ScanHistory history(QFile::encodeName(historyPath()).toStdString());
        return newest < history.changes().size() ? history.changes()[newest].time : 0;
    };
    scanPair(kWent);
    scanPair(kCame);
    const std::int64_t first = timeOf(0);
    const QString changed =
        QStringLiteral("10.2.2.41 new; 10.2.2.40 gone at %1 \u00b7 1 answering \u00b7 Changes")
            .arg(QDateTime::fromSecsSinceEpoch(first).toString(QStringLiteral("HH:mm:ss")));
    EXPECT_EQ(window->lbChanges->shownText(), changed);
    windowtest::saveScreenshot(window->grab(), "changes-line-after-change");
    // The next refresh changes nothing: the change stays, with its time.
    scanPair(kCame);
    EXPECT_EQ(window->lbChanges->shownText(), changed);
    windowtest::saveScreenshot(window->grab(), "changes-line-next-refresh");
    // So it does after a restart, once the addresses are scanned again.
    restart();
    scanPair(kCame);
    EXPECT_EQ(window->lbChanges->shownText(), changed);
    // A newer change replaces it.
    scanPair(kWent);
    EXPECT_EQ(line(), "10.2.2.40 new; 10.2.2.41 gone at hh:mm:ss \u00b7 " + count(1));
    const std::int64_t second = timeOf(0);

    // After a restart, from the Options menu: every change, the newest first.
    restart();
    pickFromOptions(window->Changes1);
    TfoChanges* changes = changesWindow();
    ASSERT_TRUE(changes);
    ASSERT_TRUE(waitUntil([&] { return changes->isVisible() && changes->windowOpacity() == 1.0; }));
    const auto at = [](std::int64_t time) {
        return QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    const QString scan = QStringLiteral("10.2.2.40 to 10.2.2.41");
    EXPECT_EQ(rows(changes), (QList<QStringList>{{at(second), kWent, "new", scan},
                                                 {at(second), kCame, "gone", scan},
                                                 {at(first), kCame, "new", scan},
                                                 {at(first), kWent, "gone", scan}}));
    EXPECT_EQ(changes->lbCount->text(), "4 changes, the newest first");
    testkit::syncWithWindowSystem();
    windowtest::saveScreenshot(changes->grab(), "changes-window-after-restart");

    // Its addresses open ping consoles, as the report's links do.
    {
        testkit::FakePing fake;
        ASSERT_TRUE(fake.isValid());
        QString consoleHost;
        QObject scope;
        testkit::actWhen(
            &scope, [&] { return fake.started() && consoles().size() == 1; },
            [&] {
                consoleHost = consoles().last()->edIP->text();
                fake.release();
            });
        const QRect cell = changes->lvChanges->visualRect(
            changes->lvChanges->model()->index(1, TfoChanges::AddressColumn));
        QTest::mouseClick(changes->lvChanges->viewport(), Qt::LeftButton, {}, cell.center());
        ASSERT_TRUE(waitUntil([&] { return !consoleHost.isEmpty() && !foWait()->isVisible(); }));
        EXPECT_EQ(consoleHost, kCame);
        EXPECT_EQ(consoles().size(), 1);
        // The other columns open nothing.
        const QRect time = changes->lvChanges->visualRect(
            changes->lvChanges->model()->index(1, TfoChanges::TimeColumn));
        QTest::mouseClick(changes->lvChanges->viewport(), Qt::LeftButton, {}, time.center());
        testkit::turnEventLoop();
        EXPECT_EQ(consoles().size(), 1);
    }

    // It follows the scans while it is open; the line's link brings the same window back.
    scanPair(kCame);
    EXPECT_EQ(rows(changes).size(), 6);
    EXPECT_EQ(rows(changes).front().mid(1, 2), (QStringList{kCame, "new"}));
    changes->hide();
    ASSERT_TRUE(clickLineLink(QString::fromLatin1(ChangeLine::kChangesLink)));
    ASSERT_TRUE(waitUntil([&] { return changes->isVisible(); }));
    EXPECT_EQ(changesWindow(), changes);

    // Cleared: gone from the window, the line and the file; the results stay compared.
    QTest::mouseClick(changes->btClear, Qt::LeftButton);
    EXPECT_TRUE(rows(changes).isEmpty());
    EXPECT_EQ(changes->lbCount->text(), "No change has been seen in this folder.");
    EXPECT_EQ(line(), count(1));
    EXPECT_FALSE(contents(historyPath()).contains("change\t"));
    scanPair(kWent);
    EXPECT_EQ(line(), "10.2.2.40 new; 10.2.2.41 gone at hh:mm:ss \u00b7 " + count(1));
    EXPECT_EQ(rows(changes).size(), 2);
}

TEST_F(Changes, longLists_areCutToTheWindowsWidthWithoutWideningIt)
{
    const QSize before = window->size();
    tessaly::ScanChanges changes;
    changes.answering = 300;
    for (int n = 0; n < 300; ++n)
        changes.newHosts.push_back("10.9." + std::to_string(n / 256) + '.' +
                                   std::to_string(n % 256));
    changes.goneHosts = {"10.8.0.1", "10.8.0.2"};
    window->lbChanges->showScan(300, -1, tessaly::changeRecords("networks 10.9.0 10.9.1", changes,
                                                            QDateTime::currentSecsSinceEpoch()));
    ASSERT_TRUE(waitUntil([&] { return window->lbChanges->isVisible(); }));
    testkit::turnEventLoop();

    const QString text = window->lbChanges->shownText();
    EXPECT_TRUE(text.startsWith("10.9.0.0, ")) << text.toStdString();
    EXPECT_TRUE(
        text.contains(QRegularExpression(" and \\d+ more new; 10.8.0.1, 10.8.0.2 gone at ")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(" \u00b7 300 answering \u00b7 Changes")) << text.toStdString();
    EXPECT_LE(window->lbChanges->fontMetrics().horizontalAdvance(text),
              window->lbChanges->contentsRect().width());
    EXPECT_EQ(window->size(), before);
    EXPECT_TRUE(window->lbChanges->toolTip().contains("10.9.0.39")) << "the tooltip lists more";

    // No change known of the scan's addresses: the count alone.
    window->lbChanges->showScan(300, -1, {});
    EXPECT_EQ(window->lbChanges->shownText(), count(300));
}

// A history file may hold any text where an address belongs: only an address is a link,
// in the Changes window and in the line, and controls that would turn "evil" into "live"
// are shown, not obeyed.
TEST_F(Changes, historyTextThatIsNoAddress_isNoLinkAndItsControlsAreShown)
{
    const QByteArray rlo = "\xE2\x80\xAE";
    const QByteArray at = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    const QByteArray key = "\trange 10.2.2.40-41\n";
    writeFile(historyPath(), "tessaly-history\t1\n"
                             "change\tnew\t" +
                                 at + "\t-f" + key + "change\tnew\t" + at + "\t$(touch pwned)" +
                                 key + "change\tnew\t" + at + "\t1.2.3.4 -c 100000" + key +
                                 "change\tnew\t" + at + "\t" + rlo + "live" + key +
                                 "change\tgone\t" + at + "\t10.2.2.40" + key);
    restart();
    pickFromOptions(window->Changes1);
    TfoChanges* changes = changesWindow();
    ASSERT_TRUE(changes);
    ASSERT_TRUE(waitUntil([&] { return changes->isVisible(); }));
    const QStringList shown{"-f", "$(touch pwned)", "1.2.3.4 -c 100000", "\\u202elive",
                            "10.2.2.40"};
    QStringList addresses;
    for (const QStringList& row : rows(changes))
        addresses.append(row[TfoChanges::AddressColumn]);
    ASSERT_EQ(addresses, shown);
    // Were one opened, its ping is let go from its own event loop, and the test fails.
    testkit::FakePing fake;
    ASSERT_TRUE(fake.isValid());
    QObject scope;
    testkit::actWhen(
        &scope, [&] { return fake.started(); }, [&] { fake.release(); });
    for (int r = 0; r < shown.size() && consoles().isEmpty(); ++r) {
        const QTreeWidgetItem* item = changes->lvChanges->topLevelItem(r);
        const bool link = shown[r] == "10.2.2.40";
        EXPECT_EQ(item->font(TfoChanges::AddressColumn).underline(), link)
            << shown[r].toStdString();
        EXPECT_EQ(item->toolTip(TfoChanges::AddressColumn).isEmpty(), !link)
            << shown[r].toStdString();
        if (link)
            continue;
        // A click on it opens nothing.
        const QRect cell = changes->lvChanges->visualRect(
            changes->lvChanges->model()->index(r, TfoChanges::AddressColumn));
        QTest::mouseClick(changes->lvChanges->viewport(), Qt::LeftButton, {}, cell.center());
        testkit::turnEventLoop();
        EXPECT_TRUE(consoles().isEmpty()) << shown[r].toStdString();
    }
    EXPECT_FALSE(fake.started());
    windowtest::saveScreenshot(changes->grab(), "changes-window-hostile-history");

    // The line: the same texts, and the address alone a link beside "Changes".
    tessaly::ScanChanges latest;
    latest.newHosts = {"-f", rlo.toStdString() + "live"};
    latest.goneHosts = {"10.2.2.40"};
    window->lbChanges->showScan(1, -1, tessaly::changeRecords("range 10.2.2.40-41", latest,
                                                          QDateTime::currentSecsSinceEpoch()));
    EXPECT_TRUE(window->lbChanges->shownText().startsWith("-f, \\u202elive new; 10.2.2.40 gone"))
        << window->lbChanges->shownText().toStdString();
    EXPECT_EQ(window->lbChanges->text().count("<a href="), 2)
        << window->lbChanges->text().toStdString();
    EXPECT_TRUE(window->lbChanges->text().contains("<a href=\"10.2.2.40\">"));
    EXPECT_FALSE(window->lbChanges->text().contains(QString::fromUtf8(rlo)));
    EXPECT_FALSE(window->lbChanges->toolTip().contains(QString::fromUtf8(rlo)));
}

// Where the window is wide enough, the line names ten hosts of a kind, exactly ten
// without "and 0 more"; the tooltip lists forty, and counts the rest from the forty-first.
TEST_F(Changes, lineAndTooltip_atTheirLimitsAndOnePast)
{
    window->resize(1500, window->height());
    const auto someHosts = [](int count) {
        std::vector<std::string> list;
        QStringList names;
        for (int n = 0; n < count; ++n) {
            list.push_back("10.9.0." + std::to_string(n));
            names.append(QString::fromStdString(list.back()));
        }
        return std::pair{list, names};
    };
    const struct
    {
        int count;
        const char* lineMore;
        const char* tipMore;
    } cases[] = {{10, "", ""},
                 {11, " and 1 more", ""},
                 {40, " and 30 more", ""},
                 {41, " and 31 more", "\nand 1 more"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const auto [list, names] = someHosts(c.count);
        tessaly::ScanChanges changes;
        changes.answering = c.count;
        changes.newHosts = list;
        window->lbChanges->showScan(
            c.count, -1,
            tessaly::changeRecords("networks 10.9.0", changes, QDateTime::currentSecsSinceEpoch()));
        ASSERT_TRUE(waitUntil([&] { return window->lbChanges->isVisible(); }));
        testkit::turnEventLoop();
        EXPECT_EQ(line(), names.mid(0, 10).join(", ") + QLatin1String(c.lineMore) +
                              " new at hh:mm:ss \u00b7 " + count(c.count));
        EXPECT_EQ(window->lbChanges->toolTip(),
                  "new:\n" + names.mid(0, 40).join("\n") + QLatin1String(c.tipMore));
    }
}

TEST_F(Changes, history_survivesARestartAndABrokenFileIsIgnored)
{
    scanPair(kWent);
    restart();
    scanPair(kCame);
    EXPECT_EQ(line(), kChangeText);

    // Broken lines, a line of this very key among them, and binary noise: read as far as
    // they go, then replaced by a whole file.
    writeFile(historyPath(), QByteArray("tessaly-history\t1\n"
                                        "range 10.2.2.40-41\t7\t10.2.2.40\n"
                                        "\x01\xff\tnoise\n"
                                        "range 127.0.0.1-9\t1\t127.0.0.1\n"));
    restart();
    scanPair(kWent);
    EXPECT_EQ(line(), count(1));
    const tessaly::ScanHistory history(QFile::encodeName(historyPath()).toStdString());
    EXPECT_EQ(history.skippedLines(), 0u);
    EXPECT_EQ(history.previous("range 10.2.2.40-41"),
              (std::vector<tessaly::HostState>{{kWent.toStdString(), true}}));
    EXPECT_TRUE(history.previous("range 127.0.0.1-9")) << "what could be read is kept";

    // A history that cannot be written costs neither the scan nor this session's
    // comparison: the scan before it is still known.
    QFile::remove(historyPath());
    ASSERT_TRUE(QDir().mkdir(historyPath()));
    scanPair(kCame);
    EXPECT_EQ(readReport().rows.size(), 2u);
    EXPECT_EQ(line(), QStringLiteral("10.2.2.41 new; 10.2.2.40 gone at hh:mm:ss \u00b7 ") +
                          count(1, kSessionOnly));
    EXPECT_TRUE(window->lbChanges->toolTip().contains(historyPath()));
}

TEST_F(Changes, historyOfALaterVersion_isLeftAsItIsAndThisSessionsScansAreCompared)
{
    const QByteArray later = "tessaly-history\t3\nrange 10.2.2.40-41\t1\t10.2.2.41\n";
    writeFile(historyPath(), later);
    scanPair(kWent);
    EXPECT_EQ(line(), count(1, kSessionOnly)) << "not compared with what the later version wrote";
    const QString tip = window->lbChanges->toolTip();
    EXPECT_TRUE(tip.contains(historyPath())) << tip.toStdString();
    EXPECT_TRUE(tip.contains("written by a later version of the program")) << tip.toStdString();

    scanPair(kCame);
    EXPECT_EQ(line(), QStringLiteral("10.2.2.41 new; 10.2.2.40 gone at hh:mm:ss \u00b7 ") +
                          count(1, kSessionOnly));
    EXPECT_TRUE(window->lbChanges->toolTip().startsWith("new:\n10.2.2.41\n\ngone:\n10.2.2.40"));
    EXPECT_EQ(contents(historyPath()), later);
    EXPECT_EQ(QDir(workDir).entryList(QDir::Hidden | QDir::Files).filter("history"),
              QStringList{QString::fromLatin1(tessaly::kHistoryFileName)})
        << "nothing written beside it";

    // Moved away by the user: the next scan writes a history of its own again.
    QFile::remove(historyPath());
    scanPair(kWent);
    EXPECT_EQ(line(), count(1)) << "the file counts again, and it held nothing";
    EXPECT_TRUE(contents(historyPath()).startsWith("tessaly-history\t2\n"));
}

TEST_F(Changes, everyKindOfScan_isComparedWithItsOwnLastScanOnly)
{
    scanHosts(40, 41, true, {kWent}); // the range 10.2.2.40-41
    EXPECT_EQ(line(), count(1));
    // The single address 10.2.2.40: the range held it, but is another set of addresses.
    scanHosts(40, 41, false, {kCame});
    EXPECT_EQ(line(), count(0));
    // The network 10.2.2.0: no list of networks scanned before.
    scanNetwork(kCame);
    EXPECT_EQ(line(), count(2));
    // Each against its own last scan, not against the scans of the other kinds between.
    scanHosts(40, 41, true, {kCame});
    EXPECT_EQ(line(), kChangeText);
    scanHosts(40, 41, false, {kWent});
    EXPECT_EQ(line(), "10.2.2.40 new at hh:mm:ss \u00b7 " + count(1));
    scanNetwork(kWent);
    EXPECT_EQ(line(), "10.2.2.40 new; 10.2.2.41 gone at hh:mm:ss \u00b7 " + count(2));
}

// The notification names ten hosts of each kind, exactly ten without "and 0 more", and
// counts the rest from the eleventh on.
TEST_F(Changes, notificationOfMoreHostsThanTheLineShows_countsAndNamesItsOwn)
{
    FakeNotifications service;
    ASSERT_TRUE(service.ok()) << "the tests' session bus (dbus-daemon) is missing";
    window->edSecRefresh->setValue(99);
    window->cbAutorefresh->setChecked(true);
    window->Notifyofchanges1->setChecked(true);
    window->resize(400, window->height()); // a line too narrow for ten addresses

    scanHosts(40, 55, true, {});
    EXPECT_EQ(line(), count(0));
    scanHosts(40, 55, true, hosts(40, 49));
    ASSERT_TRUE(waitUntil([&] { return service.calls().size() == 1; }));
    EXPECT_EQ(service.calls()[0].summary, "10 answering: 10 new, 0 gone");
    EXPECT_EQ(service.calls()[0].body, "new: " + hosts(40, 49).join(", "));

    scanHosts(40, 55, true, {QStringLiteral("10.2.2.55")});
    ASSERT_TRUE(waitUntil([&] { return service.calls().size() == 2; }));
    EXPECT_EQ(service.calls()[1].summary, "1 answering: 1 new, 10 gone");
    EXPECT_EQ(service.calls()[1].body, "new: 10.2.2.55\ngone: " + hosts(40, 49).join(", "));

    scanHosts(40, 55, true, hosts(40, 50));
    const QString shown = line();
    EXPECT_TRUE(shown.startsWith("10.2.2.40, ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(
        QRegularExpression(" and \\d+ more new; 10.2.2.55 gone at hh:mm:ss \u00b7 11 answering")))
        << shown.toStdString();
    ASSERT_TRUE(waitUntil([&] { return service.calls().size() == 3; }));
    EXPECT_EQ(service.calls()[2].summary, "11 answering: 11 new, 1 gone");
    EXPECT_EQ(service.calls()[2].body,
              "new: " + hosts(40, 49).join(", ") + " and 1 more\ngone: 10.2.2.55");
}

TEST_F(Changes, notification_toldWithAutoRefreshAndTheOptionOn_remembered)
{
    EXPECT_FALSE(window->Notifyofchanges1->isChecked()) << "off by default";
    // Auto refresh on, with a period that no scan of the test waits for.
    window->edSecRefresh->setValue(99);
    window->cbAutorefresh->setChecked(true);

    // No notification service on the bus: switching the option on says so once, in a box
    // and in the line's tooltip; the option stays on, and the line tells the changes.
    const QString noService = QStringLiteral(
        "Changes cannot be shown as desktop notifications: no notification service answers "
        "on the session bus.");
    {
        testkit::ModalRecorder boxes;
        toggleNotifyFromTheMenu();
        ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
        EXPECT_EQ(boxes.texts, QStringList{noService + "\n\nThe option stays on: notifications "
                                                       "are shown once a notification service "
                                                       "runs."});
        EXPECT_TRUE(window->Notifyofchanges1->isChecked());
        scanPair(kWent);
        scanPair(kCame);
        EXPECT_EQ(line(), kChangeText);
        EXPECT_TRUE(window->lbChanges->toolTip().contains(noService.chopped(1)))
            << window->lbChanges->toolTip().toStdString();
        // The failed notification of the change is not told again.
        testkit::turnEventLoop();
        EXPECT_EQ(boxes.texts.size(), 1);
    }

    FakeNotifications service;
    ASSERT_TRUE(service.ok()) << "the tests' session bus (dbus-daemon) is missing";
    // Auto refresh off: a change and no notification.
    window->cbAutorefresh->setChecked(false);
    scanPair(kWent);
    window->cbAutorefresh->setChecked(true);
    scanPair(kCame);
    ASSERT_TRUE(waitUntil([&] { return service.calls().size() == 1; }));
    const FakeNotifications::Call first = service.calls()[0];
    EXPECT_EQ(first.app, "Velquin Tessaly");
    EXPECT_EQ(first.summary, "1 answering: 1 new, 1 gone");
    EXPECT_EQ(first.body, "new: 10.2.2.41\ngone: 10.2.2.40");
    // A service answers: the tooltip no longer says there is none.
    ASSERT_TRUE(
        waitUntil([&] { return !window->lbChanges->toolTip().contains("no notification"); }));

    // Option off: a change and no notification. The next one (option on again) is the
    // next call, and replaces the first on screen. With a service there, no box.
    testkit::ModalRecorder boxes;
    toggleNotifyFromTheMenu();
    scanPair(kWent);
    toggleNotifyFromTheMenu();
    scanPair(kCame);
    ASSERT_TRUE(waitUntil([&] { return service.calls().size() == 2; }));
    EXPECT_EQ(service.calls()[1].body, "new: 10.2.2.41\ngone: 10.2.2.40");
    EXPECT_EQ(service.calls()[1].replaces, 1u);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();

    // Remembered in a section of its own; section "system" keeps its twelve keys.
    restart();
    EXPECT_TRUE(window->Notifyofchanges1->isChecked());
    QStringList lines = settingsLines();
    lines.removeAll(QString());
    const qsizetype system = lines.indexOf("[system]");
    ASSERT_GE(system, 0);
    EXPECT_EQ(lines.mid(system + 1, 12),
              (QStringList{"cbAutorefresh=TRUE", "cbCheckHost=FALSE", "cbIP1range=TRUE", "IP1_1=10",
                           "IP1_2=2", "IP1_3=2", "IP1_4=40", "IP2_1=10", "IP2_2=2", "IP2_3=2",
                           "IP2_4=41", "edSecRefresh=99"}));
    EXPECT_EQ(lines.mid(system + 13), (QStringList{"[changes]", "notify=TRUE"}));
}

TEST_F(Changes, advancedScan_comparesWithTheLastScanOfTheSameListOfNetworks)
{
    const auto run = [&](const QByteArray& list, const QString& answering) {
        FakeHost host(lab(answering));
        ASSERT_TRUE(host.ok());
        writeFile(settingsPath(), "[advanced]\n" + list);
        window->Advancedscan1Click();
        TfoAdvScan* scan = windowtest::newest<TfoAdvScan>(window.get());
        ASSERT_TRUE(scan);
        QTest::mouseClick(scan->sbNext, Qt::LeftButton);
        QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
        QTest::mouseClick(scan->sbStart, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !scan->isRunning(); }, 60000));
        ASSERT_TRUE(waitForReport(loads, 1));
    };
    const QByteArray lab10 = "count=1\ncaption_0=10.2.2.0\ncomment_0=lab\nIP1_1_0=10\nIP1_2_0=2\n"
                             "IP1_3_0=2\nIP1_4_0=0\n";
    run(lab10, kWent);
    EXPECT_EQ(line(), count(2));
    run(lab10, kCame);
    EXPECT_EQ(line(), "10.2.2.41 new; 10.2.2.40 gone at hh:mm:ss \u00b7 " + count(2));

    // Another list is other addresses: nothing earlier to compare with.
    run("count=2\ncaption_0=10.2.2.0\ncomment_0=lab\nIP1_1_0=10\nIP1_2_0=2\nIP1_3_0=2\n"
        "IP1_4_0=0\ncaption_1=127.0.0.0\ncomment_1=loop\nIP1_1_1=127\nIP1_2_1=0\nIP1_3_1=0\n"
        "IP1_4_1=0\n",
        kWent);
    EXPECT_EQ(line(), count(257));
}

// The tests' own session bus starts nothing of the machine's: with a notification daemon
// installed (dunst), a call to the notification service would start it, and it would take
// the name before a test's fake service could.
TEST(TestSessionBus, noServiceOfTheMachineCanBeStarted)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "the tests' session bus (dbus-daemon) is missing";
    const QDBusMessage names =
        bus.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListActivatableNames"));
    ASSERT_EQ(names.type(), QDBusMessage::ReplyMessage) << names.errorMessage().toStdString();
    EXPECT_EQ(names.arguments().value(0).toStringList(), QStringList{"org.freedesktop.DBus"});

    QDBusMessage start =
        QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "StartServiceByName");
    start << QStringLiteral("org.freedesktop.Notifications") << 0u;
    const QDBusMessage started = bus.call(start);
    EXPECT_EQ(started.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(started.errorName(), "org.freedesktop.DBus.Error.ServiceUnknown");
}
