// Reading the configuration file into `Config`. Error texts follow the wording of the common TOML
// deserialisers ("missing field `x`", "invalid type: ..., expected ...") and name the line.

#include <algorithm>
#include <cmath>
#include <limits>

#include <toml++/toml.h>

#include "kesmarin/config.hpp"

namespace kesmarin {

namespace {

// Turns TOML text into a `Config` in two stages: toml++ builds a table from the text, then one
// `read_` function per section copies its values out. The `opt_` helpers give an empty result for
// an absent key and throw `ParseFailure` for a value of the wrong type, so each reader decides
// what absence means: a default, an empty field or an error. The first failure ends the reading.
// `Config::parse` catches it and returns its message, so a caller gets either a complete `Config`
// or one error text.
struct ParseFailure {
    std::string message;
};

std::string location(const toml::source_region& where) {
    if (where.begin.line == 0) return {};
    return fmt::format(" at line {}, column {}", where.begin.line, where.begin.column);
}

// Names the type only: the value itself may be a secret (a password written as a number).
std::string_view describe(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return "string";
        case toml::node_type::integer: return "integer";
        case toml::node_type::floating_point: return "float";
        case toml::node_type::boolean: return "boolean";
        case toml::node_type::table: return "table";
        case toml::node_type::array: return "array";
        // The date, time and date-time types share one name here.
        default: return "date-time";
    }
}

[[noreturn]] void invalid_type(const toml::node& node, std::string_view expected, std::string_view key) {
    throw ParseFailure{fmt::format("invalid type: {}, expected {} for key `{}`{}", describe(node), expected,
                                   key, location(node.source()))};
}

// An absent key has no position of its own, so the error points at the table that lacks it; for a
// missing `broker` section that is the root table.
[[noreturn]] void missing_field(const toml::table& table, std::string_view key) {
    throw ParseFailure{fmt::format("missing field `{}`{}", key, location(table.source()))};
}

// Empty means the key is absent. A key set to "" is present and comes back as an empty string, so
// it also satisfies `req_string`.
std::optional<std::string> opt_string(const toml::table& t, std::string_view key) {
    const toml::node* node = t.get(key);
    if (node == nullptr) return std::nullopt;
    if (!node->is_string()) invalid_type(*node, "a string", key);
    return node->as_string()->get();
}

std::string req_string(const toml::table& t, std::string_view key) {
    auto value = opt_string(t, key);
    if (!value) missing_field(t, key);
    return *value;
}

std::optional<bool> opt_bool(const toml::table& t, std::string_view key) {
    const toml::node* node = t.get(key);
    if (node == nullptr) return std::nullopt;
    if (!node->is_boolean()) invalid_type(*node, "a boolean", key);
    return node->as_boolean()->get();
}

// An integer within [lo, hi]; `type_name` names the target type in the error ("i32", "u64").
template <class T>
std::optional<T> opt_integer(const toml::table& t, std::string_view key, std::string_view type_name) {
    const toml::node* node = t.get(key);
    if (node == nullptr) return std::nullopt;
    if (!node->is_integer()) invalid_type(*node, fmt::format("{}", type_name), key);
    const std::int64_t v = node->as_integer()->get();
    // TOML integers arrive as signed 64-bit, so an unsigned target only needs the test for
    // negatives, while i32 is compared with its own minimum: -2147483649 is refused.
    const bool below = std::numeric_limits<T>::is_signed ? v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) : v < 0;
    // The digits test must come first. i32 has 31 value bits, so 2147483648 is compared and
    // refused. u64 has 64, so no TOML integer can exceed it, and casting its maximum to int64
    // would give -1 and refuse every value from 0 up.
    const bool above = std::numeric_limits<T>::digits < 63 && v > static_cast<std::int64_t>(std::numeric_limits<T>::max());
    if (below || above) {
        throw ParseFailure{fmt::format("invalid value: integer `{}`, expected {} for key `{}`{}", v, type_name, key,
                                       location(node->source()))};
    }
    return static_cast<T>(v);
}

// A float; TOML integers are accepted and converted.
std::optional<double> opt_float(const toml::table& t, std::string_view key) {
    const toml::node* node = t.get(key);
    if (node == nullptr) return std::nullopt;
    // A double holds whole numbers exactly up to 2^53; larger ones may be rounded here.
    if (node->is_integer()) return static_cast<double>(node->as_integer()->get());
    if (!node->is_floating_point()) invalid_type(*node, "f64", key);
    // TOML allows `inf` and `nan`, and both pass through here. Callers that need a finite number
    // test for it themselves, as `opt_positive` and `read_hotkeys` do.
    return node->as_floating_point()->get();
}

// The pointer leads into the parsed table and is valid only while that table lives;
// `Config::parse` keeps the root for the whole reading. Null means the section is absent, while a
// bare `[risk]` header gives an empty table.
const toml::table* opt_table(const toml::table& t, std::string_view key, std::string_view type_name) {
    const toml::node* node = t.get(key);
    if (node == nullptr) return nullptr;
    if (!node->is_table()) invalid_type(*node, type_name, key);
    return node->as_table();
}

BrokerType read_broker_type(const toml::table& t) {
    const toml::node* node = t.get("broker_type");
    if (node == nullptr) return BrokerType::DxTrade;
    if (!node->is_string()) invalid_type(*node, "a string", "broker_type");
    const std::string& text = node->as_string()->get();
    // The match is exact and case-sensitive: "IBKR" is an unknown variant.
    if (text == "dxtrade") return BrokerType::DxTrade;
    if (text == "ibkr") return BrokerType::Ibkr;
    throw ParseFailure{fmt::format("unknown variant `{}`, expected `dxtrade` or `ibkr`{}", text,
                                   location(node->source()))};
}

BrokerConfig read_broker(const toml::table& root) {
    const toml::table* t = opt_table(root, "broker", "struct BrokerConfig");
    // This is the only section a file must have; the other readers fall back to defaults.
    if (t == nullptr) missing_field(root, "broker");
    BrokerConfig b;
    // Read before the URL, because the broker type decides whether `base_url` is required.
    b.broker_type = read_broker_type(*t);
    // TWS is reached by `gateway_address`: a base URL means nothing there.
    b.base_url = b.broker_type == BrokerType::Ibkr ? opt_string(*t, "base_url").value_or("") : req_string(*t, "base_url");
    b.gateway_address = opt_string(*t, "gateway_address");
    b.client_id = opt_integer<std::int32_t>(*t, "client_id", "i32");
    b.username = opt_string(*t, "username");
    b.password = opt_string(*t, "password");
    return b;
}

AccountConfig read_account(const toml::table& root) {
    AccountConfig a;
    if (const toml::table* t = opt_table(root, "account", "struct AccountConfig")) {
        a.id = opt_string(*t, "id");
        // Inside an `[account]` section, live trading needs an explicit `allow_live = true`;
        // leaving the key out gives false.
        a.allow_live = opt_bool(*t, "allow_live").value_or(false);
    }
    return a;
}

TuiConfig read_tui(const toml::table& root) {
    TuiConfig c;
    if (const toml::table* t = opt_table(root, "tui", "struct TuiConfig")) {
        // The fallbacks in this block apply only when `[tui]` exists. Without the section the
        // struct's own initial values stand, so a change of default has to consider both places.
        c.refresh_ms = opt_integer<std::uint64_t>(*t, "refresh_ms", "u64").value_or(100);
        c.debug_log = opt_string(*t, "debug_log");
        c.bell = opt_bool(*t, "bell").value_or(true);
        c.large_print = opt_integer<std::uint64_t>(*t, "large_print", "u64").value_or(5000);
        c.chart_regular_hours = opt_bool(*t, "chart_regular_hours").value_or(false);
    }
    return c;
}

// For a value of the right type but outside what is allowed; `invalid_type` covers the wrong type.
[[noreturn]] void invalid_value(const toml::node& node, std::string_view what, std::string_view key) {
    throw ParseFailure{fmt::format("invalid value: {} for key `{}`{}", what, key, location(node.source()))};
}

// A float that must be finite and above 0.
std::optional<double> opt_positive(const toml::table& t, std::string_view key) {
    auto v = opt_float(t, key);
    // An absent key passes as empty. Otherwise 0, -1, `inf` and `nan` are all refused. The lookup
    // cannot be null here, since `v` came from the same key.
    if (v && !(std::isfinite(*v) && *v > 0)) invalid_value(*t.get(key), "expected a finite number above 0", key);
    return v;
}

RiskConfig read_risk(const toml::table& root) {
    RiskConfig r;
    if (const toml::table* t = opt_table(root, "risk", "struct RiskConfig")) {
        // Falling back to the field's present value keeps the risk defaults in the struct alone,
        // whether the section or just a key is absent.
        r.price_collar_percent = opt_positive(*t, "price_collar_percent").value_or(r.price_collar_percent);
        r.max_order_quantity = opt_positive(*t, "max_order_quantity").value_or(r.max_order_quantity);
        r.max_order_value = opt_positive(*t, "max_order_value").value_or(r.max_order_value);
        r.max_quote_age_ms = opt_integer<std::uint64_t>(*t, "max_quote_age_ms", "u64").value_or(r.max_quote_age_ms);
    }
    return r;
}

// A file that names no watchlist gets the documented one; `symbols = []` keeps it empty.
WatchlistConfig read_watchlist(const toml::table& root) {
    WatchlistConfig w;
    const toml::table* t = opt_table(root, "watchlist", "struct WatchlistConfig");
    const toml::node* node = t ? t->get("symbols") : nullptr;
    if (node == nullptr) return WatchlistConfig::defaults();
    if (!node->is_array()) invalid_type(*node, "a sequence", "symbols");
    for (const toml::node& entry : *node->as_array()) {
        if (!entry.is_string()) invalid_type(entry, "a string", "symbols");
        auto symbol = watchlist_symbol(entry.as_string()->get());
        // One bad entry refuses the whole file instead of being skipped.
        if (!symbol) invalid_value(entry, "expected a symbol such as \"AAPL\" or \"BRK B\"", "symbols");
        // Duplicates are compared after conversion, so two spellings that convert to the same
        // symbol count as one. The first keeps its place in the order.
        if (std::ranges::find(w.symbols, *symbol) == w.symbols.end()) w.symbols.push_back(std::move(*symbol));
    }
    return w;
}

std::vector<HotkeyBinding> read_hotkeys(const toml::table& root) {
    const toml::node* node = root.get("hotkeys");
    // Only an absent key brings the default bindings; `hotkeys = []` leaves none.
    if (node == nullptr) return default_hotkeys();
    if (!node->is_array()) invalid_type(*node, "a sequence", "hotkeys");
    std::vector<HotkeyBinding> out;
    for (const toml::node& entry : *node->as_array()) {
        if (!entry.is_table()) invalid_type(entry, "struct HotkeyBinding", "hotkeys");
        const toml::table& t = *entry.as_table();
        // A binding that could send an absurd order is refused when the file is read, not at the key.
        auto offset = opt_float(t, "price_offset");
        // An offset may be 0 or negative, so it is tested for being finite only, unlike
        // `quantity`, which must be above 0.
        if (offset && !std::isfinite(*offset)) invalid_value(*t.get("price_offset"), "expected a finite number", "price_offset");
        // A binding that no key could press, or that names no action, is a mistake to say now.
        std::string key = req_string(t, "key");
        // The parsed key is used only as a test; the binding stores the text as written.
        if (!read_key_text(key)) {
            invalid_value(*t.get("key"), "expected a key such as \"Shift+!\", \"Alt+1\", \"Ctrl+Enter\" or \"F5\"", "key");
        }
        std::string action = req_string(t, "action");
        if (std::find(kHotkeyActions.begin(), kHotkeyActions.end(), action) == kHotkeyActions.end()) {
            invalid_value(*t.get("action"), "expected limit_buy, limit_sell, stop_buy, stop_sell, close_position or close_half", "action");
        }
        // An absent quantity or offset stays empty in the binding rather than getting a default
        // here.
        out.push_back({std::move(key), std::move(action), opt_positive(t, "quantity"), offset});
    }
    return out;
}

}  // namespace

std::expected<Config, std::string> Config::parse(std::string_view toml_text) {
    toml::table root;
    try {
        // A syntax error stops here, before any section is looked at, and carries toml++'s own
        // description.
        root = toml::parse(toml_text);
    } catch (const toml::parse_error& e) {
        return std::unexpected(fmt::format("{}{}", e.description(), location(e.source())));
    }
    try {
        Config c;
        // The order of these calls decides which error is reported: a file with mistakes in both
        // `broker` and `risk` names the one in `broker`.
        c.broker = read_broker(root);
        c.account = read_account(root);
        c.tui = read_tui(root);
        c.risk = read_risk(root);
        c.watchlist = read_watchlist(root);
        c.hotkeys = read_hotkeys(root);
        // A top-level key, so in the file it must stand before the first section header, or TOML
        // counts it as part of that section. The name is not checked here.
        c.theme = opt_string(root, "theme");
        return c;
    } catch (const ParseFailure& f) {
        return std::unexpected(f.message);
    }
}

}  // namespace kesmarin
