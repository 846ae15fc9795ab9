/*
 * Checks the handle of a started thread: waiting on it is bounded, an exception leaving the body
 * is reported on stderr under the thread's name, and dropping the handle lets the body run on.
 */
#include <atomic>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kesmarin/owned_thread.hpp"

namespace kesmarin {
namespace {

using namespace std::chrono_literals;

TEST(OwnedThread, AShutdownWaitsABoundedTimeAndAnEscapedExceptionIsReported) {
    std::atomic<bool> release{false};
    auto slow = start_thread("slow", [&] {
        while (!release) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(slow);
    EXPECT_FALSE(slow->join_for(20ms)) << "still running: the wait gives up";
    EXPECT_FALSE(slow->finished());
    release = true;
    EXPECT_TRUE(slow->join_for(5s));
    EXPECT_TRUE(slow->finished());

    ::testing::internal::CaptureStderr();
    auto throwing = start_thread("thrower", [] { throw std::runtime_error("bad input"); });
    ASSERT_TRUE(throwing);
    EXPECT_TRUE(throwing->join_for(5s));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[thread] thrower: bad input\n");
}

TEST(OwnedThread, ARunningThreadOutlivesItsHandle) {
    std::atomic<bool> release{false}, ended{false};
    {
        auto t = start_thread("detached", [&] {
            while (!release) std::this_thread::sleep_for(1ms);
            ended = true;
        });
        ASSERT_TRUE(t);
    }  // dropped while running: left to end by itself, not waited on
    release = true;
    // The thread uses both flags by reference, so the test stays for up to 5,000 pauses of 1 ms
    // until `ended` is set, before those locals go away.
    for (int i = 0; i < 5000 && !ended; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace kesmarin
