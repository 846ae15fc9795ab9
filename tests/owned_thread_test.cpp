/*
 * Tests that waiting for a thread from start_thread is bounded, that an exception escaping its
 * body is reported on stderr, and that it may outlive its handle.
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
    // An exception leaving a std::thread's function would terminate the process, so it has to be
    // caught on the thread for this test to get as far as reading stderr.
    auto throwing = start_thread("thrower", [] { throw std::runtime_error("bad input"); });
    ASSERT_TRUE(throwing);
    EXPECT_TRUE(throwing->join_for(5s));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[thread] thrower: bad input\n");
}

// Dropped while running, a thread is left to end by itself; the process's end waits for it, a
// bounded time.
TEST(OwnedThread, ARunningThreadOutlivesItsHandleAndTheEndWaitsForIt) {
    // Declared outside the inner scope because the thread goes on using both after its handle is
    // destroyed.
    std::atomic<bool> release{false}, ended{false};
    {
        auto t = start_thread("detached", [&] {
            while (!release) std::this_thread::sleep_for(1ms);
            ended = true;
        });
        ASSERT_TRUE(t);
    }
    EXPECT_FALSE(wait_for_threads_let_go(20ms)) << "still running: the wait gives up";
    release = true;
    EXPECT_TRUE(wait_for_threads_let_go(5s));
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace kesmarin
