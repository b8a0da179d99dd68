#include "CrossThreadWarnings.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// Every test executable runs with an application object, so that queued calls,
// timers and awaited tasks work as they do in the application.
int main(int argc, char** argv) {
    TestSupport::failOnCrossThreadWarnings();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
