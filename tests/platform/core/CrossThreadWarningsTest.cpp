// A test fails when Qt says that an object was used from a thread other than its own, or when a
// published property is changed on another thread than its object's.
#include "CrossThreadWarnings.h"
#include "TestSupport.h"

#include <QObject>
#include <QThread>
#include <QTimer>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

QTimer* g_guiTimer = nullptr;

TEST(CrossThreadWarningsTest, ATimerStoppedFromAnotherThreadFailsTheTest) {
    QTimer timer;
    timer.start(60000);
    g_guiTimer = &timer;
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(std::thread([] { g_guiTimer->stop(); }).join(),
                                           "Timers cannot be stopped from another thread");
    g_guiTimer = nullptr;
}

QObject* g_published = nullptr;

// A published property (one with a change signal) set on another thread than its object's: Qt
// says nothing, the check fails the test. The same change on the object's own thread passes.
TEST(CrossThreadWarningsTest, APublishedPropertyChangedOnAnotherThreadFailsTheTest) {
    QObject published;
    g_published = &published;
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        std::thread([] { g_published->setObjectName(QStringLiteral("changed on a worker")); }).join(),
        "the published property QObject::objectName was changed on another thread");
    g_published = nullptr;

    QThread worker;
    worker.start();
    auto* own = new QObject;
    own->moveToThread(&worker);
    QObject::connect(&worker, &QThread::finished, own, &QObject::deleteLater);
    bool changed = false;
    QMetaObject::invokeMethod(
        own, [own, &changed] { own->setObjectName(QStringLiteral("changed on its thread")), changed = true; },
        Qt::BlockingQueuedConnection);
    EXPECT_TRUE(changed);
    worker.quit();
    worker.wait();
}

TEST(CrossThreadWarningsTest, OnlyQtsThreadAffinityWarningsCount) {
    EXPECT_TRUE(TestSupport::isCrossThreadWarning(
        QStringLiteral("QObject::killTimer: Timers cannot be stopped from another thread")));
    EXPECT_TRUE(TestSupport::isCrossThreadWarning(
        QStringLiteral("QBasicTimer::start: QBasicTimer can only be used with threads started with QThread")));
    EXPECT_TRUE(TestSupport::isCrossThreadWarning(
        QStringLiteral("QObject: Cannot create children for a parent that is in a different thread.")));
    EXPECT_FALSE(TestSupport::isCrossThreadWarning(QStringLiteral("QNetworkReply: connection refused")));
}

}  // namespace
