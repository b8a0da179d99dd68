#include "platform/OpenFileLimit.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace {

// A desktop session starts the application with a soft limit of 1,024 under a higher hard
// limit; the raise takes it to the hard one (each test runs in a process of its own).
TEST(OpenFileLimitTest, RaisesTheSoftLimitToTheHardOne) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 1024)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    const rlim_t hard = limit.rlim_max == RLIM_INFINITY ? 4096 : limit.rlim_max;
    const rlimit desktop{1024, hard};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &desktop), 0);
    ASSERT_EQ(OpenFileLimit::current().value(), (OpenFileLimit::Limits{1024, hard}));

    const auto raised = OpenFileLimit::raiseSoftToHard();
    ASSERT_TRUE(raised) << raised.error().toStdString();
    EXPECT_EQ(raised.value(), (OpenFileLimit::Limits{hard, hard}));
    EXPECT_EQ(OpenFileLimit::current().value(), raised.value());
    // Already at the hard limit: nothing changes.
    EXPECT_EQ(OpenFileLimit::raiseSoftToHard().value(), raised.value());
}

}  // namespace
