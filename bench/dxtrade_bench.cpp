// Push frames from text to broker events. Each benchmark also times simdjson's on-demand parser
// visiting every field of the same JSON in the same run: the counter "x_simdjson" is how many
// times that the full decode takes, the distance to the parser's limit; "x_tree" is the same for
// building simdjson's tree of the text alone, the part of the decode no reading of it can save.
//   build-bench/bench/bench_dxtrade --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <chrono>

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

std::size_t decode(const std::string& frame) {
    return dxtrade::parse_atmosphere_frame(frame).events.size();
}

// Every field of `value`, each scalar read as what it is: the least any decoder must do.
std::size_t visit(simdjson::ondemand::value value) {
    using simdjson::ondemand::json_type;
    std::size_t seen = 1;
    switch (value.type().value()) {
        case json_type::object:
            for (auto field : value.get_object()) {
                benchmark::DoNotOptimize(field.unescaped_key().value());
                seen += visit(field.value().value());
            }
            break;
        case json_type::array:
            for (auto element : value.get_array()) seen += visit(element.value());
            break;
        case json_type::number: benchmark::DoNotOptimize(value.get_double().value()); break;
        case json_type::string: benchmark::DoNotOptimize(value.get_string().value()); break;
        case json_type::boolean: benchmark::DoNotOptimize(value.get_bool().value()); break;
        case json_type::null: break;
    }
    return seen;
}

// The JSON inside the frame's "length|text|".
std::string envelope_of(const std::string& frame) {
    const std::size_t bar = frame.find('|');
    return frame.substr(bar + 1, frame.size() - bar - 2);
}

template <class F>
double ns_per_call(F&& call, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(call());
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / calls;
}

void run(benchmark::State& st, const std::string& frame, std::int64_t messages_per_frame) {
    diag::set_debug_override(false);
    for (auto _ : st) benchmark::DoNotOptimize(decode(frame));
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(frame.size()));
    st.SetItemsProcessed(st.iterations() * messages_per_frame);

    const simdjson::padded_string json(envelope_of(frame));
    simdjson::ondemand::parser parser;
    const int calls = 200;
    const double ours = ns_per_call([&] { return decode(frame); }, calls);
    const double limit = ns_per_call(
        [&] {
            auto doc = parser.iterate(json);
            return visit(doc.get_value().value());
        },
        calls);
    st.counters["x_simdjson"] = ours / limit;
    // The floor under the decoder: simdjson's tree of the same text, built and nothing read.
    simdjson::dom::parser tree;
    const std::string text = envelope_of(frame);
    const double built = ns_per_call(
        [&] {
            simdjson::dom::element root;
            return tree.parse(text.data(), text.size(), true).get(root);
        },
        calls);
    st.counters["x_tree"] = built / limit;
}

void BM_QuoteFrame50(benchmark::State& st) { run(st, quote_frame(50), 50); }
BENCHMARK(BM_QuoteFrame50);

void BM_OrdersFrame200(benchmark::State& st) { run(st, orders_frame(200), 200); }
BENCHMARK(BM_OrdersFrame200);

void BM_OrdersFrame1000(benchmark::State& st) { run(st, orders_frame(1000), 1000); }
BENCHMARK(BM_OrdersFrame1000);

}  // namespace
