// The main loop's wake-up path: an event sent on another thread, to the loop awake with it in
// hand (poll on the Wakeup, clear, take everything queued); and what a send costs while the
// loop has not cleared the last wake-up yet.
//   build-bench/bench/bench_wakeup --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <poll.h>

#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "kesmarin/channel.hpp"

namespace {

using namespace kesmarin;
using Clock = std::chrono::steady_clock;

// Per iteration: the sender stamps an event once the receiver is (almost surely) asleep in poll;
// the time reported is stamp to wake-up with the event taken.
void BM_SendToWokenLoop(benchmark::State& st) {
    auto wakeup = Wakeup::create().value();
    auto [tx, rx] = channel<Clock::time_point>();
    rx.notify_to(wakeup);
    std::atomic<bool> stop{false};
    std::thread sender([&, tx = tx] {
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            (void)tx.send(Clock::now());
        }
    });
    for (auto _ : st) {
        pollfd p{wakeup->fd(), POLLIN, 0};
        (void)::poll(&p, 1, -1);
        wakeup->clear();
        auto batch = rx.try_recv_all();
        const auto woke = Clock::now();
        if (!batch) {
            st.SetIterationTime(0);
            continue;
        }
        st.SetIterationTime(std::chrono::duration<double>(woke - batch->back()).count());
    }
    stop = true;
    sender.join();
}
BENCHMARK(BM_SendToWokenLoop)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A send while a wake-up is already pending: the queue push and one atomic exchange, no write.
void BM_SendWhileAWakeupIsPending(benchmark::State& st) {
    auto wakeup = Wakeup::create().value();
    auto [tx, rx] = channel<int>();
    rx.notify_to(wakeup);
    int i = 0;
    for (auto _ : st) {
        (void)tx.send(++i);
        if ((i & 1023) == 0) (void)rx.try_recv_all();
    }
}
BENCHMARK(BM_SendWhileAWakeupIsPending);

}  // namespace
