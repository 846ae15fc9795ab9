// Folding events into the state and reading orders from JSON.
//   build/bench/bench_state --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <malloc.h>

#include <benchmark/benchmark.h>

#include "kesmarin/diag.hpp"
#include "kesmarin/json_form.hpp"
#include "kesmarin/state.hpp"

namespace {

using namespace kesmarin;

// Zero-padding to three digits gives SYM000, SYM001 and so on, the same form the order builders
// below give their instruments.
std::vector<std::string> symbols(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(fmt::format("SYM{:03}", i));
    return out;
}

// Each of the 500 symbols is folded once before timing starts, so the loop measures updates to
// symbols the state has already been given, not their first arrival.
void BM_FoldPriceUpdate(benchmark::State& st) {
    diag::set_debug_override(false);
    const auto syms = symbols(500);
    AppState s;
    for (const auto& sym : syms) s.apply(BrokerEvent::PriceUpdate{{1.0, 2.0, 1.5, 1, 1, sym}});
    std::size_t i = 0;
    for (auto _ : st) {
        // Two optional fields stay empty, so this is a partial update. The price cycles through
        // 100 to 106, and since 500 % 7 is 3, a symbol's price differs from its previous one:
        // SYM000 gets 100 at i = 0 and 103 at i = 500. Copying the symbol string is part of the
        // measured time.
        PriceQuote q{100.0 + static_cast<double>(i % 7), std::nullopt, 100.5, 17, std::nullopt, syms[i % syms.size()]};
        s.apply(BrokerEvent::PriceUpdate{std::move(q)});
        ++i;
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()));
}
BENCHMARK(BM_FoldPriceUpdate);

// The comma goes before every element but the first, so the array stays valid JSON for any n, and
// n = 0 gives "[]".
std::string orders_json(int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
        if (i) out += ',';
        // Doubled braces come out as single ones. For i = 501, {0} is 1000501 and {1:03} is 001,
        // so ids are unique while instruments repeat after 500 orders.
        out += fmt::format(
            R"({{"account":"ACC-1","orderId":{0},"orderCode":"C{0}","version":3,"clientOrderId":"gwt-uid-1-{0}",)"
            R"("actionCode":"NEW","legCount":1,"type":"LIMIT","instrument":"SYM{1:03}","status":"WORKING",)"
            R"("finalStatus":false,"side":"BUY","tif":"DAY","legs":[{{"instrument":"SYM{1:03}",)"
            R"("positionEffect":"OPENING","price":101.25,"legRatio":1,"quantity":100,"filledQuantity":0,)"
            R"("remainingQuantity":100,"averagePrice":"NaN"}}],"issueTime":"2026-12-15T14:30:00.000Z",)"
            R"("transactionTime":"2026-12-15T14:30:00.123Z","orderChainId":{0},"quantity":100,)"
            R"("limitPrice":101.25,"averagePrice":"NaN","filledQuantity":0,"remainingQuantity":100,)"
            R"("timeInForce":"DAY","createdTime":1765809000000,"instruments":[{{"id":1}}]}})",
            1000000 + i, i % 500);
    }
    return out + "]";
}

void BM_ReadOrdersFromJson(benchmark::State& st) {
    const std::string text = orders_json(1000);
    for (auto _ : st) {
        // The result dies at the end of each pass, so the time includes freeing the orders as well
        // as reading them.
        auto orders = list_from_json_text<Order>(text);
        benchmark::DoNotOptimize(orders);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_ReadOrdersFromJson)->Unit(benchmark::kMillisecond);

void BM_FoldOrders(benchmark::State& st) {
    diag::set_debug_override(false);
    const auto orders = list_from_json_text<Order>(orders_json(1000)).value();
    Account account;
    account.id = "ACC-1";
    AppState s;
    // The account is folded in first, with the same id the order events below carry.
    s.apply(BrokerEvent::Accounts{{account}, account});
    for (auto _ : st) {
        st.PauseTiming();
        // The fold consumes the event by move, so each pass needs a new one; the copy of the 1000
        // orders is made with the timer paused. From the second pass on, the state is given orders
        // it has already folded.
        BrokerEvent e = BrokerEvent::Orders{"ACC-1", orders};
        st.ResumeTiming();
        s.apply(std::move(e));
    }
}
BENCHMARK(BM_FoldOrders)->Unit(benchmark::kMicrosecond);

// A filled order as the TWS connector maps it.
std::vector<Order> tws_orders(int n) {
    std::vector<Order> out;
    for (int i = 0; i < n; ++i) {
        Order o;
        o.account = "DU1234567";
        o.orderId = o.orderChainId = std::to_string(1000 + i);
        o.orderCode = std::to_string(1900000000 + i);
        // For i = 7 this gives "kt-00005eed-0007".
        o.clientOrderId = fmt::format("kt-{:08x}-{:04}", 0x5eedu, i);
        o.instrument = fmt::format("SYM{:03}", i % 500);
        o.side = "BUY";
        o.type = "LIMIT";
        o.tif = o.timeInForce = "DAY";
        o.status = "FILLED";
        o.quantity = o.filledQuantity = 100;
        o.remainingQuantity = 0;
        o.limitPrice = o.averagePrice = 101.25;
        o.issueTime = "2026-12-15T14:30:00.000Z";
        o.transactionTime = "2026-12-15T14:30:00.123Z";
        o.commission = 1.0;
        out.push_back(std::move(o));
    }
    return out;
}

std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    // glibc counts blocks it maps directly apart from those in its arenas, so both are added;
    // otherwise a large array could go missing from the figure.
    return m.uordblks + m.hblkhd;
}

// What the session's book takes per order, its index included: the heap in use after 1000
// orders are merged into an empty book, less before (arg 0: DXtrade's orders, 1: TWS's).
void BM_BookBytesPerOrder(benchmark::State& st) {
    const auto orders = st.range(0) == 0 ? list_from_json_text<Order>(orders_json(1000)).value() : tws_orders(1000);
    double per_order = 0;
    for (auto _ : st) {
        // Read after the source orders exist and before the book does, so only the book's own
        // growth is counted.
        const std::size_t before = heap_in_use();
        OrderBook book;
        book.merge(orders);
        // The book must still be alive at this second reading. The counter keeps the last pass's
        // figure, not an average.
        per_order = static_cast<double>(heap_in_use() - before) / static_cast<double>(orders.size());
        benchmark::DoNotOptimize(book);
    }
    st.counters["bytes_per_order"] = per_order;
}
BENCHMARK(BM_BookBytesPerOrder)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

