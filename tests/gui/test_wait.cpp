// The wait indicator and the fade-in of secondary windows; on a desktop with a window
// manager, the wait window during automatic scans while the user works elsewhere.

#include "windowtest.h"

#include "support/desktop.h"
#include "support/lab.h"
#include "support/wait.h"
#include "widgets/fadein.h"
#include "widgets/uWait.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using testkit::waitUntil;

namespace {

class WaitIndicator : public ::testing::Test
{
protected:
    void TearDown() override
    {
        HideWait();
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        // The next test shows the window again: it starts once the window manager has let
        // go of this showing, so that it sees a new window to take on.
        if (foWait() && testkit::windowManagerRunning()) {
            const testkit::XWindow x = testkit::xWindow(foWait());
            EXPECT_TRUE(
                waitUntil([&] { return !testkit::managed(x) && testkit::backOnTheRoot(x); }));
        }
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
    // Where the window manager put it comes after the window is shown; the X server
    // tells where that is.
    const testkit::XWindow x = testkit::xWindow(wait);
    QPoint centre;
    EXPECT_TRUE(waitUntil([&] {
        const std::optional<QPoint> place = testkit::placeOnTheScreen(x);
        centre = place ? QRect(*place, wait->size()).center() : QPoint(-1, -1);
        return centre == wait->screen()->geometry().center();
    })) << centre.x()
        << "," << centre.y() << "; the window's own idea: " << wait->geometry().center().x() << ","
        << wait->geometry().center().y();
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

// The picture's own timing, frame by frame: seven frames of 100 ms, from the first frame
// at every showing. Frames 1 to 5 light dots 1 to 5; the first and the last are plain.
TEST_F(WaitIndicator, animation_isSevenFramesOfAHundredMillisecondsEach)
{
    ShowWait();
    QWidget* wait = foWait();
    ASSERT_NE(wait, nullptr);
    auto* animation = wait->findChild<QTimer*>(QStringLiteral("animation"));
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->interval(), 100);
    EXPECT_TRUE(animation->isActive());

    // A new showing starts again at the first frame.
    HideWait();
    EXPECT_FALSE(animation->isActive());
    ShowWait();
    std::vector<QImage> frames{wait->grab().toImage()};
    QObject scope;
    QObject::connect(animation, &QTimer::timeout, &scope,
                     [&] { frames.push_back(wait->grab().toImage()); });
    ASSERT_TRUE(waitUntil([&] { return frames.size() >= 15; }));
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_EQ(frames[k], frames[k + 7]) << "frame " << k << " comes back after seven";
    EXPECT_EQ(frames[6], frames[0]) << "the last frame is plain, as the first";
    std::set<QByteArray> distinct;
    for (std::size_t k = 0; k < 6; ++k)
        distinct.insert(QByteArray(reinterpret_cast<const char*>(frames[k].constBits()),
                                   frames[k].sizeInBytes()));
    EXPECT_EQ(distinct.size(), 6u) << "plain, then dots 1 to 5 lit, each its own picture";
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

TEST_F(WaitIndicator, window_isLeftOutOfTaskBarsAndNeverMadeActive)
{
    TESSALY_REQUIRE_WINDOW_MANAGER();
    // The window manager forgets such requests when a window is hidden: the second showing
    // must ask again.
    for (int showing = 1; showing <= 2; ++showing) {
        SCOPED_TRACE(showing);
        const testkit::XWindow before = testkit::activeWindow();
        ShowWait();
        const testkit::XWindow wait = testkit::xWindow(foWait());
        ASSERT_TRUE(waitUntil([&] { return testkit::managed(wait); }));
        testkit::syncWithWindowSystem();
        const QStringList states = testkit::windowStates(wait);
        EXPECT_TRUE(states.contains(QLatin1String("_NET_WM_STATE_SKIP_TASKBAR")))
            << states.join(u' ').toStdString();
        EXPECT_TRUE(states.contains(QLatin1String("_NET_WM_STATE_SKIP_PAGER")))
            << states.join(u' ').toStdString();
        EXPECT_EQ(testkit::activeWindow(), before);
        HideWait();
        ASSERT_TRUE(waitUntil([&] { return !testkit::managed(wait); }));
    }
}

namespace {

// A main window that scans 127.0.0.1 again one second after each report, on a desktop with a
// window manager, in the lab.
class WaitOnTheDesktop : public windowtest::MainWindowTest
{
protected:
    void SetUp() override
    {
        TESSALY_REQUIRE_LAB();
        TESSALY_REQUIRE_WINDOW_MANAGER();
        MainWindowTest::SetUp();
        ASSERT_TRUE(testkit::settle());
        writeSettings("[system]\ncbAutorefresh=TRUE\nedSecRefresh=1\n"
                      "IP1_1=127\nIP1_2=0\nIP1_3=0\nIP1_4=1\n");
        openWindow();
        ASSERT_TRUE(window->Timer2->isActive());

        // Counts the scans by the wait window's showings, and notes which window is active
        // while it shows.
        m_watch.setInterval(5);
        QObject::connect(&m_watch, &QTimer::timeout, [this] {
            const bool visible = foWait() && foWait()->isVisible();
            if (visible && !m_wasVisible)
                ++showings;
            if (visible) {
                activeWhileShown.insert(testkit::activeWindow());
                const testkit::XWindow wait = testkit::xWindow(foWait());
                if (testkit::managed(wait)) {
                    // Seen: above the main window it stands for.
                    const std::vector<testkit::XWindow> stack = testkit::stackingOrder();
                    const auto at = [&](testkit::XWindow x) {
                        return std::find(stack.begin(), stack.end(), x) - stack.begin();
                    };
                    const auto mainAt = at(testkit::xWindow(window.get()));
                    if (at(wait) < mainAt)
                        ++shownBehind;
                    if (otherApplication != 0) {
                        ++looksWithOther;
                        const auto other = at(otherApplication);
                        if (at(wait) > other)
                            ++shownAboveOther;
                        if (mainAt > other)
                            ++mainAboveOther;
                        if (at(wait) != mainAt + 1)
                            ++notJustAboveMain;
                    }
                }
                // Once it has had time to draw itself.
                if (!m_shot && testkit::managed(wait) && ++m_managedTicks > 20) {
                    m_shot = true;
                    windowtest::saveScreenshot(
                        window->screen()->grabWindow(0),
                        (std::string("autoscan-") +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name())
                            .c_str());
                }
            }
            m_wasVisible = visible;
        });
        m_watch.start();
    }

    void TearDown() override
    {
        m_watch.stop();
        if (window)
            window->cbAutorefresh->setChecked(false);
        testkit::settle();
        HideWait();
        MainWindowTest::TearDown();
    }

    // Waits until the wait window has shown `count` more times and gone again.
    bool waitForScans(int count)
    {
        const int target = showings + count;
        return waitUntil([&] { return showings >= target && !m_wasVisible; });
    }

    int showings = 0;
    int shownBehind = 0; // looks at the wait window while it stood behind the main window
    // Another application's window, once the test has one; then the looks at the stack
    // while the wait window showed, and those that found it, or the main window, above the
    // other application, or the wait window anywhere but right above the main window.
    testkit::XWindow otherApplication = 0;
    int looksWithOther = 0;
    int shownAboveOther = 0;
    int mainAboveOther = 0;
    int notJustAboveMain = 0;
    QSet<testkit::XWindow> activeWhileShown;

private:
    QTimer m_watch;
    bool m_wasVisible = false;
    int m_managedTicks = 0;
    bool m_shot = false; // the screen while the wait window first showed, on request
};

} // namespace

// The user types into another application while scans repeat every second: the wait window
// comes and goes without taking the focus, and every key arrives where it was typed.
TEST_F(WaitOnTheDesktop, automaticScans_leaveTheFocusAndEveryKeyToTheOtherApplication)
{
    testkit::KeySink sink;
    ASSERT_TRUE(sink.startedAndActive());
    const int before = showings;
    QString typed;
    // Typing on, a few keys at a time, through at least three scans.
    while (showings < before + 3 && typed.size() < 4000) {
        ASSERT_TRUE(testkit::typeThroughServer(QStringLiteral("tessaly ")));
        typed += QStringLiteral("tessaly ");
    }
    ASSERT_GE(showings, before + 3);
    EXPECT_TRUE(waitUntil([&] { return sink.received().size() >= typed.size(); }));
    EXPECT_EQ(sink.received(), typed);
    EXPECT_EQ(activeWhileShown, QSet<testkit::XWindow>{sink.window()})
        << "the wait window or the main window was made active during a scan";
    EXPECT_EQ(window->IP1_1->value(), 127) << "no key went into the strip";
    EXPECT_EQ(shownBehind, 0) << "the wait window was hidden behind the main window";
}

// A menu of the main window stays open through automatic scans, and the next arrow key moves
// in the menu, not in the octet box that has the focus behind it.
TEST_F(WaitOnTheDesktop, automaticScans_leaveAnOpenMenuOpen)
{
    window->IP1_3->setFocus();
    QMenu* options = window->menuBar()->actions()[1]->menu();
    const QRect title = window->menuBar()->actionGeometry(window->menuBar()->actions()[1]);
    QTest::mouseClick(window->menuBar(), Qt::LeftButton, {}, title.center());
    ASSERT_TRUE(waitUntil([&] { return options->isVisible(); }));

    ASSERT_TRUE(waitForScans(2));
    EXPECT_TRUE(options->isVisible()) << "a scan closed the menu";
    EXPECT_EQ(activeWhileShown, QSet<testkit::XWindow>{testkit::xWindow(window.get())});

    ASSERT_TRUE(testkit::pressThroughServer(QStringLiteral("Down")));
    EXPECT_TRUE(waitUntil([&] { return options->activeAction() != nullptr; }));
    EXPECT_EQ(window->IP1_3->value(), 0) << "the arrow key went to the octet box";
    ASSERT_TRUE(testkit::pressThroughServer(QStringLiteral("Escape")));
    EXPECT_TRUE(waitUntil([&] { return !options->isVisible(); }));
}

// Another application stands above the main window while scans repeat: each time the wait
// window comes up right above the main window and stays under the other application, and
// neither it nor the main window is lifted above that.
TEST_F(WaitOnTheDesktop, automaticScans_stayUnderAnotherApplicationAboveTheMainWindow)
{
    testkit::KeySink other;
    ASSERT_TRUE(other.startedAndActive());
    const std::vector<testkit::XWindow> stack = testkit::stackingOrder();
    const auto at = [&](testkit::XWindow x) {
        return std::find(stack.begin(), stack.end(), x) - stack.begin();
    };
    ASSERT_GT(at(other.window()), at(testkit::xWindow(window.get())))
        << "the other application does not stand above the main window";
    otherApplication = other.window();

    ASSERT_TRUE(waitForScans(4));
    EXPECT_GT(looksWithOther, 0);
    EXPECT_EQ(shownAboveOther, 0) << "of " << looksWithOther << " looks";
    EXPECT_EQ(mainAboveOther, 0) << "of " << looksWithOther << " looks";
    EXPECT_EQ(notJustAboveMain, 0) << "of " << looksWithOther << " looks";
    EXPECT_EQ(shownBehind, 0);
    EXPECT_EQ(activeWhileShown, QSet<testkit::XWindow>{other.window()});
}
