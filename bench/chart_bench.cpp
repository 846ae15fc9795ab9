// The chart: one frame of a whole day of one-minute bars at 200×60, and folding one print.
//   build-bench/bench/bench_chart --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <cmath>

#include <benchmark/benchmark.h>

#include "screen/chart.hpp"

namespace {

using namespace kesmarin;
using namespace kesmarin::tui;

constexpr std::int64_t kFourAm = 1714550400000;  // 2024-05-01 08:00 UTC: the day from pre-market on

// 04:00 to 20:00 New York: 960 one-minute bars, three prints each.
CandleSeries day() {
    CandleSeries s;
    for (int i = 0; i < 960; ++i) {
        for (int k = 0; k < 3; ++k) {
            s.fold(kFourAm + i * CandleSeries::kMinute + k * 20'000, 180.0 + 3 * std::sin(i / 40.0) + 0.05 * k, 100 + i % 300);
        }
    }
    return s;
}

void BM_ChartFrame200x60(benchmark::State& state) {
    const CandleSeries series = day();
    term::Buffer buf({0, 0, 200, 60});
    for (auto _ : state) {
        ChartData d;
        d.bars = series.bars(1);
        d.last = d.bars.back().close;
        d.fills = {{kFourAm + 600 * CandleSeries::kMinute, 181.0, Side::Buy}};
        d.levels = {{180.5, Side::Sell}};
        buf.reset(buf.area());
        draw_chart(d, buf.area(), buf);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_ChartFrame200x60)->Unit(benchmark::kMicrosecond);

// A print of the newest minute, the common case as the day goes on.
void BM_FoldPrint(benchmark::State& state) {
    CandleSeries s = day();
    std::int64_t t = kFourAm + 960 * CandleSeries::kMinute;
    double price = 180.0;
    for (auto _ : state) {
        s.fold(t, price, 100);
        t += 50;  // a new minute every 1200 prints
        price = price > 181.0 ? 180.0 : price + 0.01;
    }
    benchmark::DoNotOptimize(s);
}
BENCHMARK(BM_FoldPrint);

}  // namespace
