/*
 * Reads window-manager state straight off the X server, using the xcb connection that the running
 * Qt application already holds. Each query sends one request, takes its reply, frees it, and gives
 * an empty, zero or absent answer when there is no X11 connection or no reply. Key presses and
 * clicks are handed to an xdotool process, and waitUntil keeps the event loop running until it
 * ends. KeySink starts xev, takes its window id from xev's output, and gets that window made
 * active. It keeps appending xev's output, so received() can decode every key typed so far.
 */
#include "support/desktop.h"

#include "support/wait.h"
#include "support/xatom.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace testkit {

namespace {

xcb_connection_t* connection()
{
    // This is null when there is no QGuiApplication or when the platform gives no X11 interface,
    // and every function below then returns its empty answer.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t root(xcb_connection_t* c)
{
    // Only the first screen's root is used.
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

QString atomName(xcb_connection_t* c, xcb_atom_t value)
{
    // The reply comes back allocated by xcb and must be released with std::free; on an error it is
    // null and the name is empty.
    xcb_get_atom_name_reply_t* reply =
        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, value), nullptr);
    if (!reply)
        return {};
    const QString name =
        QString::fromLatin1(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    std::free(reply);
    return name;
}

// The 32-bit values of a property, or nothing when the window does not have it.
std::vector<std::uint32_t> property32(XWindow window, const char* name, xcb_atom_t type)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return {};
    // The length asked for is 1024 32-bit units, so at most 4096 bytes are read. The value length
    // is in bytes, so dividing by 4 gives the count: one window id is 4 bytes, which makes one
    // value.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom(c, name), type, 0, 1024), nullptr);
    std::vector<std::uint32_t> values;
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

bool runXdotool(const QStringList& arguments)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    // This fails at once when xdotool cannot be started, for instance when it is not installed.
    if (!xdotool.waitForStarted(kPatienceMs))
        return false;
    // The event loop goes on meanwhile: the program under test keeps working while the keys
    // arrive.
    if (!waitUntil([&] { return xdotool.state() == QProcess::NotRunning; }))
        return false;
    return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

} // namespace

bool windowManagerRunning()
{
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    const std::vector<std::uint32_t> check =
        property32(root(c), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    // The window manager's own window points at itself while the manager lives.
    return !check.empty() && property32(check[0], "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW) ==
                                 std::vector<std::uint32_t>{check[0]};
}

XWindow activeWindow()
{
    xcb_connection_t* c = connection();
    if (!c)
        return 0;
    const std::vector<std::uint32_t> active =
        property32(root(c), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    return active.empty() ? 0 : active[0];
}

std::vector<XWindow> stackingOrder()
{
    xcb_connection_t* c = connection();
    if (!c)
        return {};
    return property32(root(c), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
}

bool managed(XWindow window)
{
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    // Normal or iconic; a withdrawn window has the state 0, or none at all.
    const std::vector<std::uint32_t> state = property32(window, "WM_STATE", atom(c, "WM_STATE"));
    return !state.empty() && state[0] != 0;
}

bool backOnTheRoot(XWindow window)
{
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    // A null reply, as for a window that no longer exists, counts as not on the root.
    const bool onRoot = tree && tree->parent == root(c);
    std::free(tree);
    return onRoot;
}

QStringList windowStates(XWindow window)
{
    QStringList names;
    xcb_connection_t* c = connection();
    if (!c)
        return names;
    for (std::uint32_t state : property32(window, "_NET_WM_STATE", XCB_ATOM_ATOM))
        names.append(atomName(c, state));
    return names;
}

std::optional<QMargins> frameExtents(XWindow window)
{
    // left, right, top, bottom
    const std::vector<std::uint32_t> extents =
        property32(window, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
    if (extents.size() != 4)
        return std::nullopt;
    // The property lists left, right, top, bottom, while QMargins takes left, top, right, bottom,
    // hence the indices 0, 2, 1, 3.
    return QMargins(static_cast<int>(extents[0]), static_cast<int>(extents[2]),
                    static_cast<int>(extents[1]), static_cast<int>(extents[3]));
}

std::optional<QPoint> placeOnTheScreen(XWindow window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return std::nullopt;
    // This translates the window's own origin (0,0) into root coordinates, which gives its place
    // on the screen.
    xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, root(c), 0, 0), nullptr);
    if (!reply)
        return std::nullopt;
    const QPoint place(reply->dst_x, reply->dst_y);
    std::free(reply);
    return place;
}

QString windowName(XWindow window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return {};
    // Only a name of type UTF8_STRING is read; a title stored under another type gives an empty
    // string.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 0, 1024),
        nullptr);
    QString name;
    if (reply)
        name = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                 xcb_get_property_value_length(reply));
    std::free(reply);
    return name;
}

XWindow xWindow(const QWidget* window)
{
    return window ? static_cast<XWindow>(window->winId()) : 0;
}

bool typeThroughServer(const QString& text)
{
    // Keys are sent 15 ms apart.
    return runXdotool(
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text});
}

bool pressThroughServer(const QString& keyName)
{
    return runXdotool({QStringLiteral("key"), keyName});
}

bool clickThroughServer(const QPoint& global)
{
    return runXdotool({QStringLiteral("mousemove"), QString::number(global.x()),
                       QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1")});
}

KeySink::~KeySink()
{
    if (m_process) {
        // Killing before waiting means the wait is bounded by kPatienceMs rather than by xev
        // ending by itself.
        m_process->kill();
        m_process->waitForFinished(kPatienceMs);
    }
}

bool KeySink::startedAndActive()
{
    m_process = std::make_unique<QProcess>();
    m_process->start(QStringLiteral("xev"),
                     {QStringLiteral("-event"), QStringLiteral("keyboard"), QStringLiteral("-name"),
                      QStringLiteral("key sink"), QStringLiteral("-geometry"),
                      QStringLiteral("360x160+40+40")});
    // Its first line names its window: "Outer window is 0x..., inner window is 0x...".
    static const QRegularExpression outer(QStringLiteral("Outer window is (0x[0-9a-fA-F]+)"));
    QRegularExpressionMatch match;
    // Each poll appends new output, so m_output keeps everything xev has printed for received().
    // The loop also stops if xev exits; the second check tells that exit apart from a match.
    if (!waitUntil([&] {
            m_output += m_process->readAllStandardOutput();
            match = outer.match(QString::fromLatin1(m_output));
            return match.hasMatch() || m_process->state() == QProcess::NotRunning;
        }) ||
        !match.hasMatch())
        return false;
    m_window = match.captured(1).toUInt(nullptr, 16);
    // A window manager makes a new window active by itself; one that has not yet is asked.
    if (!waitUntil([&] { return activeWindow() == m_window; }, kPatienceMs / 3))
        runXdotool({QStringLiteral("windowactivate"), QString::number(m_window)});
    return waitUntil([&] { return activeWindow() == m_window; });
}

QString KeySink::received()
{
    if (m_process)
        m_output += m_process->readAllStandardOutput();
    // xev prints one block per event; a key press's block gives the bytes of its character:
    //   XLookupString gives 1 bytes: (61) "a"
    static const QRegularExpression bytes(
        QStringLiteral("XLookupString gives \\d+ bytes: \\(([0-9a-fA-F ]*)\\)"));
    QByteArray typed;
    // Blocks are separated by blank lines, and only KeyPress blocks count, so a key's release does
    // not add its character a second time.
    for (const QString& block : QString::fromLatin1(m_output).split(QStringLiteral("\n\n"))) {
        if (!block.trimmed().startsWith(QLatin1String("KeyPress event")))
            continue;
        const QRegularExpressionMatch match = bytes.match(block);
        if (!match.hasMatch())
            continue;
        // The hex bytes are joined before decoding, so a character sent as several UTF-8 bytes,
        // such as "(c3 a9)", decodes as one character.
        for (const QString& hex : match.captured(1).split(u' ', Qt::SkipEmptyParts))
            typed += static_cast<char>(hex.toUInt(nullptr, 16));
    }
    return QString::fromUtf8(typed);
}

} // namespace testkit
