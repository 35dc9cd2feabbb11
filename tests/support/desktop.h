#pragma once
// The desktop the GUI tests run on, as the window manager sees it (X11, EWMH): whether a
// window manager runs, which window it has made active, the stacking order of the windows
// it manages, a window's states; real key presses typed through the X server (xdotool), so
// that they go wherever the keyboard focus is, as a user's would; and another application
// (the key sink) that the user types into.
//
// Behaviour that only shows with a window manager (focus, activation, stacking) is tested
// under one; without one, such tests skip with TESSALY_REQUIRE_WINDOW_MANAGER().

#include <QMargins>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace testkit {

using XWindow = std::uint32_t;

// A window manager that follows EWMH runs on the display.
bool windowManagerRunning();
// The window the window manager calls active (_NET_ACTIVE_WINDOW), or 0.
XWindow activeWindow();
// The windows the window manager manages, bottom first (_NET_CLIENT_LIST_STACKING).
std::vector<XWindow> stackingOrder();
// The window manager has taken the window on (it has set its WM_STATE).
bool managed(XWindow window);
// Whether the window is a child of the root window again: a window manager that let go of
// a window gives it back to the root after it has withdrawn it. A window mapped again
// before that is mapped inside the manager's own frame, which nobody shows.
bool backOnTheRoot(XWindow window);
// The names of the window's _NET_WM_STATE atoms ("_NET_WM_STATE_SKIP_TASKBAR", ...).
QStringList windowStates(XWindow window);
// The borders the window manager has put around the window (_NET_FRAME_EXTENTS), or
// nothing before it has.
std::optional<QMargins> frameExtents(XWindow window);
// The window's title as the window manager reads it (_NET_WM_NAME).
// Where the window's top left corner is on the screen, as the X server has it (not the
// program's own idea of its geometry, which follows the window manager's notices).
std::optional<QPoint> placeOnTheScreen(XWindow window);
QString windowName(XWindow window);
// The X window of a shown top-level widget.
XWindow xWindow(const QWidget* window);

// Types the text through the X server into whatever has the keyboard focus, one key after
// the other, and returns once every key has been sent (the event loop runs meanwhile).
// False if xdotool could not run.
bool typeThroughServer(const QString& text);
// Presses and releases one key by its X name ("Down", "Escape", "Return").
bool pressThroughServer(const QString& keyName);
// Moves the pointer to the point on the screen and clicks the left button there.
bool clickThroughServer(const QPoint& global);

// Another application: xev in a window titled "key sink", which keeps every character typed
// into it. It is an X client of the plainest kind: it tells the window manager nothing about
// when its user last typed, so nothing holds a window manager back from taking the focus
// away from it.
class KeySink
{
public:
    KeySink() = default;
    ~KeySink();
    KeySink(const KeySink&) = delete;
    KeySink& operator=(const KeySink&) = delete;

    // Its window has been mapped and made active by the window manager.
    bool startedAndActive();
    // Its window, once started.
    XWindow window() const { return m_window; }
    // Everything typed into it so far.
    QString received();

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
    XWindow m_window = 0;
};

} // namespace testkit

// Skips the test that runs it when no window manager runs on the display.
#define TESSALY_REQUIRE_WINDOW_MANAGER()                                                           \
    do {                                                                                           \
        if (!::testkit::windowManagerRunning())                                                    \
            GTEST_SKIP() << "shows only under a window manager: start one (openbox) on the "       \
                            "display first";                                                       \
    } while (false)
