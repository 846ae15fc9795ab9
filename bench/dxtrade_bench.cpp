// Push frames from text to broker events.
//   build-bench/bench/bench_dxtrade --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include "kesmarin/diag.hpp"
#include "kesmarin/dxtrade/types.hpp"

namespace {

using namespace kesmarin;

std::string quote_frame(int n) {
    std::string body;
    for (int i = 0; i < n; ++i) {
        if (i) body += ',';
        body += fmt::format(R"({{"symbol":"SYM{:03}","bid":{:.2f},"ask":{:.2f},"markPrice":{:.3f},"date":17658072{:05}}})",
                            i, 100 + i * 0.01, 100.02 + i * 0.01, 100.01 + i * 0.01, i);
    }
    const std::string envelope = R"({"type":"QUOTE","body":[)" + body + "]}";
    return fmt::format("{}|{}|", envelope.size(), envelope);
}

std::string orders_frame(int n) {
    std::string body;
    for (int i = 0; i < n; ++i) {
        if (i) body += ',';
        body += fmt::format(
            R"({{"orderId":{0},"orderCode":"C{0}","version":3,"clientOrderId":"gwt-uid-1-{0}","legCount":1,)"
            R"("type":"LIMIT","instrument":"SYM{1:03}","status":"WORKING","finalStatus":false,"timeInForce":"DAY",)"
            R"("legs":[{{"instrument":"SYM{1:03}","positionEffect":"OPENING","price":101.25,"legRatio":1,"quantity":100,)"
            R"("filledQuantity":0,"remainingQuantity":100,"averagePrice":"NaN"}}],"orderChainId":{0},"quantity":100,)"
            R"("limitPrice":101.25,"averagePrice":"NaN","filledQuantity":0,"remainingQuantity":100,)"
            R"("createdTime":1765807200000,"modifiedTime":1765807200123}})",
            1000000 + i, i % 500);
    }
    const std::string envelope = R"({"type":"ORDERS","accountId":"ACC-1","body":[)" + body + "]}";
    return fmt::format("{}|{}|", envelope.size(), envelope);
}

void run(benchmark::State& st, const std::string& frame, std::int64_t messages_per_frame) {
    diag::set_debug_override(false);
    for (auto _ : st) {
        auto parsed = dxtrade::parse_atmosphere_frame(frame);
        std::size_t events = 0;
        for (auto& m : parsed.messages) events += std::move(m).into_broker_events().size();
        benchmark::DoNotOptimize(events);
    }
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(frame.size()));
    st.SetItemsProcessed(st.iterations() * messages_per_frame);
}

void BM_QuoteFrame50(benchmark::State& st) { run(st, quote_frame(50), 50); }
BENCHMARK(BM_QuoteFrame50);

void BM_OrdersFrame200(benchmark::State& st) { run(st, orders_frame(200), 200); }
BENCHMARK(BM_OrdersFrame200);

}  // namespace
