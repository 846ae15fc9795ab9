#include "hotkeys.hpp"

#include <cmath>

#include "cells.hpp"
#include "confirmation.hpp"
#include "debug_log.hpp"
#include "kesmarin/order_check.hpp"
#include "ticks.hpp"

namespace kesmarin::tui {

using term::KeyCode;
using term::NamedKey;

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
    with_shift.shift = true;
    return spec.mods == key.mods || spec.mods == with_shift;
}

std::optional<double> get_limit_price(const App& app, const std::string& symbol, bool buy, std::optional<double> offset) {
    const auto reference = reference_price(app.state, symbol, buy ? Side::Buy : Side::Sell);
    if (!reference) return std::nullopt;
    return *reference + offset.value_or(0.0);
}

namespace {

const Position* position_in(const App& app, const std::string& symbol) {
    for (const Position& p : app.state.positions) {
        if (p.symbol == symbol) return &p;
    }
    return nullptr;
}

// limit_buy, limit_sell and close_half: a day limit order at the reference price.
void limit_order(App& app, const std::string& symbol, bool buy, double quantity, std::optional<double> offset,
                 std::string_view action, std::string_view label, std::string_view error_label, bool closing = false) {
    const Side side = buy ? Side::Buy : Side::Sell;
    const auto reference = reference_price(app.state, symbol, side);
    auto price = get_limit_price(app, symbol, buy, offset);
    if (!price) {
        app.status = fmt::format("No quote for {} — press r", symbol);
        return;
    }
    price = round_to_tick(*price, tick_for(app, symbol, *price));
    if (auto ok = check_order({quantity, false, price, std::nullopt, reference, closing}, app.config.risk); !ok) {
        app.status = fmt::format("{} refused: {}", label, ok.error());
        return;
    }
    debug_log("hotkey {} {} x{} @ {:.2f}", action, symbol, quantity, *price);
    auto r = app.handle->place_order(symbol, buy ? "BUY" : "SELL", quantity, "LIMIT", *price, std::nullopt, "DAY",
                                     std::nullopt);
    if (r) {
        app.status = fmt::format("{} {} ×{} @ {:.2f} → {}", label, symbol, whole(quantity), *price, *r);
    } else {
        app.status = fmt::format("{}: {}", error_label, r.error());
    }
}

void run_action(App& app, const HotkeyBinding& binding, const std::string& symbol) {
    const std::string& action = binding.action;
    if (action == "limit_buy" || action == "limit_sell") {
        const bool buy = action == "limit_buy";
        limit_order(app, symbol, buy, binding.quantity.value_or(1.0), binding.price_offset, action,
                    buy ? "Buy" : "Sell", buy ? "Buy error" : "Sell error");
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

void close_position_now(App& app, const Position& p) {
    const std::string symbol = position_symbol(p);
    debug_log("close_position {}", symbol);
    auto r = app.handle->close_position(position_code(p), symbol);
    app.status = r ? fmt::format("Closing {}", symbol) : fmt::format("Close error: {}", r.error());
}

void close_half_now(App& app, const Position& p) {
    const double q = p.quantity.value_or(0.0);
    limit_order(app, position_symbol(p), q < 0, std::max(std::abs(q) * 0.5, 1.0), std::nullopt, "close_half",
                "Close ½", "Close ½ error", true);
}

bool run_hotkey(App& app, const SessionView& view, const term::KeyEvent& key) {
    if (!app.handle) return false;
    for (const HotkeyBinding& binding : app.config.hotkeys) {
        auto spec = parse_hotkey(binding.key);
        if (!spec || !hotkey_matches(*spec, key)) continue;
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
