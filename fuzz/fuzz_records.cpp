// Every JSON-form record reads any text without failing badly; an Order that was read and written
// reads again to the same written text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "kesmarin/json_form.hpp"

namespace {

using namespace kesmarin;

void check_order_round_trip(std::string_view text) {
    auto order = from_json_text<Order>(text);
    if (!order) return;
    auto written = to_json_text(*order);
    if (!written) return;  // a text that is not UTF-8 cannot be written
    auto again = from_json_text<Order>(*written);
    if (!again || to_json_text(*again) != written) {
        std::fprintf(stderr, "Order round trip changed:\n%s\n", written->c_str());
        std::abort();
    }
}

}  // namespace

// The first byte picks the record; the rest is the JSON text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 6) {
        case 0: check_order_round_trip(text); (void)list_from_json_text<Order>(text); break;
        case 1: (void)from_json_text<Position>(text); (void)list_from_json_text<Position>(text); break;
        case 2: (void)from_json_text<Instrument>(text); (void)list_from_json_text<Instrument>(text); break;
        case 3: (void)from_json_text<AccountMetrics>(text); break;
        case 4: (void)from_json_text<OrderLeg>(text); break;
        default: (void)from_json_text<PositionKey>(text); break;
    }
    return 0;
}
