/*
 * Turns TWS connection notices and probe results into broker events about the link. Notices and
 * probes set flags, current() ranks those flags into one state, and changed() compares that state
 * with the one last shown, so repeats produce no event. Market data farms are tracked apart: a
 * broken farm yields a MarketData event but leaves the link's state alone.
 */
#include "kesmarin/ibkr/link_health.hpp"

#include <fmt/format.h>

namespace kesmarin::ibkr {

namespace {

using State = BrokerEvent::Link::State;

enum Code {
    kConnectivityLost = 1100,
    kRestoredDataLost = 1101,
    kRestoredDataKept = 1102,
    kMarketFarmBroken = 2103,
    kMarketFarmOk = 2104,
    kHistoricalFarmOk = 2106,
    kServerUnreachable = 2110,
    kSecDefFarmOk = 2158,
};

// TWS names the farm after a colon: "Market data farm connection is broken:usfarm".
std::string farm_of(const tws::ErrorMessage& n) {
    // The last colon counts, so the example gives "usfarm"; a text without a colon gives an empty
    // name, which then serves as the farm's key.
    const auto colon = n.text.rfind(':');
    return colon == std::string::npos ? std::string() : n.text.substr(colon + 1);
}

}  // namespace

// Ranked from worst to mildest: an overdue probe is hidden while the link is Lost, and shows as
// Stale once the connection is back if no answer has come by then.
BrokerEvent::Link LinkHealth::current() const {
    if (cut_off_) return {State::Lost, cut_off_reason_};
    if (server_unreachable_) return {State::Lost, "TWS cannot reach IB's servers (2110): orders may not route"};
    if (overdue_) return {State::Stale, *overdue_};
    return {State::Live, {}};
}

// Compares the state alone and records it as shown, so a new reason within the same state (1100,
// then 2110) sends nothing.
std::optional<BrokerEvent> LinkHealth::changed() {
    BrokerEvent::Link now = current();
    if (now.state == shown_) return std::nullopt;
    shown_ = now.state;
    return BrokerEvent(std::move(now));
}

LinkHealth::Outcome LinkHealth::on_notice(const tws::ErrorMessage& n) {
    Outcome out;
    switch (n.code) {
        case kConnectivityLost:
            cut_off_ = true;
            cut_off_reason_ = fmt::format("TWS lost its connection to IB ({})", n.code);
            break;
        case kRestoredDataLost:
            cut_off_ = server_unreachable_ = false;
            out.renew = true;
            out.events.emplace_back(BrokerEvent::Notice{"TWS is connected to IB again; its data was lost and is requested again"});
            break;
        case kRestoredDataKept: cut_off_ = server_unreachable_ = false; break;
        case kServerUnreachable: server_unreachable_ = true; break;
        // Only the market data farm carries the quotes; the historical and security definition
        // farms serve requests this program does not make. A farm back proves TWS reaches IB.
        case kMarketFarmBroken: {
            const bool was_ok = broken_farms_.empty();
            broken_farms_.insert(farm_of(n));
            if (was_ok) out.events.emplace_back(BrokerEvent::MarketData{false, fmt::format("TWS {}: {}", n.code, n.text)});
            break;
        }
        case kMarketFarmOk:
            server_unreachable_ = false;
            // With two farms broken, the first one back sends nothing and the second sends the
            // event; a farm that was not marked broken sends nothing either.
            if (broken_farms_.erase(farm_of(n)) > 0 && broken_farms_.empty()) {
                out.events.emplace_back(BrokerEvent::MarketData{true, {}});
            }
            break;
        case kHistoricalFarmOk:
        case kSecDefFarmOk: server_unreachable_ = false; break;
        default: break;
    }
    // A loss of data is told even when the link's state stays as it was.
    auto e = changed();
    if (!e && out.renew) e = BrokerEvent(current());
    if (e) {
        if (out.renew) std::get<BrokerEvent::Link>(e->value).data_lost = true;
        // The link event goes in front of any notice or farm event queued above.
        out.events.insert(out.events.begin(), std::move(*e));
    }
    return out;
}

std::optional<BrokerEvent> LinkHealth::on_probe_answered() {
    overdue_.reset();
    return changed();
}

std::optional<BrokerEvent> LinkHealth::on_probe_overdue(std::chrono::milliseconds silence) {
    // Whole seconds, cut and not rounded: 12900 ms reads as 12 s.
    overdue_ = fmt::format("no answer from TWS for {} s",
                           std::chrono::duration_cast<std::chrono::seconds>(silence).count());
    return changed();
}

}  // namespace kesmarin::ibkr
