// Folding events into the state and reading orders from JSON.
//   build/bench/bench_state --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include "kesmarin/diag.hpp"
#include "kesmarin/json_form.hpp"
#include "kesmarin/state.hpp"

namespace {

using namespace kesmarin;

std::vector<std::string> symbols(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(fmt::format("SYM{:03}", i));
    return out;
}

void BM_FoldPriceUpdate(benchmark::State& st) {
    diag::set_debug_override(false);
    const auto syms = symbols(500);
    AppState s;
    // Each symbol is folded once before timing starts, so the loop below sends updates only for
    // symbols the state has already been given.
    for (const auto& sym : syms) s.apply(BrokerEvent::PriceUpdate{{1.0, 2.0, 1.5, 1, 1, sym}});
    std::size_t i = 0;
    for (auto _ : st) {
        // The first number differs each time a symbol comes round: with 500 symbols and a cycle of
        // 7, the first symbol gets 100 at i = 0 and 103 at i = 500. The two empty fields were
        // filled by the first quotes, so a partial quote follows a full one.
        PriceQuote q{100.0 + static_cast<double>(i % 7), std::nullopt, 100.5, 17, std::nullopt, syms[i % syms.size()]};
        s.apply(BrokerEvent::PriceUpdate{std::move(q)});
        ++i;
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()));
}
BENCHMARK(BM_FoldPriceUpdate);

// A JSON array of n orders, "[]" when n is 0. Ids are distinct while symbols repeat every 500: i =
// 501 gives order 1000501 on SYM001. Doubled braces are fmt's escape for literal ones.
std::string orders_json(int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
        if (i) out += ',';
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

// The text is built once, outside the loop; freeing each parsed list is part of the time.
void BM_ReadOrdersFromJson(benchmark::State& st) {
    const std::string text = orders_json(1000);
    for (auto _ : st) {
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
    // Its id is the one the order events below carry.
    s.apply(BrokerEvent::Accounts{{account}, account});
    for (auto _ : st) {
        st.PauseTiming();
        // The event is moved into the state, so each iteration needs a fresh copy, made off the
        // clock. After the first iteration the same 1000 orders arrive again.
        BrokerEvent e = BrokerEvent::Orders{"ACC-1", orders};
        st.ResumeTiming();
        s.apply(std::move(e));
    }
}
BENCHMARK(BM_FoldOrders)->Unit(benchmark::kMicrosecond);

}  // namespace

