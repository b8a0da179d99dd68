// A wait for a signal ends on the thread that waits, whichever thread emits.
#include "platform/core/SignalOrTimeout.h"

#include "TestSupport.h"

#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

struct WaitEnd {
    bool signalled = false;
    QThread* resumedOn = nullptr;
};

QCoro::Task<WaitEnd> waitForTimeout(QTimer* timer, std::chrono::milliseconds limit) {
    const bool signalled = co_await SignalOrTimeout(timer, &QTimer::timeout, limit);
    co_return WaitEnd{signalled, QThread::currentThread()};
}

TEST(SignalOrTimeoutTest, ASignalEmittedOnAnotherThreadEndsTheWaitOnTheWaitingThread) {
    QThread worker;
    worker.start();
    // A timer of the worker: its timeout is emitted there, as a process watched on a worker
    // reports its end there.
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->moveToThread(&worker);
    QObject::connect(&worker, &QThread::finished, timer, &QObject::deleteLater);

    auto wait = waitForTimeout(timer, std::chrono::seconds(30));
    QMetaObject::invokeMethod(timer, [timer] { timer->start(0); });
    const WaitEnd end = await(std::move(wait));
    EXPECT_TRUE(end.signalled);
    EXPECT_EQ(end.resumedOn, QThread::currentThread());
    // The wait's own timer is stopped and let go of here: nothing fires later.
    TestSupport::spin(50);

    worker.quit();
    worker.wait();
}

TEST(SignalOrTimeoutTest, WithoutTheSignalTheWaitEndsAtItsLimit) {
    QTimer never;
    const WaitEnd end = await(waitForTimeout(&never, std::chrono::milliseconds(20)));
    EXPECT_FALSE(end.signalled);
    EXPECT_EQ(end.resumedOn, QThread::currentThread());
}

}  // namespace
