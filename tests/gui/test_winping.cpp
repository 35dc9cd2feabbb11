// The ping console window: its controls as the user sees them, runs of the real ping
// against the lab's loopback, and failed runs that must leave the output pane alone.

#include "console/uWinping.h"
#include "support/lab.h"
#include "support/modalrecorder.h"
#include "support/qtprint.h"
#include "support/wait.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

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

    std::unique_ptr<TfoWinping> window;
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
        {"edCount", "Label11", "Count", 4, "Record route for count hops"},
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
