// The order journal: rows written per second, and what one log_orders call costs the main loop.
//   build-bench/bench/bench_journal --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "order_logger.hpp"

namespace {

using namespace kesmarin;
using namespace kesmarin::tui;

std::vector<Order> batch(int first, int n) {
    std::vector<Order> out;
    for (int i = 0; i < n; ++i) {
        Order o;
        o.orderId = std::to_string(first + i);
        o.orderChainId = o.orderId;
        o.version = 1;
        o.instrument = "AAPL";
        o.side = "BUY";
        o.type = "LIMIT";
        o.status = "WORKING";
        o.quantity = 100;
        o.limitPrice = 187.25;
        o.issueTime = "2026-12-15T14:30:00.000Z";
        out.push_back(std::move(o));
    }
    return out;
}

std::filesystem::path fresh_db() {
    auto dir = std::filesystem::temp_directory_path() / fmt::format("kesmarin-bench-{}", ::getpid());
    std::filesystem::remove_all(dir);
    return dir / "orders.db";
}

// 100 000 order updates in events of 50, from the first queued event to the last row committed.
void BM_JournalRowsPerSecond(benchmark::State& st) {
    constexpr int kRows = 100'000, kPerEvent = 50;
    for (auto _ : st) {
        st.PauseTiming();
        const auto path = fresh_db();
        auto [tx, rx] = channel<LogEvent>();
        std::vector<std::vector<Order>> events;
        for (int i = 0; i < kRows; i += kPerEvent) events.push_back(batch(i, kPerEvent));
        OrderLogger logger(std::move(tx));
        st.ResumeTiming();

        std::thread writer([&path, rx = std::move(rx)]() mutable { logger_thread(path, std::move(rx)); });
        for (const auto& e : events) logger.log_orders("ACC-1", e);
        logger.shutdown();
        writer.join();

        st.PauseTiming();
        std::filesystem::remove_all(path.parent_path());
        st.ResumeTiming();
    }
    st.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_JournalRowsPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The main loop's side only: copying 50 orders onto the channel.
void BM_LogOrdersCall(benchmark::State& st) {
    auto [tx, rx] = channel<LogEvent>();
    OrderLogger logger(std::move(tx));
    const auto orders = batch(0, 50);
    std::size_t n = 0;
    for (auto _ : st) {
        logger.log_orders("ACC-1", orders);
        if (++n % 1024 == 0) {
            st.PauseTiming();
            while (rx.try_recv()) {}
            st.ResumeTiming();
        }
    }
}
BENCHMARK(BM_LogOrdersCall)->Unit(benchmark::kMicrosecond);

}  // namespace
