#include "widgets/uWait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QRadialGradient>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// foWait: a borderless white window exactly the size of its animation, a blue panel
// asking the user to wait, with a light running along five dots.
class TfoWait : public QWidget
{
public:
    static constexpr int kWidth = 200;
    static constexpr int kHeight = 150;
    static constexpr int kFrames = 7;
    static constexpr int kFrameMs = 100;

    // It comes up at every scan, also during an automatic one while the user types into
    // another application or has a menu of the main window open: it takes neither the keys
    // nor the menu away. A window that never takes the keyboard keeps the keys where they
    // were typed; a tool window is one whose showing leaves open menus open. It stands for
    // the main window, and is stacked with it (see ShowWait), never above another
    // application that the user has brought forward.
    TfoWait() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
    {
        setObjectName(QStringLiteral("foWait"));
        setWindowTitle(QStringLiteral("Please wait"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFixedSize(kWidth, kHeight);
        setAutoFillBackground(true);
        QPalette white = palette();
        white.setColor(QPalette::Window, Qt::white);
        setPalette(white);
        // It belongs to whatever runs; on its own it never keeps the program alive.
        setAttribute(Qt::WA_QuitOnClose, false);

        m_animation.setObjectName(QStringLiteral("animation"));
        m_animation.setTimerType(Qt::PreciseTimer);
        m_animation.setInterval(kFrameMs);
        QObject::connect(&m_animation, &QTimer::timeout, this, [this] {
            m_frame = (m_frame + 1) % kFrames;
            update();
        });
    }

    void centreOnScreen()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        QRect place(QPoint(0, 0), size());
        place.moveCenter(screen->geometry().center());
        move(place.topLeft());
    }

protected:
    void showEvent(QShowEvent*) override
    {
        m_frame = 0;
        m_animation.start();
    }
    void hideEvent(QHideEvent*) override { m_animation.stop(); }

    // Nothing the user types means anything here, Escape included.
    void keyPressEvent(QKeyEvent* event) override { event->accept(); }
    void keyReleaseEvent(QKeyEvent* event) override { event->accept(); }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), Qt::white);

        const QRectF panel(6, 6, kWidth - 12, kHeight - 12);
        QLinearGradient blue(panel.topLeft(), panel.bottomLeft());
        blue.setColorAt(0, QColor(52, 104, 204));
        blue.setColorAt(1, QColor(22, 58, 146));
        p.setPen(QPen(QColor(16, 44, 112), 1.5));
        p.setBrush(blue);
        p.drawRoundedRect(panel, 12, 12);

        QFont font(QStringLiteral("DejaVu Sans"));
        font.setBold(true);
        font.setPixelSize(22);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(panel.left(), 30, panel.width(), 44), Qt::AlignCenter,
                   QStringLiteral("Please wait"));

        // Frame 0 and 6: all dots plain; frames 1 to 5: dot n lit, the one before dimming.
        constexpr int kDots = 5;
        constexpr qreal kSpacing = 26;
        const qreal y = 102;
        const qreal x0 = kWidth / 2.0 - kSpacing * (kDots - 1) / 2.0;
        for (int dot = 1; dot <= kDots; ++dot) {
            const QPointF centre(x0 + (dot - 1) * kSpacing, y);
            QColor colour(110, 150, 225);
            if (m_frame >= 1 && m_frame <= kDots && dot == m_frame) {
                QRadialGradient glow(centre, 13);
                glow.setColorAt(0, QColor(255, 236, 140, 200));
                glow.setColorAt(1, QColor(255, 236, 140, 0));
                p.setPen(Qt::NoPen);
                p.setBrush(glow);
                p.drawEllipse(centre, 13, 13);
                colour = QColor(255, 224, 90);
            } else if (m_frame >= 2 && m_frame <= kDots && dot == m_frame - 1) {
                colour = QColor(200, 190, 150);
            }
            p.setPen(QPen(QColor(14, 38, 100), 1));
            p.setBrush(colour);
            p.drawEllipse(centre, 6, 6);
        }
    }

private:
    QTimer m_animation{this};
    int m_frame = 0;
};

// What the window manager is told about the window before it is shown. A passing indicator
// is no task of its own: task bars and pagers leave it out. The window manager forgets that
// whenever the window is hidden, so it is told before every show; Qt keeps what it finds
// there when it maps the window.
//
// To the window manager it is a dialog, although Qt knows it as a tool window (whose showing
// leaves open menus open): a window manager (openbox) puts a new window that it would never
// focus on top of every other, and a tool window left out of task bars is one of those. A
// dialog of the main window is placed right above that window instead, and kept under an
// application that the user works in by the window manager's focus-stealing prevention.
void describeToWindowManager(QWidget* window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    const auto atom = [connection](const char* name) -> xcb_atom_t {
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    };
    const auto xWindow = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t states[] = {atom("_NET_WM_STATE_SKIP_TASKBAR"),
                                 atom("_NET_WM_STATE_SKIP_PAGER")};
    const xcb_atom_t stateProperty = atom("_NET_WM_STATE");
    if (stateProperty != XCB_ATOM_NONE && states[0] != XCB_ATOM_NONE && states[1] != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xWindow, stateProperty,
                            XCB_ATOM_ATOM, 32, 2, states);
    const xcb_atom_t dialog = atom("_NET_WM_WINDOW_TYPE_DIALOG");
    const xcb_atom_t typeProperty = atom("_NET_WM_WINDOW_TYPE");
    if (typeProperty != XCB_ATOM_NONE && dialog != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xWindow, typeProperty,
                            XCB_ATOM_ATOM, 32, 1, &dialog);
    xcb_flush(connection);
}

QPointer<TfoWait> g_wait;
// Busy cursors pushed by ShowWait and not yet taken down.
int g_cursorsPushed = 0;

// The shown main window that the wait window stands for, if there is one.
QWidget* mainWindow()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QLatin1String("foMain") && window->isVisible())
            return window;
    return nullptr;
}

} // namespace

QWidget* foWait()
{
    return g_wait.data();
}

void ShowWait()
{
    if (!g_wait) {
        g_wait = new TfoWait;
        g_wait->centreOnScreen();
    }
    if (!g_wait->isVisible()) {
        // It belongs with the main window: transient for it (WM_TRANSIENT_FOR), so that the
        // window manager stacks it right above that window. It says when it was shown: a
        // showing timed 0 ("show without activating") is one more that a window manager
        // puts on top of every other. It still never takes the focus, as it takes no input
        // (WindowDoesNotAcceptFocus); and it is never raised, which would lift it above an
        // application that the user works in.
        QWidget* main = mainWindow();
        g_wait->winId();
        QWindow* handle = g_wait->windowHandle();
        handle->setTransientParent(main ? main->windowHandle() : nullptr);
        handle->setProperty("_q_showWithoutActivating", false);
        describeToWindowManager(g_wait);
    }
    g_wait->show();
    // Drawn now, before the caller keeps the user-interface thread busy.
    g_wait->repaint();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++g_cursorsPushed;
}

void HideWait()
{
    for (; g_cursorsPushed > 0; --g_cursorsPushed)
        QApplication::restoreOverrideCursor();
    if (g_wait)
        g_wait->hide();
}

void WaitWithoutUserInput(const std::function<bool()>& finished)
{
    // Timers (the wait animation among them) and window updates go on; clicks and keys
    // wait in the queue until the loop ends, so no user command runs in between.
    while (!finished()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        QThread::msleep(5);
    }
}
