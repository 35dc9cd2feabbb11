#pragma once
// Waiting for causes: for the condition a test needs (in the manner of QTRY_VERIFY), for
// the probe workers to be gone, or for one turn of the event loop; never for a fixed time.
// The time-out only bounds a failure. A machine busy with other test programs may take
// seconds for what is otherwise instant, so it is generous.

#include "probe/pingthread.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>

#include <functional>

namespace testkit {

inline constexpr int kPatienceMs = 30000;

// Runs the event loop until the condition holds; false if it did not within the time-out.
template <class Condition> bool waitUntil(Condition condition, int timeoutMs = kPatienceMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// One turn of the event loop: what was posted or has fallen due by now has run.
inline void turnEventLoop()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The window system has answered everything asked of it so far (moves, resizes, pointer
// warps), and its answers have been handled.
inline void syncWithWindowSystem()
{
    QGuiApplication::sync();
    turnEventLoop();
}

// Runs action once, from the event loop, as soon as condition holds (asked every few
// milliseconds), unless context goes first. For what a test does while a call that runs an
// event loop of its own (a ping console's run) has not returned yet.
inline void actWhen(QObject* context, std::function<bool()> condition, std::function<void()> action)
{
    auto* check = new QTimer(context);
    check->setInterval(5);
    QObject::connect(check, &QTimer::timeout, context,
                     [check, condition = std::move(condition), action = std::move(action)] {
                         if (!condition())
                             return;
                         check->stop();
                         check->deleteLater();
                         action();
                     });
    check->start();
}

// Every probe worker has published its result and ended; then one turn of the event loop,
// so that whatever their results set off on this thread has run as well. False if workers
// were still running at the time-out.
inline bool settle(int timeoutMs = kPatienceMs)
{
    const bool gone = waitUntil([] { return tessaly::runningWorkers() == 0; }, timeoutMs);
    turnEventLoop();
    return gone;
}

} // namespace testkit
