/*
 * Answers which price step, quantity step and trading hours apply to a symbol. Ticks come from the
 * instruments in the app state, then from the feed's cache, then from a fallback by price.
 * request_tick fills that cache through a data lane call, whose result is a closure that writes to
 * the app. The readers never wait for it: they answer with what is there now.
 */
#include "session/ticks.hpp"

#include "session/broker_calls.hpp"
#include "app/debug_log.hpp"
#include "kesmarin/order_check.hpp"

namespace kesmarin::tui {

namespace {

std::optional<double> pushed_tick(const AppState& state, const std::string& symbol) {
    for (const Instrument& i : state.instruments) {
        // An entry with a missing or non-positive increment does not end the search, so a zero
        // step is never returned.
        if (i.symbol == symbol && i.priceIncrement && *i.priceIncrement > 0) return i.priceIncrement;
    }
    return std::nullopt;
}

// TWS's liquid hours, as its instrument look-up passes them on.
std::optional<RegularHours> regular_hours_of(const Instrument& info) {
    if (!info.additionalFields) return std::nullopt;
    const auto hours = info.additionalFields->find("liquidHours");
    const auto zone = info.additionalFields->find("timeZoneId");
    // Hours mean nothing without their time zone, so both are needed.
    if (hours == info.additionalFields->end() || zone == info.additionalFields->end()) return std::nullopt;
    return RegularHours{hours->second, zone->second};
}

}  // namespace

void request_tick(App& app, const std::string& symbol) {
    if (!app.connection.handle() || symbol.empty() || pushed_tick(app.state, symbol) || app.feed.ticks.contains(symbol)) return;
    // The empty entry marks the symbol as asked for, so repeated requests return above. It stays
    // after a failure, which keeps the look-up from being repeated.
    app.feed.ticks.emplace(symbol, std::nullopt);
    on_data_lane(app, {[symbol](BrokerHandle& h) -> Outcome {
                           auto info = h.get_instrument_info(symbol);
                           const std::optional<double> tick = info ? info->priceIncrement : std::nullopt;
                           if (!info) debug_log("tick lookup for {} failed: {}", symbol, info.error());
                           std::optional<RegularHours> hours = info ? regular_hours_of(*info) : std::nullopt;
                           return [symbol, tick, hours](App& now) {
                               // Without a usable tick the entry stays empty, and tick_for goes on
                               // to the fallback.
                               if (tick && *tick > 0) now.feed.ticks.insert_or_assign(symbol, tick);
                               if (hours) now.feed.regular_hours.insert_or_assign(symbol, *hours);
                           };
                       },
                       [symbol](std::string why) -> Outcome {
                           debug_log("tick lookup for {} {}", symbol, why);
                           return nullptr;
                       },
                       std::nullopt});
}

double tick_for(const App& app, const std::string& symbol, double price) {
    if (auto pushed = pushed_tick(app.state, symbol)) return *pushed;
    if (auto it = app.feed.ticks.find(symbol); it != app.feed.ticks.end() && it->second) return *it->second;
    return fallback_tick(price);
}

double lot_for(const App& app, const std::string& symbol) {
    for (const Instrument& i : app.state.instruments) {
        if (i.symbol != symbol) continue;
        // A quantityIncrement of 0 with a lotSize of 100 gives 100; with neither positive, the
        // search goes on and may end at 1.
        if (i.quantityIncrement && *i.quantityIncrement > 0) return *i.quantityIncrement;
        if (i.lotSize && *i.lotSize > 0) return *i.lotSize;
    }
    return 1.0;
}

bool in_regular_session(const App& app, const std::string& symbol) {
    const auto hours = app.feed.regular_hours.find(symbol);
    return kesmarin::in_regular_session(hours == app.feed.regular_hours.end() ? std::nullopt : std::optional(hours->second),
                                        app.seams.clock->now());
}

}  // namespace kesmarin::tui
