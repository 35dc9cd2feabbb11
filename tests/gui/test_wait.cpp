// The wait indicator and the fade-in of secondary windows.

#include "shell/fadein.h"
#include "shell/uWait.h"
#include "support/wait.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

class WaitIndicator : public ::testing::Test
{
protected:
    void TearDown() override
    {
        HideWait();
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }
};

} // namespace

TEST_F(WaitIndicator, window_isOneBorderlessCentredWindowOfTheAnimationsSize)
{
    ShowWait();
    QWidget* wait = foWait();
    ASSERT_NE(wait, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wait, testkit::kPatienceMs));
    EXPECT_EQ(wait->objectName(), QStringLiteral("foWait"));
    EXPECT_EQ(wait->size(), QSize(200, 150));
    EXPECT_EQ(wait->frameGeometry().size(), QSize(200, 150));
    EXPECT_TRUE(wait->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(wait->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(wait->isModal());
    EXPECT_EQ(wait->geometry().center(), wait->screen()->geometry().center());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    // White around the panel, as the picture has it.
    const QImage picture = wait->grab().toImage();
    EXPECT_EQ(picture.pixelColor(1, 1), QColor(Qt::white));

    // Not counted: two shows, one hide; the same window next time.
    ShowWait();
    HideWait();
    EXPECT_FALSE(wait->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    HideWait();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ShowWait();
    EXPECT_EQ(foWait(), wait);
    EXPECT_TRUE(wait->isVisible());
}

TEST_F(WaitIndicator, hideWait_leavesCursorsOfOthersAlone)
{
    QApplication::setOverrideCursor(Qt::CrossCursor);
    ShowWait();
    ShowWait();
    HideWait();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
    QApplication::restoreOverrideCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WaitIndicator, keys_doNothingEscapeIncluded)
{
    ShowWait();
    QWidget* wait = foWait();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wait, testkit::kPatienceMs));
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Space, Qt::Key_F4}) {
        QTest::keyClick(wait, key);
        QTest::keyClick(wait, key, Qt::AltModifier);
    }
    testkit::turnEventLoop();
    EXPECT_TRUE(wait->isVisible());
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
}

TEST_F(WaitIndicator, waitWithoutUserInput_keepsTheAnimationMoving)
{
    ShowWait();
    QWidget* wait = foWait();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wait, testkit::kPatienceMs));

    // Seven frames of 100 ms, looked at every 40 ms until the picture has changed twelve
    // times, almost two rounds: every frame has shown, the two plain ones alike.
    std::vector<QImage> frames;
    int changes = 0;
    int timerTicks = 0;
    QTimer other;
    QObject::connect(&other, &QTimer::timeout, [&] { ++timerTicks; });
    other.start(50);
    QElapsedTimer clock;
    clock.start();
    qint64 lastGrab = -100;
    WaitWithoutUserInput([&] {
        if (clock.elapsed() - lastGrab >= 40) {
            lastGrab = clock.elapsed();
            frames.push_back(wait->grab().toImage());
            if (frames.size() > 1 && frames.back() != frames[frames.size() - 2])
                ++changes;
        }
        return changes >= 12 || clock.elapsed() > testkit::kPatienceMs;
    });
    std::set<QByteArray> distinct;
    for (const QImage& frame : frames)
        distinct.insert(
            QByteArray(reinterpret_cast<const char*>(frame.constBits()), frame.sizeInBytes()));
    EXPECT_EQ(distinct.size(), 6u) << "plain, dots 1 to 5 lit";
    // With TESSALY_SCREENSHOT_DIR set, the frames are saved there side by side.
    const QString folder = qEnvironmentVariable("TESSALY_SCREENSHOT_DIR");
    if (!folder.isEmpty() && frames.size() >= 8) {
        QImage strip(200 * 4, 150 * 2, QImage::Format_RGB32);
        QPainter painter(&strip);
        for (int i = 0; i < 8; ++i)
            painter.drawImage(200 * (i % 4), 150 * (i / 4), frames[std::size_t(i) * 2 + 1]);
        painter.end();
        strip.save(folder + QStringLiteral("/wait.png"));
    }
    EXPECT_GE(changes, 8);
    EXPECT_GE(timerTicks, 15) << "timers go on during the wait";
}

TEST(FadeIn, fadeIn_stepsThroughThirteenOpacitiesThenOpaque)
{
    QWidget window;
    window.resize(200, 100);
    window.setWindowOpacity(0.0);
    std::vector<int> seen; // opacity on the 0 to 255 scale, at each processing of events
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const int level = qRound(window.windowOpacity() * 255);
        if (seen.empty() || seen.back() != level)
            seen.push_back(level);
    });
    sampler.start(0);
    QElapsedTimer clock;
    clock.start();
    FadeIn(&window);
    const qint64 took = clock.elapsed();
    sampler.stop();

    EXPECT_TRUE(window.isVisible());
    EXPECT_DOUBLE_EQ(window.windowOpacity(), 1.0);
    EXPECT_EQ(seen, (std::vector<int>{0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240}));
    EXPECT_GE(took, 13 * 25);
}

TEST(FadeIn, windowDeletedDuringTheFade_endsItQuietly)
{
    QPointer<QWidget> window = new QWidget;
    // Runs at the fade's first processing of events.
    QTimer::singleShot(0, [&] { delete window.data(); });
    FadeIn(window);
    EXPECT_TRUE(window.isNull());
}
