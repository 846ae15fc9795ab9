// From a hotkey's key press to the broker call on the trading lane's thread: the key's command,
// the order check, the hand-off to the lane, up to where the connector sends its first request
// (for DXtrade the pre-check). Measured with no session orders and with 10 000, on the frame's
// view and, as when the key follows an event, paying the view's rebuild.
//   build-bench/bench/bench_order_path --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "app/app.hpp"
#include "session/broker_calls.hpp"
#include "input/commands.hpp"
#include "app/main_loop.hpp"
#include "screen/session_view.hpp"

namespace {

using namespace kesmarin;
using namespace kesmarin::tui;
using Clock = std::chrono::steady_clock;

// Stamps the moment the connector is asked to place an order.
class StampingHandle final : public BrokerHandle {
public:
    Result<std::string> place_order(const OrderRequest&) override {
        stamp = Clock::now();
        called.store(true, std::memory_order_release);
        return "1";
    }
    Result<std::string> cancel_order(const std::string&, const std::string&) override { return ""; }
    Result<CloseSent> close_position(const CloseRequest&) override { return CloseSent{}; }
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) override { return {}; }
    Result<Instrument> get_instrument_info(const std::string&) override { return Instrument{}; }
    Result<> switch_account(const std::string&) override { return {}; }
    std::string broker_name() const override { return "bench"; }

    Clock::time_point stamp;
    std::atomic<bool> called{false};
};

void BM_HotkeyToBrokerCall(benchmark::State& st) {
    App app{Config{}};
    auto handle = std::make_shared<StampingHandle>();
    app.connection.now.emplace<Connected>(
        Connected{.handle = handle, .lanes = start_lanes(handle, app.outcomes.first).value()});
    Account paper;
    paper.id = "A1";
    paper.paper_money = true;
    app.state.current_account = paper;
    Position aapl;
    aapl.symbol = "AAPL";
    aapl.quantity = 100;
    app.state.positions = {aapl};
    PriceQuote quote;
    quote.symbol = "AAPL";
    quote.bid = 190.20;
    quote.ask = 190.25;
    app.state.quotes["AAPL"] = quote;
    app.screen.active_symbol = "AAPL";
    app.feed.ticks["AAPL"] = 0.01;
    for (std::int64_t i = 0; i < st.range(0); ++i) {
        Order o;
        o.orderId = std::to_string(100000 + i);
        o.instrument = "MSFT";
        o.status = "COMPLETED";
        app.state.session_orders.merge(o);
    }
    // A key that follows an event pays the view of the changed session (the loop settles it
    // first); a key on a frame already drawn acts on that frame's view.
    const bool after_event = st.range(1) != 0;
    const SessionView drawn = build_session_view(app);
    const term::KeyEvent bang = term::KeyEvent::of('!');
    for (auto _ : st) {
        handle->called.store(false);
        const auto pressed = Clock::now();
        if (after_event) {
            normal_key(app, settle(app), bang);
        } else {
            normal_key(app, drawn, bang);
        }
        while (!handle->called.load(std::memory_order_acquire)) std::this_thread::yield();
        st.SetIterationTime(std::chrono::duration<double>(handle->stamp - pressed).count());
        st.PauseTiming();
        while (!app.connection.lanes()->idle()) std::this_thread::yield();
        (void)take_outcomes(app);
        st.ResumeTiming();
    }
    app.connection.lanes()->close(std::chrono::seconds(1));
}
BENCHMARK(BM_HotkeyToBrokerCall)
    ->Args({0, 0})
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->ArgNames({"orders", "after_event"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
