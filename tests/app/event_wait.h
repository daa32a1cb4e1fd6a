#pragma once

// Runs the main thread's event loop until a condition holds, bounded by a
// generous deadline: for the tests whose events come from real players, real
// timers and real child processes.

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace morvane::apptest {

// True once `condition` holds, false when `limit` passed first. The loop
// checks the condition every couple of milliseconds of its own running (a
// timer of the loop, no sleep), so that every event in between is delivered.
inline bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(2);
    deadline.start(limit);
    loop.exec();
    return condition();
}

} // namespace morvane::apptest
