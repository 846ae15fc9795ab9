#pragma once

// TWS disconnects a client that sends more than 50 messages a second. Every request of a client
// passes one pacer, so no burst of key presses, quote changes or refreshes can exceed it.

#include <chrono>
#include <mutex>

namespace tws {

// A token bucket: a few messages go at once, then one per 1/`per_second`. Any second then holds
// at most `burst` + `per_second` messages, kept under TWS's 50 with room for the clocks' jitter.
class Pacer {
public:
    explicit Pacer(double per_second = 35, double burst = 5);

    // Waits until the next message may go and counts it. The returned lock keeps the next sender
    // waiting until this one's message is out, so the wire sees the paced order.
    std::unique_lock<std::mutex> wait_turn();

private:
    using Clock = std::chrono::steady_clock;

    std::mutex mutex_;
    const double per_second_;
    const double burst_;
    double tokens_;
    Clock::time_point filled_at_ = Clock::now();
};

}  // namespace tws
