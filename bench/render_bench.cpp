// One full frame with a day's worth of orders (and a loop iteration with a day's and with a quiet
// day's 20, and one that folds an order's update first), and draining a burst of quotes.
//   build-bench/bench/bench_render --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include "kesmarin/diag.hpp"
#include "session/lifecycle.hpp"
#include "app/main_loop.hpp"
#include "screen/render.hpp"

namespace {

using namespace kesmarin;
using namespace kesmarin::tui;

Order order(int i) {
    Order o;
    o.orderId = std::to_string(i);
    o.orderChainId = o.orderId;
    o.instrument = fmt::format("SYM{:03}", i % 500);
    o.side = i % 2 ? "BUY" : "SELL";
    o.type = "LIMIT";
    o.status = i % 3 ? "FILLED" : "WORKING";
    o.quantity = 100;
    o.limitPrice = 100 + i % 50;
    o.averagePrice = 100 + i % 37;
    o.filledQuantity = i % 2 ? 100 : -100;
    o.legs = std::vector<OrderLeg>{OrderLeg{.positionEffect = i % 4 < 2 ? "OPENING" : "CLOSING"}};
    o.transactionTime = fmt::format("2026-12-15T{:02}:{:02}:{:02}.{:03}Z", 9 + i / 3600 % 8, i / 60 % 60, i % 60, i % 1000);
    return o;
}

App app_with_orders(int count) {
    App app{Config{}};
    for (int i = 0; i < count; ++i) app.state.session_orders.merge(order(i));
    for (int i = 0; i < 20; ++i) {
        Position p;
        p.symbol = fmt::format("SYM{:03}", i);
        p.quantity = 100;
        app.state.positions.push_back(p);
    }
    app.screen.focus = Focus::Orders;
    app.screen.orders_table.selected = static_cast<std::size_t>(count / 2);
    return app;
}

void BM_FrameWith10000Orders(benchmark::State& st) {
    App app = app_with_orders(10'000);
    for (auto _ : st) {
        term::Buffer buf({0, 0, 200, 60});
        render(app, buf);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_FrameWith10000Orders)->Unit(benchmark::kMillisecond);

// A whole loop iteration without a key: fold (nothing pending), session view, frame.
void iterate(benchmark::State& st, int orders) {
    App app = app_with_orders(orders);
    for (auto _ : st) {
        const SessionView view = update(app);
        term::Buffer buf({0, 0, 200, 60});
        render(app, view, buf);
        benchmark::DoNotOptimize(buf);
    }
}

void BM_IterationWith10000Orders(benchmark::State& st) { iterate(st, 10'000); }
BENCHMARK(BM_IterationWith10000Orders)->Unit(benchmark::kMillisecond);

// A quiet day's 20 orders: what the 10 000 cost beyond it.
void BM_IterationWith20Orders(benchmark::State& st) { iterate(st, 20); }
BENCHMARK(BM_IterationWith20Orders)->Unit(benchmark::kMillisecond);

// A burst's step: one order's update arrives (a fill of an old order, so it moves to the top of
// the 10 000), is folded, and the frame is drawn.
void BM_IterationAfterAnUpdateWith10000Orders(benchmark::State& st) {
    diag::set_debug_override(false);
    App app = app_with_orders(10'000);
    auto [tx, rx] = channel<BrokerEvent>();
    app.connection.now.emplace<Connected>(Connected{.events = std::move(rx)});
    int i = 0;
    for (auto _ : st) {
        Order o = order(i * 7 % 10'000);
        o.transactionTime = fmt::format("2026-12-15T17:{:02}:{:02}.{:03}Z", i / 60000 % 60, i / 1000 % 60, i % 1000);
        ++i;
        (void)tx.send(BrokerEvent::Orders{"", {std::move(o)}});
        const SessionView view = update(app);
        term::Buffer buf({0, 0, 200, 60});
        render(app, view, buf);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_IterationAfterAnUpdateWith10000Orders)->Unit(benchmark::kMillisecond);

void BM_Drain100000PriceUpdates(benchmark::State& st) {
    diag::set_debug_override(false);
    for (auto _ : st) {
        st.PauseTiming();
        App app{Config{}};
        auto [tx, rx] = channel<BrokerEvent>();
        for (int i = 0; i < 100'000; ++i) {
            (void)tx.send(BrokerEvent::PriceUpdate{
                {100.0 + i % 10, 100.1 + i % 10, std::nullopt, i, std::nullopt, fmt::format("SYM{:03}", i % 500)}});
        }
        app.connection.now.emplace<Connected>(Connected{.events = std::move(rx)});
        st.ResumeTiming();
        drain_events(app);
        benchmark::DoNotOptimize(app.state.quotes.size());
    }
}
BENCHMARK(BM_Drain100000PriceUpdates)->Unit(benchmark::kMillisecond);

// The level 2 panel's budget: a burst of 500 books (ten levels a side) and 500 prints for the
// followed symbol, folded through the event channel, then one frame with the panel beside the
// orders of a busy day (200).
void BM_Level2Burst1000(benchmark::State& st) {
    diag::set_debug_override(false);
    std::vector<DepthLevel> bids, asks;
    for (int i = 0; i < 10; ++i) {
        bids.push_back({100.00 - 0.01 * i, 100 * (i + 1), {{"NSDQ", 100 * (i + 1)}}});
        asks.push_back({100.02 + 0.01 * i, 100 * (i + 1), {{"NSDQ", 100 * (i + 1)}}});
    }
    App app = app_with_orders(200);
    app.screen.level2_shown = true;
    app.screen.active_symbol = "SYM001";
    app.state.level2.follow("SYM001");
    for (auto _ : st) {
        st.PauseTiming();
        auto [tx, rx] = channel<BrokerEvent>();
        for (int i = 0; i < 500; ++i) {
            (void)tx.send(BrokerEvent::Depth{"SYM001", bids, asks});
            (void)tx.send(BrokerEvent::TimeAndSale{"SYM001", "Q", 1765807200000 + i, 100.0 + 0.01 * (i % 3), 100 + i});
        }
        app.connection.now.emplace<Connected>(Connected{.events = std::move(rx)});
        st.ResumeTiming();
        drain_events(app);
        term::Buffer buf({0, 0, 160, 45});
        render(app, buf);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_Level2Burst1000)->Unit(benchmark::kMillisecond);

}  // namespace
