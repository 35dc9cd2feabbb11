// placeholder until the wait window is built
#include "shell/uWait.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QWidget>

namespace {
// The one wait window, made at the first ShowWait and then kept; it stays null until that call.
QWidget* g_wait = nullptr;
}

QWidget* foWait()
{
    return g_wait;
}

void ShowWait()
{
    if (!g_wait) {
        g_wait = new QWidget(nullptr, Qt::FramelessWindowHint);
        g_wait->setObjectName("foWait");
        g_wait->setFixedSize(200, 150);
    }
    g_wait->show();
    // repaint paints the window at once instead of at the next pass of the event loop, so it shows
    // even when the caller blocks right after.
    g_wait->repaint();
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void HideWait()
{
    // Each ShowWait pushes one more wait cursor; popping until none is left lets one HideWait undo
    // any number of ShowWait calls.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    if (g_wait)
        g_wait->hide();
}

void WaitWithoutUserInput(const std::function<bool()>& finished)
{
    // Runs pending events other than keyboard and mouse input for up to 20 ms, then sleeps 5 ms,
    // checking finished before each pass.
    while (!finished()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        QThread::msleep(5);
    }
}
