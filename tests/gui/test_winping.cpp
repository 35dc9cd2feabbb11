// The ping console window: its controls as the user sees them, its place on a small screen,
// runs of the real ping against the lab's loopback, failed runs that must leave the output
// pane alone, and runs of a fake ping whose lines show as it prints them and that the user
// ends while the rest of the program waits.

#include "console/uWinping.h"
#include "support/desktop.h"
#include "support/fakeping.h"
#include "support/lab.h"
#include "support/modalrecorder.h"
#include "support/qtprint.h"
#include "support/wait.h"
#include "support/windowsystem.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

class PingConsole : public ::testing::Test
{
protected:
    void SetUp() override { window = std::make_unique<TfoWinping>(); }

    void showWindow()
    {
        window->show();
        window->setWindowOpacity(1);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testkit::kPatienceMs));
    }

    template <typename T> T* child(const char* name)
    {
        auto* found = window->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QString pane() { return child<QPlainTextEdit>("mmWinPing")->toPlainText(); }

    void run() { QTest::mouseClick(child<QToolButton>("SpeedButton6"), Qt::LeftButton); }

    // A click as the window system brings it: to the window, at the widget's place.
    static void clickInWindow(QWidget* widget)
    {
        QWidget* top = widget->window();
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {},
                          widget->mapTo(top, widget->rect().center()));
    }

    // Keys as the window system brings them: to the window, for its focused widget.
    static void typeInWindow(QWidget* top, const char* text)
    {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(top->windowHandle(), *c);
    }

    std::unique_ptr<TfoWinping> window;
};

// A console that runs the fake ping, with some output from before, beside another window of
// the program.
class StoppableRun : public PingConsole
{
protected:
    void SetUp() override
    {
        PingConsole::SetUp();
        ASSERT_TRUE(fake.isValid());
        other.setWindowTitle("another window");
        QObject::connect(&other, &QPushButton::clicked, [this] { ++otherClicks; });
        other.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, testkit::kPatienceMs));
        showWindow();
        window->edIP->setText("10.2.2.1");
        window->mmWinPing->setPlainText("earlier output");
    }

    static QString output(const char* end)
    {
        return QString("earlier output\nPING 10.2.2.1\n%1--- 10.2.2.1 ping statistics ---")
            .arg(end);
    }

    testkit::FakePing fake;
    QPushButton other{"another command"};
    int otherClicks = 0;
    QObject scope; // what the test does during a run lives no longer than the test
};

} // namespace

TEST_F(PingConsole, created_isTransparentWithItsControlsAndDefaults)
{
    EXPECT_EQ(window->objectName(), "foWinping");
    EXPECT_EQ(window->windowTitle(), "Windows ping");
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->windowOpacity(), 0.0);
    EXPECT_EQ(window->size(), QSize(870, 640));
    showWindow();

    auto* panel = child<QWidget>("Panel15");
    EXPECT_EQ(panel->geometry(), QRect(0, 0, 870, 65));

    auto* runButton = child<QToolButton>("SpeedButton6");
    EXPECT_EQ(runButton->size(), QSize(34, 34));
    EXPECT_LT(runButton->x(), 10);
    EXPECT_TRUE(runButton->autoRaise());
    EXPECT_FALSE(runButton->icon().isNull());
    EXPECT_EQ(runButton->toolTip(), "Open all resources");

    auto* clearButton = child<QToolButton>("SpeedButton14");
    EXPECT_EQ(clearButton->size(), QSize(34, 13));
    EXPECT_EQ(clearButton->text(), "clear");
    EXPECT_GE(clearButton->y(), runButton->geometry().bottom());
    EXPECT_EQ(clearButton->x(), runButton->x());

    auto* ipLabel = child<QLabel>("Label10");
    EXPECT_EQ(ipLabel->text(), "IP");
    EXPECT_TRUE(ipLabel->font().bold());
    EXPECT_EQ(ipLabel->font().pixelSize(), 16);
    auto* ip = child<QLineEdit>("edIP");
    EXPECT_EQ(ip, window->edIP);
    EXPECT_EQ(ip->width(), 173);
    EXPECT_TRUE(ip->text().isEmpty());

    struct Number
    {
        const char* input;
        const char* label;
        const char* caption;
        int value;
        const char* hint;
    };
    const Number numbers[] = {
        {"edCount", "Label11", "Count", 4, "Record route for count hops\n0 sends 4 echo requests"},
        {"edSize", "Label12", "Size", 32, "Send buffer size"},
        {"edTTL", "Label14", "TTL", 128, "Time to Live"},
        {"edWait", "Label13", "Wait", 0, ""},
    };
    for (const auto& n : numbers) {
        SCOPED_TRACE(n.input);
        auto* input = child<QSpinBox>(n.input);
        EXPECT_EQ(child<QLabel>(n.label)->text(), n.caption);
        EXPECT_EQ(input->value(), n.value);
        EXPECT_EQ(input->minimum(), 0);
        EXPECT_EQ(input->maximum(), 65535);
        EXPECT_EQ(input->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        EXPECT_EQ(input->toolTip(), n.hint);
        EXPECT_GT(input->x(), ip->geometry().right()) << "inputs stand right of the host";
    }
    // Count above Size, TTL above Wait, the TTL column farthest right.
    auto pos = [&](const char* name) { return child<QSpinBox>(name)->pos(); };
    EXPECT_EQ(pos("edCount").x(), pos("edSize").x());
    EXPECT_LT(pos("edCount").y(), pos("edSize").y());
    EXPECT_EQ(pos("edTTL").x(), pos("edWait").x());
    EXPECT_GT(pos("edTTL").x(), pos("edCount").x());
    EXPECT_EQ(pos("edCount").y(), pos("edTTL").y());

    auto* output = child<QPlainTextEdit>("mmWinPing");
    EXPECT_TRUE(output->isReadOnly());
    EXPECT_EQ(output->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(output->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(output->font().family(), "Arial");
    EXPECT_EQ(output->font().pixelSize(), 13);
    EXPECT_EQ(output->geometry(), QRect(0, 65, 870, 640 - 65));
    EXPECT_TRUE(output->toPlainText().isEmpty());
}

// At twice the usual scale the screen is 800 by 600: the console opens smaller and further
// up and left than its usual place and size, wholly on the screen. The scale is set before
// Qt starts, so this runs in a program of its own.
TEST_F(PingConsole, smallScreen_opensWhollyOnIt)
{
    if (qEnvironmentVariable("QT_SCALE_FACTOR") != QLatin1String("2")) {
        QProcess scaled;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        // Its one test, whichever share of the program's tests this one runs.
        environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
        environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
        scaled.setProcessEnvironment(environment);
        scaled.setProcessChannelMode(QProcess::MergedChannels);
        scaled.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=PingConsole.smallScreen_*")});
        ASSERT_TRUE(scaled.waitForStarted(testkit::kPatienceMs));
        ASSERT_TRUE(testkit::waitUntil([&] { return scaled.state() == QProcess::NotRunning; },
                                       4 * testkit::kPatienceMs));
        const QString output = QString::fromLocal8Bit(scaled.readAll());
        EXPECT_EQ(scaled.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }
    showWindow();
    const QRect area = window->screen()->availableGeometry();
    ASSERT_LT(area.width(), 259 + 870) << "the screen is too small for the usual place";
    ASSERT_LT(area.height(), 640) << "the screen is too small for the usual size";
    // Under a window manager, once it has framed the window.
    if (testkit::windowManagerRunning()) {
        ASSERT_TRUE(
            testkit::waitUntil([&] { return window->frameGeometry() != window->geometry(); }));
    }
    const QRect outer = window->frameGeometry();
    const auto text = [](const QRect& r) {
        return QString("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
    };
    EXPECT_TRUE(area.contains(outer))
        << "frame " << text(outer).toStdString() << " on " << text(area).toStdString();
    EXPECT_EQ(window->mmWinPing->y(), 65) << "the pane is still below the panel";
}

TEST_F(PingConsole, tab_goesCountSizeTtlWaitThenHost)
{
    showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), testkit::kPatienceMs));
    auto* count = child<QSpinBox>("edCount");
    count->setFocus();
    const char* order[] = {"edSize", "edTTL", "edWait", "edIP"};
    for (const char* name : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        auto* expected = child<QWidget>(name);
        EXPECT_TRUE(focus == expected || expected->isAncestorOf(focus))
            << "expected " << name << ", focus on "
            << (focus ? focus->objectName().toStdString() : "nothing");
    }
}

TEST_F(PingConsole, close_onlyHides)
{
    showWindow();
    QPointer<TfoWinping> alive = window.get();
    window->close();
    EXPECT_TRUE(alive);
    EXPECT_TRUE(window->isHidden());
}

TEST_F(PingConsole, runs_appendBelowEarlierOutputAndClearEmpties)
{
    TESSALY_REQUIRE_LAB(); // runs the real ping
    showWindow();
    QTest::keyClicks(child<QLineEdit>("edIP"), "127.0.0.1");
    child<QSpinBox>("edCount")->setValue(2); // about a second: long enough to see timers run

    // Timers keep running while ping does: that is what moves the wait animation.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    run();
    ticker.stop();
    EXPECT_GE(ticks, 5);

    const QString first = pane();
    EXPECT_TRUE(first.startsWith("PING 127.0.0.1 ")) << first.toStdString();
    EXPECT_TRUE(first.contains("2 packets transmitted, 2 received")) << first.toStdString();

    child<QSpinBox>("edCount")->setValue(1);
    run();
    const QString both = pane();
    ASSERT_TRUE(both.startsWith(first + "\nPING 127.0.0.1 ")) << both.toStdString();
    EXPECT_TRUE(both.mid(first.size()).contains("1 packets transmitted, 1 received"));

    QTest::mouseClick(child<QToolButton>("SpeedButton14"), Qt::LeftButton);
    EXPECT_TRUE(pane().isEmpty());
    run();
    EXPECT_TRUE(pane().startsWith("PING 127.0.0.1 ")) << pane().toStdString();
}

// Count 0 and Wait 0 to a host that never answers: the system ping sends four echo requests,
// waits its own time for replies and ends by itself.
TEST_F(PingConsole, countAndWaitZero_toASilentHost_endByThemselves)
{
    TESSALY_REQUIRE_LAB(); // runs the real ping
    showWindow();
    child<QLineEdit>("edIP")->setText("10.2.2.2");
    child<QSpinBox>("edCount")->setValue(0);
    child<QSpinBox>("edWait")->setValue(0);
    // Bounds a failure: a run that would go on for ever is stopped.
    bool stopped = false;
    QTimer::singleShot(testkit::kPatienceMs, window.get(), [&] {
        stopped = window->isRunning();
        window->StopRun();
    });
    run();
    EXPECT_FALSE(stopped) << "the run did not end by itself";
    EXPECT_TRUE(pane().contains("4 packets transmitted, 0 received")) << pane().toStdString();
}

TEST_F(PingConsole, failedRun_showsWhyAndLeavesThePane)
{
    showWindow();
    child<QLineEdit>("edIP")->setText("127.0.0.1");
    child<QPlainTextEdit>("mmWinPing")->setPlainText("earlier output");
    const QByteArray savedTmp = qgetenv("TMPDIR");

    // No private folder can be made for the run.
    const QByteArray missing = "/nonexistent-tessaly-test-folder";
    qputenv("TMPDIR", missing);
    {
        testkit::ModalRecorder boxes;
        run();
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_TRUE(boxes.texts[0].contains(missing)) << boxes.texts[0].toStdString();
        EXPECT_TRUE(boxes.texts[0].contains("No such file or directory"))
            << boxes.texts[0].toStdString();
    }
    if (savedTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTmp);
    EXPECT_EQ(pane(), "earlier output");

    // A number input the user emptied: nothing runs.
    auto* count = child<QSpinBox>("edCount");
    count->setFocus();
    QTest::keyClick(count, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(count, Qt::Key_Backspace);
    ASSERT_TRUE(count->cleanText().isEmpty());
    {
        testkit::ModalRecorder boxes;
        run();
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_TRUE(boxes.texts[0].startsWith("Count:")) << boxes.texts[0].toStdString();
    }
    EXPECT_EQ(pane(), "earlier output");
}

// However the user ends a run, ping is interrupted (it prints its summary), nothing of the
// run is left running, and what it printed so far comes below the earlier output.
TEST_F(StoppableRun, stopControlEscapeOrClose_endPingWithTheOutputSoFar)
{
    struct Way
    {
        const char* name;
        std::function<void()> end;
        bool armed; // waits until the stop control takes clicks
    };
    const Way ways[] = {
        {"the stop control", [&] { clickInWindow(window->SpeedButton6); }, true},
        {"Escape in the console", [&] { QTest::keyClick(window->windowHandle(), Qt::Key_Escape); },
         false},
        {"Escape in another window", [&] { QTest::keyClick(other.windowHandle(), Qt::Key_Escape); },
         false},
        {"closing the console",
         [&] { ASSERT_TRUE(testkit::closeLikeTheWindowManager(window.get())); }, false},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        fake.forget();
        window->mmWinPing->setPlainText("earlier output");
        if (window->isHidden())
            showWindow();
        QString hintDuringRun;
        testkit::actWhen(
            &scope,
            [&] { return fake.started() && (!way.armed || window->SpeedButton6->isEnabled()); },
            [&] {
                hintDuringRun = window->SpeedButton6->toolTip();
                way.end();
            });
        run(); // returns once ping has ended

        EXPECT_EQ(hintDuringRun, "Stop ping (Esc)");
        EXPECT_EQ(pane(), output("interrupted\n"));
        EXPECT_FALSE(fake.runStillGoing());
        EXPECT_FALSE(window->isRunning());
        EXPECT_EQ(window->SpeedButton6->toolTip(), "Open all resources");
        EXPECT_TRUE(window->SpeedButton6->isEnabled());
        EXPECT_EQ(window->isVisible(), std::string(way.name) != "closing the console");
    }
    EXPECT_EQ(otherClicks, 0);
}

// The pane shows each line while ping still runs, as soon as ping has printed it (line
// breaks and characters as at the end of a run); the stop control then brings ping's
// summary, and the pane ends as it always has: the earlier output, then the whole run's.
TEST_F(StoppableRun, linesShowAsPingPrintsThem_stopAddsTheSummary)
{
    const QString head = "earlier output\nPING 10.2.2.1";
    const std::string reply = "64 bytes from 10.2.2.1: icmp_seq=1 ttl=64 time=0.045 ms";
    // What the fake says next, and the pane once it has said it.
    const std::vector<std::pair<std::string, QString>> steps = {
        {"", head},
        {reply + "\n", head + "\n" + QString::fromStdString(reply)},
        {"r\xc3\xa9ponse 2\r\n\r\n",
         head + "\n" + QString::fromStdString(reply) + QString::fromUtf8("\nr\xc3\xa9ponse 2\n")},
    };
    std::vector<QString> seen; // the pane at each step, while the run went on
    std::function<void(std::size_t)> step = [&](std::size_t i) {
        testkit::actWhen(
            &scope, [&, i] { return fake.started() && pane() == steps[i].second; },
            [&, i] {
                const bool going = window->isRunning() && fake.runStillGoing();
                seen.push_back(going ? pane() : "ended: " + pane());
                if (i + 1 < steps.size()) {
                    fake.say(steps[i + 1].first);
                    step(i + 1);
                } else {
                    testkit::actWhen(
                        &scope, [&] { return window->SpeedButton6->isEnabled(); },
                        [&] { clickInWindow(window->SpeedButton6); });
                }
            });
    };
    step(0);
    bool timedOut = false; // bounds a failure
    QTimer::singleShot(testkit::kPatienceMs, &scope, [&] {
        timedOut = window->isRunning();
        window->StopRun();
    });
    run(); // returns once ping has ended

    EXPECT_FALSE(timedOut) << "a line did not show during the run; the pane: "
                           << pane().toStdString();
    ASSERT_EQ(seen.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(seen[i], steps[i].second) << "step " << i;
    EXPECT_EQ(pane(), steps.back().second + "\ninterrupted\n--- 10.2.2.1 ping statistics ---");
    EXPECT_FALSE(fake.runStillGoing());
}

// Enter in the host box runs. During the run the program takes no command but those that end
// it: keys, clicks on the console's other controls and on other windows come to nothing,
// while timers go on. A count of 0 sends four echo requests.
TEST_F(StoppableRun, enterRuns_otherCommandsComeToNothingUntilItEnds)
{
    window->mmWinPing->clear();
    window->edCount->setValue(0);
    window->edIP->setFocus();
    window->edIP->clear();
    typeInWindow(window.get(), "10.2.2.1");

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    testkit::actWhen(
        &scope, [&] { return fake.started(); },
        [&] {
            ticker.start(5);
            typeInWindow(window.get(), "typed");
            QTest::keyClick(window->windowHandle(), Qt::Key_Return);
            clickInWindow(window->SpeedButton14); // "clear"
            clickInWindow(&other);
            QTest::keyClick(other.windowHandle(), Qt::Key_Space);
            // Let the timer tick a few times before the run ends.
            testkit::actWhen(
                &scope, [&] { return ticks >= 3; }, [&] { fake.release(); });
        });
    QTest::keyClick(window->windowHandle(), Qt::Key_Return); // returns once ping has ended

    ASSERT_TRUE(fake.started());
    EXPECT_EQ(pane(), "PING 10.2.2.1\n--- 10.2.2.1 ping statistics ---");
    EXPECT_EQ(fake.args(), "-t\n128\n-s\n32\n-c\n4\n--\n10.2.2.1\n");
    EXPECT_EQ(window->edIP->text(), "10.2.2.1");
    EXPECT_EQ(otherClicks, 0);
    EXPECT_GE(ticks, 3);

    // After the run the keyboard is the user's again.
    typeInWindow(window.get(), "x");
    EXPECT_EQ(window->edIP->text(), "10.2.2.1x");
}

// The second click of a double click on the run button is no stop: the run it began goes on.
// Over the stop control the busy cursor gives way to an arrow: it can be clicked.
TEST_F(StoppableRun, runButton_doubleClickKeepsTheRun_stopControlShowsAnArrow)
{
    window->mmWinPing->clear();
    QWindow* surface = window->windowHandle();
    const auto at = [&](QWidget* widget) {
        return widget->mapTo(window.get(), widget->rect().center());
    };
    const auto cursor = [] {
        return QApplication::overrideCursor() ? QApplication::overrideCursor()->shape()
                                              : Qt::ArrowCursor;
    };
    Qt::CursorShape overStop = Qt::BlankCursor;
    Qt::CursorShape overPane = Qt::BlankCursor;
    testkit::actWhen(
        &scope, [&] { return window->isRunning(); },
        [&] {
            clickInWindow(window->SpeedButton6);
            testkit::actWhen(
                &scope, [&] { return fake.started() && window->SpeedButton6->isEnabled(); },
                [&] {
                    QTest::mouseMove(surface, at(window->mmWinPing));
                    overPane = cursor();
                    QTest::mouseMove(surface, at(window->SpeedButton6));
                    overStop = cursor();
                    fake.release();
                });
        });
    clickInWindow(window->SpeedButton6);
    EXPECT_EQ(pane(), "PING 10.2.2.1\n--- 10.2.2.1 ping statistics ---");
    EXPECT_EQ(overPane, Qt::WaitCursor);
    EXPECT_EQ(overStop, Qt::ArrowCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the run's cursor stayed";
}

TEST_F(PingConsole, wheel_changesANumberOnlyInTheBoxWithTheFocus)
{
    showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), testkit::kPatienceMs));
    // One notch up over the box, where the pointer would be: its text field.
    const auto wheelOver = [](QSpinBox* box) {
        QWidget* field = box->childAt(box->rect().center());
        QWidget* target = field ? field : box;
        const QPointF at = target->rect().center();
        QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QApplication::instance()->notify(target, &wheel);
    };
    window->edIP->setFocus();
    for (const char* name : {"edCount", "edSize", "edTTL", "edWait"}) {
        SCOPED_TRACE(name);
        auto* box = child<QSpinBox>(name);
        const int before = box->value();
        wheelOver(box);
        EXPECT_EQ(box->value(), before) << "changed without the focus";
        EXPECT_FALSE(box->hasFocus()) << "the wheel took the focus";

        QTest::mouseClick(box->childAt(box->rect().center()), Qt::LeftButton);
        ASSERT_TRUE(box->hasFocus());
        wheelOver(box);
        EXPECT_EQ(box->value(), before + 1);
        window->edIP->setFocus();
    }
}
