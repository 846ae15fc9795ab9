// The TWS reader thread's work: bytes to framed messages to decoded records.
//   build-bench/bench/bench_tws --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include "tws/codec.hpp"
#include "tws/versions.hpp"
#include "tws/wire.hpp"

namespace {

// An open order as TWS writes it at the top of the range, with no optional groups.
tws::Fields open_order(int id) {
    tws::Fields f = {"5", std::to_string(id), "265598", "AAPL", "STK", "", "0", "", "", "SMART", "USD", "AAPL", "NMS",
                     "BUY", "100", "LMT", "101.25", "", "DAY", "", "DU1234567", "", "0", "", "3", "5077", "0", "0", "0",
                     "", "", "", "", "", ""};
    const char* rest[] = {"", "", "", "", "", "0", "", "-1", "0", "", "", "", "", "", "", "0", "0", "0", "", "0",
                          "0", "0", "", "0", "0", "", "0", "", "", "0", "0", "", "", "", "", "", "0", "0", "0",
                          "", "", "", "", "0", "", "", "0", "0", "", "0", "0", "Submitted"};
    f.insert(f.end(), std::begin(rest), std::end(rest));
    for (int i = 0; i < 40; ++i) f.emplace_back();  // what follows the status
    return f;
}

void BM_DecodeOpenOrder(benchmark::State& state) {
    const tws::Fields f = open_order(1001);
    const auto probe = tws::decode(f, tws::kMaxServerVersion);
    if (!probe || std::get<tws::OpenOrder>(*probe).state.status != "Submitted") {
        state.SkipWithError("the sample open order does not decode");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(tws::decode(f, tws::kMaxServerVersion));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeOpenOrder);

// A burst of open orders and statuses as they arrive on the socket.
void BM_FrameAndDecodeBurst(benchmark::State& state) {
    std::string bytes;
    const int n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i) {
        bytes += tws::encode_message(open_order(1000 + i));
        bytes += tws::encode_message({"3", std::to_string(1000 + i), "Submitted", "0", "100", "0", "5077", "0", "0", "3", "", "0"});
    }
    // As the reader thread does it: 64 KiB reads, each drained before the next.
    constexpr std::size_t kRead = 64 * 1024;
    for (auto _ : state) {
        tws::FrameReader reader;
        for (std::size_t at = 0; at < bytes.size(); at += kRead) {
            (void)reader.feed(std::string_view(bytes).substr(at, kRead));
            while (auto f = reader.next()) benchmark::DoNotOptimize(tws::decode(*f, tws::kMaxServerVersion));
        }
    }
    state.SetItemsProcessed(state.iterations() * n * 2);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_FrameAndDecodeBurst)->Arg(1000);

}  // namespace
