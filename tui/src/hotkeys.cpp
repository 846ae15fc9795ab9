/*
 * Turns the key bindings of the config into broker orders. run_hotkey finds the first binding that
 * matches a key, and run_action picks what it does for the active symbol. Limit orders pass
 * through checked_limit, which prices, rounds and checks them, before send_limit places them; the
 * close actions go to the confirmation popup, whose yes comes back to close_position_now or
 * close_half_now. Refusals and results end up in app.status.
 */
#include "hotkeys.hpp"

#include <cmath>

#include "cells.hpp"
#include "closes_in_flight.hpp"
#include "confirmation.hpp"
#include "debug_log.hpp"
#include "kesmarin/order_check.hpp"
#include "ticks.hpp"

namespace kesmarin::tui {

using term::KeyCode;
using term::NamedKey;

// Each part before a plus sign is taken as a modifier and cut off, and what remains must be one
// character or a listed name: "Ctrl+Shift+Up" sets ctrl and shift and leaves "Up". Names and
// modifiers are case sensitive. A remainder that is neither gives nullopt.
std::optional<HotkeySpec> parse_hotkey(std::string_view text) {
    HotkeySpec spec;
    std::string_view rest = text;
    for (auto plus = rest.find('+'); plus != std::string_view::npos; plus = rest.find('+')) {
        const std::string_view mod = rest.substr(0, plus);
        if (mod == "Shift") spec.mods.shift = true;
        if (mod == "Alt") spec.mods.alt = true;
        if (mod == "Ctrl") spec.mods.ctrl = true;
        rest.remove_prefix(plus + 1);
    }
    if (rest.size() == 1) {
        // The cast keeps a byte above 127 from turning negative where char is signed.
        spec.code = KeyCode::character(static_cast<unsigned char>(rest[0]));
        return spec;
    }
    static const std::pair<std::string_view, KeyCode> named[] = {
        {"Enter", KeyCode::key(NamedKey::Enter)}, {"Esc", KeyCode::key(NamedKey::Esc)},
        {"Tab", KeyCode::key(NamedKey::Tab)},     {"Backspace", KeyCode::key(NamedKey::Backspace)},
        {"Up", KeyCode::key(NamedKey::Up)},       {"Down", KeyCode::key(NamedKey::Down)},
        {"Left", KeyCode::key(NamedKey::Left)},   {"Right", KeyCode::key(NamedKey::Right)},
        {"Space", KeyCode::character(' ')},
    };
    for (const auto& [name, code] : named) {
        if (rest == name) {
            spec.code = code;
            return spec;
        }
    }
    return std::nullopt;
}

bool hotkey_matches(const HotkeySpec& spec, const term::KeyEvent& key) {
    if (spec.code != key.code) return false;
    term::Modifiers with_shift = key.mods;
    // A spec with Shift also matches an event that carries no Shift flag: "Shift+B" fits a bare
    // 'B'. The reverse fails, so the spec "B" does not match a 'B' flagged with Shift.
    with_shift.shift = true;
    return spec.mods == key.mods || spec.mods == with_shift;
}

std::optional<double> get_limit_price(const App& app, const std::string& symbol, bool buy, std::optional<double> offset) {
    const auto reference = reference_price(app.state, symbol, buy ? Side::Buy : Side::Sell);
    if (!reference) return std::nullopt;
    // The offset is signed and added alike for both sides: a reference of 10.00 with -0.05 gives
    // 9.95, buying or selling.
    return *reference + offset.value_or(0.0);
}

namespace {

const Position* position_in(const App& app, const std::string& symbol) {
    for (const Position& p : app.state.positions) {
        if (p.symbol == symbol) return &p;
    }
    return nullptr;
}

struct LimitOrder {
    std::string symbol;
    bool buy = true;
    double quantity = 0;
    double price = 0;
    std::string action, label, error_label;
};

bool send_limit(App& app, const LimitOrder& o) {
    debug_log("hotkey {} {} x{} @ {:.2f}", o.action, o.symbol, o.quantity, o.price);
    auto r = app.handle->place_order(o.symbol, o.buy ? "BUY" : "SELL", o.quantity, "LIMIT", o.price, std::nullopt,
                                     "DAY", std::nullopt);
    if (r) {
        app.status = fmt::format("{} {} ×{} @ {:.2f} → {}", o.label, o.symbol, whole(o.quantity), o.price, *r);
    } else {
        app.status = fmt::format("{}: {}", o.error_label, r.error());
    }
    return r.has_value();
}

// limit_buy, limit_sell and close_half: a day limit order at the reference price, checked; absent
// (and the status says why) when it may not be sent.
std::optional<LimitOrder> checked_limit(App& app, const std::string& symbol, bool buy, double quantity,
                                        std::optional<double> offset, std::string_view action, std::string_view label,
                                        bool closing) {
    const Side side = buy ? Side::Buy : Side::Sell;
    // The reference stays without offset or rounding, so check_order gets both the market level
    // and the price to be sent.
    const auto reference = reference_price(app.state, symbol, side);
    auto price = get_limit_price(app, symbol, buy, offset);
    if (!price) {
        app.status = fmt::format("No quote for {} — press r", symbol);
        return std::nullopt;
    }
    // Rounding comes before the check, so the price checked is the very one sent.
    price = round_to_tick(*price, tick_for(app, symbol, *price));
    if (auto ok = check_order({quantity, false, price, std::nullopt, reference, closing}, app.config.risk); !ok) {
        app.status = fmt::format("{} refused: {}", label, ok.error());
        return std::nullopt;
    }
    return LimitOrder{symbol, buy, quantity, *price, std::string(action), std::string(label), {}};
}

void run_action(App& app, const HotkeyBinding& binding, const std::string& symbol) {
    const std::string& action = binding.action;
    if (action == "limit_buy" || action == "limit_sell") {
        const bool buy = action == "limit_buy";
        // A binding without a quantity trades 1; the final false marks the order as not closing a
        // position.
        auto order = checked_limit(app, symbol, buy, binding.quantity.value_or(1.0), binding.price_offset, action,
                                   buy ? "Buy" : "Sell", false);
        if (!order) return;
        order->error_label = buy ? "Buy error" : "Sell error";
        // Built before the call below, whose capture moves the order away.
        const std::string what = fmt::format("{} {} ×{} @ {:.2f}", order->label, symbol, whole(order->quantity),
                                             order->price);
        // The lambda owns its order and takes App as an argument, so it can run after this
        // function has returned.
        send_or_ask_if_live(app, what, [order = std::move(*order)](App& now) { (void)send_limit(now, order); });
    } else if (action == "close_position" || action == "close_half") {
        const Position* p = position_in(app, symbol);
        if (p == nullptr) {
            app.status = fmt::format("No open position in {}", symbol);
            return;
        }
        ask_to_close(app, *p, action == "close_half");
    } else {
        app.status = fmt::format("Unknown hotkey action: {}", action);
    }
}

}  // namespace

Result<std::string> close_position_now(App& app, const Position& p) {
    const std::string symbol = position_symbol(p);
    debug_log("close_position {}", symbol);
    auto r = app.handle->close_position(position_code(p), symbol);
    app.status = r ? fmt::format("Closing {}", symbol) : fmt::format("Close error: {}", r.error());
    // Noted only when the call succeeded, so a failed one is not counted as in flight.
    if (r) note_close_sent(app, p);
    return r;
}

void close_half_now(App& app, const Position& p) {
    const double q = p.quantity.value_or(0.0);
    // A short position (negative quantity) is halved by buying, a long one by selling, and at
    // least 1 is sent: long 10 sells 5, short 10 buys 5, long 1 sells 1.
    auto order = checked_limit(app, position_symbol(p), q < 0, std::max(std::abs(q) * 0.5, 1.0), std::nullopt,
                               "close_half", "Close ½", true);
    if (!order) return;
    order->error_label = "Close ½ error";
    if (send_limit(app, *order)) note_close_sent(app, p);
}

bool run_hotkey(App& app, const SessionView& view, const term::KeyEvent& key) {
    if (!app.handle) return false;
    for (const HotkeyBinding& binding : app.config.hotkeys) {
        auto spec = parse_hotkey(binding.key);
        if (!spec || !hotkey_matches(*spec, key)) continue;
        // The result is true even without a symbol: the key matched a binding, so it counts as
        // handled.
        if (!view.active_symbol) {
            app.status = "No active symbol — navigate to a position or order first";
            return true;
        }
        run_action(app, binding, *view.active_symbol);
        return true;
    }
    return false;
}

}  // namespace kesmarin::tui
