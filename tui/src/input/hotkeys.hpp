#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "screen/session_view.hpp"
#include "term/keys.hpp"

namespace kesmarin::tui {

// A binding's key text ("Shift+!", "Alt+1", "Ctrl+Enter") as a key and modifier set; absent when
// the key name is neither one byte nor a known named key.
struct HotkeySpec {
    term::KeyCode code;
    term::Modifiers mods;
};
std::optional<HotkeySpec> parse_hotkey(std::string_view text);

// The binding matches when the key is the same and its modifiers equal the pressed ones, with or
// without Shift added (terminals do not always report Shift for "!").
bool hotkey_matches(const HotkeySpec& spec, const term::KeyEvent& key);

// The reference price of `symbol` for a buy or a sell, plus `offset`; absent without one.
std::optional<double> get_limit_price(const App& app, const std::string& symbol, bool buy,
                                      std::optional<double> offset);

// Sends the close request of `p`, or a day limit order for half of it at the reference price, on
// the trading lane; the status line says what happened, and a close sent counts as in flight
// until it fails. (The keys ask first; these run on the answer.)
// `quiet`: a success says nothing (a flatten's summary line stands).
void close_position_now(App& app, const Position& p, bool quiet = false);
void close_half_now(App& app, const Position& p);
// The shares a half-close of `p` sends: half of it, at least one share (or lot) and at most what
// is held, rounded down toward zero to whole shares (or to the instrument's lots); 0 when that
// leaves nothing.
double half_close_quantity(const App& app, const Position& p);
// Why a half-close of `p` sends nothing ("0.5 AAPL is less than a whole share — nothing to send"); empty when it sends some.
std::string nothing_to_half_close(const App& app, const Position& p);

// What a binding's action does, and how the hint line names it ("buy×2"): one row per action
// the configuration accepts.
struct HotkeyAction {
    std::string_view name;
    bool closes = false;  // risk-reducing: allowed while the link is stale
    std::string (*hint)(const HotkeyBinding&) = nullptr;
    void (*run)(App&, const HotkeyBinding&, const std::string& symbol) = nullptr;
};
const std::vector<HotkeyAction>& hotkey_actions();
// Null for an action no row has.
const HotkeyAction* hotkey_action(std::string_view name);

// Runs the first binding that matches `key` on the view's active symbol; false when none does
// (nothing happened).
bool run_hotkey(App& app, const SessionView& view, const term::KeyEvent& key);

}  // namespace kesmarin::tui
