// The wire part of a hotkey order: the pre-check and the order, two HTTPS requests to the DXtrade
// simulator, verified against the system CA bundle plus a test CA, on the session's kept-alive
// connections and on fresh ones (a TCP connect, the CA bundle loaded and a TLS handshake each).
// The key-to-call part before it is bench_order_path's. The guarded pair carries an order's
// limits (deadline, stop, sent at most once): what they cost on the kept-alive path.
//   build-bench/bench/bench_wire --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include <benchmark/benchmark.h>

#include "kesmarin/dxtrade/http.hpp"
#include "support/dxtrade_sim.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kesmarin;

struct HttpsSim {
    HttpsSim() {
        const auto ca = testing::make_test_ca(dir.path());
        const auto bundle = dir / "bundle.pem";
        std::ofstream out(bundle);
        out << std::ifstream("/etc/ssl/certs/ca-certificates.crt").rdbuf() << std::ifstream(ca.ca_cert).rdbuf();
        out.close();
        ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
        sim.emplace(testing::demo_scenario(), dir.path(), ca);
    }
    testing::TempDir dir;
    std::optional<testing::DxTradeSim> sim;
};

HttpsSim& https_sim() {
    static HttpsSim s;
    return s;
}

// `guarded`: each request with what an order's carry: the pre-check's deadline and stop, the
// order's at-most-once, deadline, stop and short answer timeout (a pre-request callback and a
// progress callback more per request).
void pre_check_and_order(benchmark::State& state, bool keep_alive, bool guarded = false) {
    auto& s = https_sim();
    dxtrade::HttpAgent agent;
    agent.set_keep_alive(keep_alive);
    const std::string url = s.sim->base_url() + "/";
    if (!agent.request("GET", url, {})) {
        state.SkipWithError("the simulator does not answer over HTTPS");
        return;
    }
    const std::atomic<bool> stop{false};
    for (auto _ : state) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (int i = 0; i < 2; ++i) {
            dxtrade::RequestLimits limits;
            if (guarded) limits = {deadline, std::chrono::milliseconds(i == 0 ? 1000 : 5000), &stop, i == 1};
            auto r = agent.request("GET", url, {}, std::nullopt, limits);
            if (!r) state.SkipWithError(r.error().to_string().c_str());
            benchmark::DoNotOptimize(r);
        }
    }
}

void BM_PreCheckAndOrderKeptAlive(benchmark::State& state) { pre_check_and_order(state, true); }
void BM_PreCheckAndOrderFreshConnections(benchmark::State& state) { pre_check_and_order(state, false); }
void BM_PreCheckAndOrderKeptAliveGuarded(benchmark::State& state) { pre_check_and_order(state, true, true); }

BENCHMARK(BM_PreCheckAndOrderKeptAlive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreCheckAndOrderFreshConnections)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreCheckAndOrderKeptAliveGuarded)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
