/*
 * Token bucket that allows a burst, then a steady rate, and returns with its mutex still locked so
 * the caller's turn lasts until it releases the lock.
 */
#include "tws/pacer.hpp"

#include <algorithm>
#include <thread>

namespace tws {

Pacer::Pacer(double per_second, double burst) : per_second_(per_second), burst_(burst), tokens_(burst) {}

std::unique_lock<std::mutex> Pacer::wait_turn() {
    std::unique_lock lock(mutex_);
    const auto now = Clock::now();
    tokens_ = std::min(burst_, tokens_ + std::chrono::duration<double>(now - filled_at_).count() * per_second_);
    filled_at_ = now;
    if (tokens_ < 1) {
        // With 0.25 tokens at 50 per second, this waits 0.75 / 50 = 15 ms.
        const std::chrono::duration<double> wait((1 - tokens_) / per_second_);
        std::this_thread::sleep_for(wait);
        tokens_ = 1;
        filled_at_ = Clock::now();
    }
    tokens_ -= 1;
    return lock;
}

}  // namespace tws
