/*
 * Picks the price step for a symbol: a positive increment in the app state's instruments wins,
 * then a looked-up answer, then a fallback from the price. Lookups answer through a channel that
 * take_tick_answers drains into app.ticks.
 */
#include "ticks.hpp"

#include "debug_log.hpp"
#include "kesmarin/order_check.hpp"

namespace kesmarin::tui {

namespace {

std::optional<double> pushed_tick(const AppState& state, const std::string& symbol) {
    for (const Instrument& i : state.instruments) {
        if (i.symbol == symbol && i.priceIncrement && *i.priceIncrement > 0) return i.priceIncrement;
    }
    return std::nullopt;
}

}  // namespace

void request_tick(App& app, const std::string& symbol) {
    if (!app.handle || symbol.empty() || pushed_tick(app.state, symbol) || app.ticks.contains(symbol)) return;
    // The empty entry marks the symbol as asked, so a second call starts no second lookup;
    // tick_for passes over it until a tick arrives.
    app.ticks.emplace(symbol, std::nullopt);
    // The lookup may take seconds (a contract-details request): never on the screen's thread.
    auto started = start_thread("tick-lookup", [handle = app.handle, symbol, tx = app.tick_answers.first] {
        auto info = handle->get_instrument_info(symbol);
        (void)tx.send({symbol, info ? info->priceIncrement : std::nullopt});
    });
    if (!started) debug_log("tick lookup for {} not started: {}", symbol, started.error());
}

void take_tick_answers(App& app) {
    auto answers = app.tick_answers.second.try_recv_all();
    if (!answers) return;
    for (TickAnswer& a : *answers) {
        // An answer without a positive tick leaves the empty entry, and with it the fallback, in
        // place.
        if (a.tick && *a.tick > 0) app.ticks.insert_or_assign(std::move(a.symbol), a.tick);
    }
}

double tick_for(const App& app, const std::string& symbol, double price) {
    if (auto pushed = pushed_tick(app.state, symbol)) return *pushed;
    if (auto it = app.ticks.find(symbol); it != app.ticks.end() && it->second) return *it->second;
    return fallback_tick(price);
}

}  // namespace kesmarin::tui
