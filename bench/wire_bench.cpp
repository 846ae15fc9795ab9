// The wire part of a hotkey order: the pre-check and the order, two HTTPS requests to the DXtrade
// simulator through the connector of a logged-in session, verified against the system CA
// bundle plus a test CA; beside it, two bare requests on kept-alive and on fresh connections.
// The key-to-call part before it is bench_order_path's.
//   build-bench/bench/bench_wire --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <keyutils.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "kesmarin/credentials.hpp"
#include "kesmarin/dxtrade/dxtrade.hpp"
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
        nlohmann::json scenario = testing::demo_scenario();
        scenario["maxOrders"] = 20;  // every order costs the simulator the same, however many came before
        sim.emplace(scenario, dir.path(), ca);
    }
    testing::TempDir dir;
    std::optional<testing::DxTradeSim> sim;
};

HttpsSim& https_sim() {
    static HttpsSim s;
    return s;
}

// A logged-in session on the simulator through the connector, its credentials in a session
// keyring of this process's own; the account the simulator names first.
struct Session {
    Session() {
        if (keyctl_join_session_keyring(nullptr) < 0) {
            error = "cannot create an isolated session keyring";
            return;
        }
        ::setenv("KESMARIN_KEYRING", "session", 1);
        auto& s = https_sim();
        if (!save_credentials(testing::kSimUser, testing::kSimPassword)) {
            error = "cannot store the simulator's credentials";
            return;
        }
        Config config;
        config.broker.base_url = s.sim->base_url();
        auto connected = dxtrade::connect(config, testing::fast_timings());
        if (!connected) {
            error = connected.error().to_string();
            return;
        }
        session = std::move(*connected);
        if (session->state.current_account) account = session->state.current_account->id;
    }
    std::optional<BrokerSession> session;
    std::string account;
    std::string error;
};

// The order lines the connector writes for each order go where the program's would (not
// onto the benchmark's report).
class QuietDiagnostics {
public:
    QuietDiagnostics() : saved_(::dup(STDERR_FILENO)) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~QuietDiagnostics() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietDiagnostics(const QuietDiagnostics&) = delete;
    QuietDiagnostics& operator=(const QuietDiagnostics&) = delete;

private:
    int saved_;
};

// A hotkey's order on the wire, as the connector sends it: the pre-check and the order (the
// real requests, bodies, session headers and an order's limits) on the session's kept-alive
// connections, up to the order's id in the answer. A limit far under the market, so it rests.
void BM_PreCheckAndOrderKeptAlive(benchmark::State& state) {
    static Session s;
    if (!s.session) return state.SkipWithError(s.error.c_str());
    OrderRequest order;
    order.account = s.account;
    order.symbol = "MSFT";
    order.side = Side::Buy;
    order.type = OrderType::Limit;
    order.quantity = 1;
    order.limit_price = 1.00;
    const QuietDiagnostics quiet;
    for (auto _ : state) {
        order.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        order.client_ref = s.session->handle->client_reference();
        auto id = s.session->handle->place_order(order);
        if (!id) {
            state.SkipWithError(id.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_PreCheckAndOrderKeptAlive)->Unit(benchmark::kMillisecond)->UseRealTime();

// Beside it, what the two requests cost as bare requests (GET /, no body, no session): on
// kept-alive connections, the wire's own share; on fresh ones (a TCP connect, the CA bundle
// loaded and a TLS handshake each), what a lost connection adds to an order.
void two_bare_requests(benchmark::State& state, bool keep_alive) {
    auto& s = https_sim();
    dxtrade::HttpAgent agent;
    agent.set_keep_alive(keep_alive);
    const std::string url = s.sim->base_url() + "/";
    if (!agent.request("GET", url, {})) return state.SkipWithError("the simulator does not answer over HTTPS");
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            auto r = agent.request("GET", url, {});
            if (!r) state.SkipWithError(r.error().to_string().c_str());
            benchmark::DoNotOptimize(r);
        }
    }
}

void BM_TwoBareRequestsKeptAlive(benchmark::State& state) { two_bare_requests(state, true); }
void BM_TwoBareRequestsFreshConnections(benchmark::State& state) { two_bare_requests(state, false); }

BENCHMARK(BM_TwoBareRequestsKeptAlive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwoBareRequestsFreshConnections)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
