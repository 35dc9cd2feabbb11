// The about window driven like a user: real widgets on a real (virtual) screen.

#include "windowtest.h"

#include "about/aboutlinks.h"
#include "about/uAbout.h"
#include "support/desktop.h"
#include "support/fakeprogram.h"
#include "support/modalrecorder.h"
#include "support/qtprint.h"
#include "support/wait.h"
#include "widgets/messages.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

const QColor Navy(0x00, 0x00, 0x80);

struct LinkCase
{
    const char* name;
    const char* text;
    const char* address;
};

// The addresses as written here, not as the program names them: a changed address is a
// changed link.
const LinkCase Links[] = {
    {"Label3", "Velquin site", "https://velquin.example/tessaly/"},
    {"Label4", "Download last version", "https://velquin.example/download/"},
    {"Label5", "Mail to developer",
     "mailto:developer@velquin.example?subject=Velquin%20Tessaly&body=Hello"},
    {"Label6", "Bug report",
     "mailto:support@velquin.example?subject=Velquin%20Tessaly%20bug%20report"},
};

class AboutWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = new Tfoabout;
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, testkit::kPatienceMs));
        // Under a window manager, moves asked for before it has taken the window on are
        // overridden by its own placement: the tests start once it has.
        if (testkit::windowManagerRunning()) {
            const testkit::XWindow x = testkit::xWindow(window);
            ASSERT_TRUE(testkit::waitUntil(
                [&] { return testkit::managed(x) && testkit::frameExtents(x).has_value(); }));
            testkit::syncWithWindowSystem();
        }
        window->setWindowOpacity(1.0);
    }

    void TearDown() override
    {
        SetUrlOpener({});
        delete window;
    }

    template <class T> T* child(const char* name)
    {
        T* widget = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    Tfoabout* window = nullptr;
};

TEST_F(AboutWindow, created_isFramelessTransparentCentredAndShowsItsTexts)
{
    // On the screen the window is exactly its client area: no frame around it.
    EXPECT_EQ(window->frameGeometry().size(), QSize(210, 321));
    // Alone on the screen, a new window opens in its middle.
    window->hide();
    Tfoabout fresh;
    EXPECT_EQ(fresh.objectName(), "foabout");
    EXPECT_EQ(fresh.windowOpacity(), 0.0);
    EXPECT_EQ(fresh.windowTitle(), "About");
    EXPECT_TRUE(fresh.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(fresh.isWindow());
    EXPECT_EQ(fresh.size(), QSize(210, 321));
    const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
    EXPECT_LE((fresh.geometry().center() - screenCentre).manhattanLength(), 2);

    const std::vector<std::pair<const char*, const char*>> texts = {
        {"lbFormCaption", "About"},
        {"Label18", "Velquin"},
        {"Label1", "Tessaly"},
        {"Label2", "ver. 3.5"},
        {"Label15", "Freeware version "}};
    for (const auto& [name, text] : texts) {
        auto* label = fresh.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->text(), QString::fromLatin1(text)) << name;
        // Every text must be shown whole, not cut by its label or the window.
        EXPECT_GE(label->width(), label->sizeHint().width()) << name;
        EXPECT_TRUE(fresh.rect().contains(QRect(label->mapTo(&fresh, QPoint(0, 0)), label->size())))
            << name;
    }
}

TEST_F(AboutWindow, hover_underlinesOnlyTheLinkUnderThePointer)
{
    std::vector<QLabel*> links;
    for (const LinkCase& link : Links)
        links.push_back(child<QLabel>(link.name));
    auto underlined = [&] {
        QStringList names;
        for (QLabel* link : links)
            if (link->font().underline())
                names << link->objectName();
        return names;
    };

    for (QLabel* link : links) {
        QTest::mouseMove(link);
        const QStringList only{link->objectName()};
        EXPECT_TRUE(testkit::waitUntil([&] { return underlined() == only; }))
            << underlined().join(", ").toStdString();
    }
    QTest::mouseMove(child<QLabel>("Label1"));
    EXPECT_TRUE(testkit::waitUntil([&] { return underlined().isEmpty(); }))
        << underlined().join(", ").toStdString();
    for (QLabel* link : links)
        EXPECT_EQ(link->palette().color(QPalette::WindowText), Navy)
            << link->objectName().toStdString();
}

TEST_F(AboutWindow, linkClicked_handsItsAddressToTheDesktop)
{
    std::vector<QUrl> opened;
    SetUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    testkit::ModalRecorder boxes;

    for (const LinkCase& link : Links) {
        opened.clear();
        auto* label = child<QLabel>(link.name);
        EXPECT_EQ(label->text(), QString::fromLatin1(link.text));
        EXPECT_EQ(label->toolTip(), QString::fromLatin1(link.address));
        QTest::mouseClick(label, Qt::LeftButton);
        ASSERT_EQ(opened.size(), 1u) << link.name;
        EXPECT_EQ(opened[0].toEncoded(), QByteArray(link.address)) << link.name;
    }
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();
}

TEST_F(AboutWindow, clickOnALink_opensItOnlyWithTheLeftButtonLetGoOnIt)
{
    int opened = 0;
    SetUrlOpener([&](const QUrl&) {
        ++opened;
        return true;
    });
    auto* link = child<QLabel>("Label4");

    QTest::mouseClick(link, Qt::RightButton);
    QTest::mouseClick(link, Qt::MiddleButton);
    // Pressed on the link but let go beside it: the user changed their mind.
    QTest::mousePress(link, Qt::LeftButton);
    QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(link->width() + 20, -5));
    EXPECT_EQ(opened, 0);

    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(opened, 1);
}

TEST_F(AboutWindow, linkNothingOpens_isReportedOnceWithItsAddress)
{
    SetUrlOpener([](const QUrl&) { return false; });
    testkit::ModalRecorder boxes;

    QTest::mouseClick(child<QLabel>("Label6"), Qt::LeftButton);

    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(QString::fromLatin1(tessaly::BugReportMailAddress)))
        << boxes.texts[0].toStdString();
    EXPECT_TRUE(window->isVisible());
}

// The desktop's own opener, xdg-open: its start says nothing. One that finds no application
// for the address (status 3) is told once it has ended, with its reason; one that opens it
// is told nothing.
TEST_F(AboutWindow, linkTheDesktopsOpenerFails_isToldWithItsReason)
{
    const std::string cannot = "echo \"xdg-open: no method available for opening '$1'\" >&2\n"
                               "exit 3";
    for (const LinkCase& link : {Links[0], Links[2]}) {
        SCOPED_TRACE(link.name);
        const testkit::FakeProgram opener("xdg-open", cannot);
        ASSERT_TRUE(opener.isValid());
        testkit::ModalRecorder boxes;
        QTest::mouseClick(child<QLabel>(link.name), Qt::LeftButton);
        ASSERT_TRUE(testkit::waitUntil([] { return UrlOpeningsPending() == 0; }));
        const QString address = QString::fromLatin1(link.address);
        EXPECT_EQ(boxes.texts,
                  QStringList{QStringLiteral("No application could open this address:\n%1\n\n"
                                             "xdg-open: no method available for opening '%1'")
                                  .arg(address)});
        EXPECT_EQ(opener.args(), std::string(link.address) + "\n");
    }

    const testkit::FakeProgram opener("xdg-open", "exit 0");
    testkit::ModalRecorder boxes;
    QTest::mouseClick(child<QLabel>("Label5"), Qt::LeftButton);
    ASSERT_TRUE(testkit::waitUntil([] { return UrlOpeningsPending() == 0; }));
    EXPECT_EQ(opener.args(), std::string(Links[2].address) + "\n");
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();
    EXPECT_TRUE(window->isVisible());
}

// Drags as a pointer would: every move is reported where the pointer now is relative to
// the control, which has moved with the window since the last move.
class AboutDrag : public AboutWindow,
                  public ::testing::WithParamInterface<std::pair<const char*, Qt::MouseButton>>
{
};

TEST_P(AboutDrag, drag_movesTheWindowWithTheGrabbedPointUnderThePointer)
{
    const auto [name, button] = GetParam();
    auto* control = child<QWidget>(name);
    // The drag is the window's own arithmetic. A window manager places a new window, and
    // answers moves, in its own time (openbox has put the window back to its placement in
    // the middle of a drag): here the window is left to the window system alone.
    window->hide();
    // The window manager lets go of the hidden window in its own time: until it has given
    // the window back to the root, the window shown again would be inside its frame, and
    // the frame's move to the root would come in the middle of the drag.
    if (testkit::windowManagerRunning()) {
        const testkit::XWindow x = testkit::xWindow(window);
        ASSERT_TRUE(
            testkit::waitUntil([&] { return !testkit::managed(x) && testkit::backOnTheRoot(x); }));
    }
    window->setWindowFlag(Qt::X11BypassWindowManagerHint, true);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, testkit::kPatienceMs));
    testkit::syncWithWindowSystem();
    const QPoint start = window->pos();
    const QPoint grabbed(control->width() / 2, control->height() - 4);
    const QPoint pointerStart = control->mapToGlobal(grabbed);
    // Part of the fade-in has run when the user grabs the bar.
    window->setWindowOpacity(100 / 255.0);

    QTest::mousePress(control, button, {}, grabbed);
    const QPoint steps[] = {{1, 0}, {4, -1}, {0, -3}, {10, -2}, {15, -4}};
    QPoint pointer = pointerStart;
    for (const QPoint step : steps) {
        pointer += step;
        QTest::mouseMove(control, control->mapFromGlobal(pointer));
        EXPECT_EQ(control->mapToGlobal(grabbed), pointer);
    }
    // The window manager answers each move in its own time: the window stands where the
    // drag put it once the answer to the last move has come.
    EXPECT_TRUE(testkit::waitUntil([&] { return window->pos() == start + QPoint(30, -10); }))
        << "at " << window->pos().x() << "," << window->pos().y();
    EXPECT_LT(window->windowOpacity(), 0.5);

    QTest::mouseRelease(control, button, {}, control->mapFromGlobal(pointer));
    EXPECT_EQ(window->windowOpacity(), 1.0);

    // The window system agrees, and moves after the release do nothing.
    testkit::syncWithWindowSystem();
    EXPECT_EQ(window->pos(), start + QPoint(30, -10));
    QMouseEvent late(QEvent::MouseMove, QPointF(grabbed + QPoint(25, 25)),
                     QPointF(pointer + QPoint(25, 25)), Qt::NoButton, button, Qt::NoModifier);
    QApplication::sendEvent(control, &late);
    EXPECT_EQ(window->pos(), start + QPoint(30, -10));
}

INSTANTIATE_TEST_SUITE_P(CaptionBar, AboutDrag,
                         ::testing::Values(std::pair{"Image3", Qt::LeftButton},
                                           std::pair{"lbFormCaption", Qt::LeftButton},
                                           std::pair{"Image3", Qt::RightButton}),
                         [](const auto& info) {
                             return std::string(info.param.first) +
                                    (info.param.second == Qt::LeftButton ? "Left" : "Right");
                         });

// The window system reports pointer positions relative to where it last placed the window,
// which lags behind the moves asked of it during a fast drag.
TEST_F(AboutWindow, moveReportedBeforeTheWindowSystemCaughtUp_stillFollowsThePointer)
{
    auto* bar = child<QWidget>("Image3");
    const QPoint start = window->pos();
    const QPoint grabbed(40, 9);
    QPoint pointer = bar->mapToGlobal(grabbed);
    QTest::mousePress(bar, Qt::LeftButton, {}, grabbed);

    pointer += QPoint(10, -4);
    QTest::mouseMove(bar, bar->mapFromGlobal(pointer));
    // The next move still counts from the window's place before the first one.
    pointer += QPoint(10, -3);
    QMouseEvent stale(QEvent::MouseMove, QPointF(grabbed + QPoint(20, -7)), QPointF(pointer),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &stale);

    EXPECT_EQ(window->pos(), start + QPoint(20, -7));
    EXPECT_EQ(bar->mapToGlobal(grabbed), pointer);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, bar->mapFromGlobal(pointer));
}

TEST_F(AboutWindow, pointerMovesWithoutAButton_doNothing)
{
    const QPoint start = window->pos();
    for (const char* name : {"Image3", "lbFormCaption"}) {
        auto* control = child<QWidget>(name);
        // Qt drops buttonless moves on controls that do not track the pointer; with tracking
        // on they arrive, and it is the window itself that must ignore them.
        control->setMouseTracking(true);
        // The real pointer crossing the bar...
        QTest::mouseMove(control, QPoint(2, 2));
        QTest::mouseMove(control, QPoint(control->width() - 2, control->height() - 2));
        // ...and a move sent to the control itself.
        QMouseEvent move(QEvent::MouseMove, QPointF(1, 1),
                         QPointF(control->mapToGlobal(QPoint(1, 1))), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(control, &move);
    }
    testkit::syncWithWindowSystem();
    EXPECT_EQ(window->pos(), start);
}

TEST_F(AboutWindow, escape_closesTheWindowAsItsCloseButtonDoes)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, testkit::kPatienceMs));
    QPointer<Tfoabout> guard(window);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    QApplication::processEvents();
    EXPECT_FALSE(guard.isNull());
}

// "Download last version" leads to the site's download page, which offers what suits the
// user's system, not to one installer file.
TEST(AboutLinks, download_leadsToTheDownloadPageOfTheSite)
{
    const QUrl site(QString::fromLatin1(tessaly::SiteAddress));
    const QUrl download(QString::fromLatin1(tessaly::DownloadAddress));
    EXPECT_EQ(download.scheme(), QStringLiteral("https"));
    EXPECT_EQ(download.host(), site.host());
    EXPECT_TRUE(download.path().endsWith(u'/')) << download.toString().toStdString();
    EXPECT_TRUE(download.path().contains(QLatin1String("download")))
        << download.toString().toStdString();
}

TEST_F(AboutWindow, closeButton_hidesTheWindowAndKeepsIt)
{
    auto* close = child<QToolButton>("sbClose");
    EXPECT_EQ(close->size(), QSize(20, 20));
    EXPECT_EQ(close->toolTip(), "Minimize");
    EXPECT_EQ(close->mapTo(window, QPoint(close->width(), 0)).x(), window->width());

    QPointer<Tfoabout> guard(window);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    QApplication::processEvents();
    EXPECT_FALSE(guard.isNull());
}

} // namespace

namespace {

using AboutWindows = windowtest::MainWindowTest;

QRect captionBar(const Tfoabout* about)
{
    return QRect(about->pos(), QSize(about->width(), about->Panel11->height()));
}

} // namespace

// Help > About while an about window is open: the new one stands aside, so that the bar of
// the open one (its caption and close button) stays in view. Closing one, under a window
// manager as well, leaves the others where they were, in front of the main window.
TEST_F(AboutWindows, aboutAgain_standsAsideAndClosingOneLeavesTheOthers)
{
    TfoMain* w = openWindow();
    const bool managedWindows = testkit::windowManagerRunning();
    QMenu* help = w->About1->associatedObjects().isEmpty()
                      ? nullptr
                      : qobject_cast<QMenu*>(w->About1->associatedObjects().first());
    ASSERT_NE(help, nullptr);
    std::vector<Tfoabout*> abouts;
    for (int i = 0; i < 3; ++i) {
        if (managedWindows) {
            // Through the menus with the pointer, as a user does it: the click on the main
            // window's menu bar makes the window manager raise the main window.
            const QRect title = w->menuBar()->actionGeometry(help->menuAction());
            ASSERT_TRUE(testkit::clickThroughServer(w->menuBar()->mapToGlobal(title.center())));
            ASSERT_TRUE(testkit::waitUntil([&] { return help->isVisible(); }));
            const QRect item = help->actionGeometry(w->About1);
            ASSERT_TRUE(testkit::clickThroughServer(help->mapToGlobal(item.center())));
            ASSERT_TRUE(testkit::waitUntil([&] {
                const auto found = w->findChildren<Tfoabout*>(Qt::FindDirectChildrenOnly);
                return found.size() == i + 1 && found.last()->windowOpacity() == 1.0;
            }));
        } else {
            w->About1->trigger();
        }
        abouts.push_back(windowtest::newest<Tfoabout>(w));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(abouts.back(), testkit::kPatienceMs));
    }
    for (std::size_t i = 0; i < abouts.size(); ++i) {
        for (std::size_t later = i + 1; later < abouts.size(); ++later) {
            EXPECT_FALSE(abouts[later]->geometry().contains(captionBar(abouts[i])))
                << "window " << later << " covers the bar of window " << i;
        }
        EXPECT_TRUE(w->screen()->availableGeometry().contains(abouts[i]->geometry()));
    }

    if (managedWindows) {
        for (Tfoabout* about : abouts) {
            ASSERT_TRUE(
                testkit::waitUntil([&] { return testkit::managed(testkit::xWindow(about)); }));
        }
    }
    windowtest::saveScreenshot(w->screen()->grabWindow(0), "about-windows");
    std::vector<QPoint> places;
    for (Tfoabout* about : abouts)
        places.push_back(about->pos());

    // The newest is closed with its close button, the middle one with Escape.
    for (int closing : {2, 1}) {
        SCOPED_TRACE(closing);
        Tfoabout* about = abouts[static_cast<std::size_t>(closing)];
        if (closing == 2) {
            const QPoint button = about->sbClose->mapToGlobal(about->sbClose->rect().center());
            if (managedWindows)
                ASSERT_TRUE(testkit::clickThroughServer(button));
            else
                QTest::mouseClick(about->sbClose, Qt::LeftButton);
            ASSERT_TRUE(testkit::waitUntil([&] { return !about->isVisible(); }));
        } else {
            about->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(about, testkit::kPatienceMs));
            QTest::keyClick(about, Qt::Key_Escape);
        }
        EXPECT_FALSE(about->isVisible());
        if (managedWindows) {
            ASSERT_TRUE(
                testkit::waitUntil([&] { return !testkit::managed(testkit::xWindow(about)); }));
        }
        testkit::syncWithWindowSystem();

        for (int open = 0; open < closing; ++open) {
            Tfoabout* other = abouts[static_cast<std::size_t>(open)];
            EXPECT_TRUE(other->isVisible());
            EXPECT_EQ(other->pos(), places[static_cast<std::size_t>(open)]);
            if (!managedWindows)
                continue;
            const std::vector<testkit::XWindow> stack = testkit::stackingOrder();
            const auto at = [&](const QWidget* window) {
                return std::find(stack.begin(), stack.end(), testkit::xWindow(window)) -
                       stack.begin();
            };
            EXPECT_GT(at(other), at(w))
                << "about window " << open << " fell behind the main window";
        }
    }
}
