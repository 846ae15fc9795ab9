// Bytes from a TWS connection, fed in chunks of any size, frame into messages whose fields read
// without failing; every message decodes (or is refused) at both ends of the version range; every
// message's fields encode and frame back into the same fields. The times a message carries (a
// contract's hours and zone, a fill's time) read without failing, a book's rows fold into a
// book, and the fills and commissions of one input rebuild the day's orders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kesmarin/ibkr/day_orders.hpp"
#include "kesmarin/ibkr/tws_time.hpp"
#include "kesmarin/level2.hpp"
#include "tws/codec.hpp"
#include "tws/versions.hpp"
#include "tws/wire.hpp"

namespace {

// A book's rows as the connector folds them: a row from the wire never reaches past the book.
void fold_depth(const tws::Incoming& m) {
    static thread_local std::vector<kesmarin::DepthLevel> side;
    if (const auto* d = std::get_if<tws::MarketDepth>(&m)) {
        (void)kesmarin::apply_depth(side, static_cast<kesmarin::DepthOperation>(d->operation),
                                    static_cast<std::size_t>(d->position), {d->price, 1, {}});
        if (side.size() > 64) side.clear();
    }
}

void read_times(const tws::Incoming& m) {
    if (const auto* d = std::get_if<tws::ContractData>(&m)) {
        const auto now = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20'800));
        (void)kesmarin::ibkr::in_session(d->details.liquid_hours, d->details.time_zone_id, now);
        (void)kesmarin::ibkr::in_session(d->details.trading_hours, d->details.time_zone_id, now);
    } else if (const auto* e = std::get_if<tws::ExecutionData>(&m)) {
        // A time without a zone takes the handshake's: a fixed one and the fuzzed text itself.
        (void)kesmarin::ibkr::iso_utc_from_tws_time(e->time, "20261215 09:30:00 EST");
        (void)kesmarin::ibkr::iso_utc_from_tws_time(e->time, e->time);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = data[0] % 7 + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    tws::FrameReader reader;
    tws::Client::Executions day;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        if (!reader.feed(bytes.substr(at, chunk))) return 0;
        while (auto fields = reader.next()) {
            tws::FieldReader r(*fields);
            while (r.remaining() > 0) {
                (void)r.integer();
                (void)r.decimal();
            }
            (void)tws::decode(*fields, tws::kMinServerVersion);
            if (auto m = tws::decode(*fields, tws::kMaxServerVersion)) {
                read_times(*m);
                fold_depth(*m);
                if (const auto* e = std::get_if<tws::ExecutionData>(&*m)) day.fills.push_back(*e);
                if (const auto* c = std::get_if<tws::CommissionReport>(&*m)) day.commissions.push_back(*c);
            }
            tws::FrameReader again;
            if (!again.feed(tws::encode_message(*fields))) std::abort();
            auto back = again.next();
            // Empty trailing fields have no text of their own and vanish on the way back.
            tws::Fields expected = *fields;
            while (!expected.empty() && expected.back().empty()) expected.pop_back();
            tws::Fields got = back.value_or(tws::Fields{});
            while (!got.empty() && got.back().empty()) got.pop_back();
            if (got != expected) std::abort();
        }
    }
    // Half the reports come with the answer, the others on their own after it, as TWS sends them.
    tws::Client::Executions answer{day.fills, {}};
    std::vector<tws::CommissionReport> late;
    for (std::size_t i = 0; i < day.commissions.size(); ++i) {
        (i % 2 == 0 ? answer.commissions : late).push_back(day.commissions[i]);
    }
    kesmarin::ibkr::DayFills fills;
    const auto ended = fills.rebuild(answer, kesmarin::ibkr::DayOrderKeys(answer.fills, 1), [](const auto& joined) {
        return kesmarin::ibkr::orders_from_executions(joined, {}, "DU1234567", {}, "20261215 09:30:00 EST", 1);
    });
    for (const kesmarin::Order& o : ended) {
        if (!o.filledQuantity || !(*o.filledQuantity > 0) || !o.averagePrice) std::abort();
    }
    for (const tws::CommissionReport& c : late) {
        if (auto applied = fills.note_commission(c); applied && applied->rebuilt && !applied->rebuilt->commission) std::abort();
    }
    return 0;
}
