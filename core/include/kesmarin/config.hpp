#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kesmarin/env.hpp"
#include "kesmarin/error.hpp"
#include "kesmarin/order_check.hpp"

namespace kesmarin {

enum class BrokerType { DxTrade, Ibkr };

// "dxtrade" or "ibkr", as written in the configuration file.
std::string_view broker_type_name(BrokerType type);

struct BrokerConfig {
    BrokerType broker_type = BrokerType::DxTrade;
    std::string base_url;
    std::optional<std::string> gateway_address;
    std::optional<std::int32_t> client_id;
    // Read only: moved into the secret store at start-up and never written back.
    std::optional<std::string> username;
    std::optional<std::string> password;

    friend bool operator==(const BrokerConfig&, const BrokerConfig&) = default;
};

struct AccountConfig {
    std::optional<std::string> id;
    bool allow_live = false;

    friend bool operator==(const AccountConfig&, const AccountConfig&) = default;
};

struct TuiConfig {
    std::uint64_t refresh_ms = 100;
    std::optional<std::string> debug_log;
    // The terminal bell on a fill and on a rejection.
    bool bell = true;
    // Prints of at least this many shares stand out (bold) in the level 2 tape.
    std::uint64_t large_print = 5000;
    // The chart's bars from the broker's history cover regular trading hours only (else pre- and
    // after-market too).
    bool chart_regular_hours = false;

    friend bool operator==(const TuiConfig&, const TuiConfig&) = default;
};

using RiskConfig = RiskLimits;

// The watchlist's symbols, in the order shown; the program saves the file when they change.
struct WatchlistConfig {
    std::vector<std::string> symbols;

    // What a file without `[watchlist] symbols` watches.
    static WatchlistConfig defaults() { return {{"NVDA", "AAPL"}}; }

    friend bool operator==(const WatchlistConfig&, const WatchlistConfig&) = default;
};

// A watchlist symbol as kept: upper case, 1 to 32 letters, digits and ". - / space" (not at the
// ends); absent for any other text.
std::optional<std::string> watchlist_symbol(std::string_view text);

struct HotkeyBinding {
    std::string key;
    std::string action;
    std::optional<double> quantity;
    std::optional<double> price_offset;

    friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;
};

// The bindings used when the file has no `hotkeys` key at all.
std::vector<HotkeyBinding> default_hotkeys();

// What a binding's `action` may be.
inline constexpr std::array<std::string_view, 6> kHotkeyActions = {"limit_buy", "limit_sell", "stop_buy",
                                                                   "stop_sell", "close_position", "close_half"};

// A binding's `key` as read: modifiers ("Shift+", "Alt+", "Ctrl+", in any order), then one
// character or a key's name ("Enter", "Esc", "Tab", "Backspace", "Delete", "Insert", "Home",
// "End", "PageUp", "PageDown", "Up", "Down", "Left", "Right", "Space", "F1" to "F12").
struct KeyText {
    bool shift = false, alt = false, ctrl = false;
    std::optional<char> character;  // the one character, when it is not a name
    std::string name;               // the key's name otherwise ("F5" included)
};
// Absent for text no terminal key answers to (an unknown modifier or name, nothing after "+").
std::optional<KeyText> read_key_text(std::string_view text);

struct Config {
    BrokerConfig broker;
    AccountConfig account;
    TuiConfig tui;
    RiskConfig risk;
    WatchlistConfig watchlist;
    std::vector<HotkeyBinding> hotkeys = default_hotkeys();
    std::optional<std::string> theme;

    // Reads the whole file text. The error is the reader's message, naming the line and the key.
    static std::expected<Config, std::string> parse(std::string_view toml_text);

    // The file text that `save` writes, or the "Failed to serialize config: ..." error.
    Result<std::string> to_toml() const;

    // Writes the record to `path`, or to the default path when none or an empty one is given.
    // The new text replaces the old file in one step, so a failed save leaves the old file whole.
    Result<> save(const std::optional<std::string>& path = std::nullopt,
                  const Environment& env = process_environment()) const;

    friend bool operator==(const Config&, const Config&) = default;
};

// $HOME/.config/kesmarin/config.toml, or "Cannot determine home directory".
Result<std::filesystem::path> default_config_path(const Environment& env = process_environment());

}  // namespace kesmarin
