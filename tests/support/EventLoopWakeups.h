#pragma once
// Counting the event loop's wake-ups, to show that a quiet link costs no CPU.

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

// Event-loop wake-ups while the loop runs for `ms`: a handful when idle,
// thousands when something keeps a notifier firing.
inline int WakeupsDuring(int ms)
{
    int n = 0;
    const auto c = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                                    [&n] { ++n; });
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(c);
    return n;
}
