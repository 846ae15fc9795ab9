/*
 * Reads the small texts a configuration is made of (key names, watchlist symbols) and writes a
 * whole configuration out as TOML. Saving picks the target path, creates its directory, turns the
 * configuration into text through a small writer and then hands that text to the file writer. A
 * failure at one step ends the save with an error, and the steps after it do not run.
 */
#include "kesmarin/config.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <sstream>

#include <toml++/toml.h>

#include "kesmarin/atomic_write.hpp"
#include "kesmarin/private_files.hpp"

namespace kesmarin {

namespace fs = std::filesystem;

std::string_view broker_type_name(BrokerType type) {
    return type == BrokerType::Ibkr ? "ibkr" : "dxtrade";
}

// Strips modifiers from the front, in whatever order they come, until one key is left. "Shift++"
// loses "Shift+" and leaves "+", which the loop no longer splits because nothing follows it. Names
// are case-sensitive: "ctrl+A" gives nothing, and so does "+A", whose modifier is empty.
std::optional<KeyText> read_key_text(std::string_view text) {
    static constexpr std::string_view kNames[] = {"Enter", "Esc",  "Tab",    "Backspace", "Delete", "Insert",
                                                  "Home",  "End",  "PageUp", "PageDown",  "Up",     "Down",
                                                  "Left",  "Right", "Space", "F1",        "F2",     "F3",
                                                  "F4",    "F5",   "F6",     "F7",        "F8",     "F9",
                                                  "F10",   "F11",  "F12"};
    KeyText key;
    // A "+" right at the end is the key itself ("Shift++"), not a separator.
    for (auto plus = text.find('+'); plus != std::string_view::npos && plus + 1 < text.size(); plus = text.find('+')) {
        const std::string_view modifier = text.substr(0, plus);
        if (modifier == "Shift") {
            key.shift = true;
        } else if (modifier == "Alt") {
            key.alt = true;
        } else if (modifier == "Ctrl") {
            key.ctrl = true;
        } else {
            return std::nullopt;
        }
        text.remove_prefix(plus + 1);
    }
    // One visible ASCII character stands for itself. A space fails this test and has to be spelled
    // "Space".
    if (text.size() == 1 && static_cast<unsigned char>(text[0]) > 0x20 && static_cast<unsigned char>(text[0]) < 0x7f) {
        key.character = text[0];
        return key;
    }
    if (std::find(std::begin(kNames), std::end(kNames), text) == std::end(kNames)) return std::nullopt;
    key.name = std::string(text);
    return key;
}

std::vector<HotkeyBinding> default_hotkeys() {
    return {
        {"Shift+!", "limit_buy", 1.0, std::nullopt},
        {"Shift+@", "limit_buy", 2.0, std::nullopt},
        {"Alt+1", "limit_sell", 1.0, 0.05},
        {"Alt+2", "limit_sell", 2.0, 0.05},
        {"Shift+C", "close_half", std::nullopt, std::nullopt},
        {"Shift+X", "close_position", std::nullopt, std::nullopt},
    };
}

// Returns the symbol in upper case, so "brk.b" and "BRK.B" become the same entry. A space is
// accepted inside the text but not at either end, and an unfit text gives nothing rather than a
// trimmed version.
std::optional<std::string> watchlist_symbol(std::string_view text) {
    constexpr std::size_t kLongest = 32;
    if (text.empty() || text.size() > kLongest || text.front() == ' ' || text.back() == ' ') return std::nullopt;
    std::string out;
    for (const char c : text) {
        // isalnum and toupper are undefined for negative values, which a plain char can hold for
        // bytes above 0x7f.
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '.' && c != '-' && c != '/' && c != ' ') return std::nullopt;
        out.push_back(static_cast<char>(std::toupper(u)));
    }
    return out;
}

Result<fs::path> default_config_path(const Environment& env) {
    auto home = env.get("HOME");
    if (!home) return fail(Error::config("Cannot determine home directory"));
    return fs::path(*home) / ".config" / "kesmarin" / "config.toml";
}

namespace {

// TOML basic string (double quotes, one line) with the reader's own escaping rules.
std::string toml_string(const std::string& text) {
    std::ostringstream out;
    // Without literal and multi-line strings, a text with quotes or line breaks is escaped and
    // stays on the one line its key is written on.
    constexpr auto flags = toml::toml_formatter::default_flags & ~toml::format_flags::allow_literal_strings &
                           ~toml::format_flags::allow_multi_line_strings;
    out << toml::toml_formatter{toml::value<std::string>(text), flags};
    return out.str();
}

// Shortest text that reads back to the same value, always with a fractional part or exponent.
std::string toml_float(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    std::string s = fmt::format("{}", v);
    // A bare "2" would read back as a TOML integer, so 2.0 is written "2.0"; "1e+20" already shows
    // that it is a float.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Collects the text line by line. The type of the value decides its form: a string_view goes out
// as it stands, a std::string is quoted and escaped, and an empty optional leaves the key out.
// Numbers, booleans and lists are therefore wrapped in string_view by the caller; passed as
// std::string they would end up in quotes.
class TomlWriter {
public:
    void table(std::string_view header) {
        if (!out_.empty()) out_ += '\n';
        out_ += header;
        out_ += '\n';
    }
    void key(std::string_view name, std::string_view literal) { out_ += fmt::format("{} = {}\n", name, literal); }
    void key(std::string_view name, const std::string& text) { key(name, std::string_view(toml_string(text))); }
    void key(std::string_view name, const std::optional<std::string>& text) {
        if (text) key(name, *text);
    }
    void key(std::string_view name, const std::optional<double>& v) {
        if (v) key(name, std::string_view(toml_float(*v)));
    }
    // Moves the text out, so it is called once, at the end.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

}  // namespace

Result<std::string> Config::to_toml() const {
    // TOML integers are read as signed 64-bit, while these two settings are unsigned: a value
    // above 9223372036854775807 is refused before anything is written.
    for (const auto& [key, value] : {std::pair{"refresh_ms", tui.refresh_ms}, std::pair{"max_quote_age_ms", risk.max_quote_age_ms}}) {
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return fail(Error::config(
                fmt::format("Failed to serialize config: {} {} is out of range for a TOML integer", key, value)));
        }
    }
    TomlWriter w;
    // Keys outside a table must come before the first header, since TOML counts every later key as
    // part of the table above it.
    w.key("theme", theme);
    // With no bindings an explicit empty list is written, so that reading the file back does not
    // bring the default hotkeys back.
    if (hotkeys.empty()) w.key("hotkeys", std::string_view("[]"));

    w.table("[broker]");
    w.key("broker_type", std::string(broker_type_name(broker.broker_type)));
    w.key("base_url", broker.base_url);
    w.key("gateway_address", broker.gateway_address);
    if (broker.client_id) w.key("client_id", std::string_view(fmt::format("{}", *broker.client_id)));

    w.table("[account]");
    w.key("id", account.id);
    w.key("allow_live", std::string_view(account.allow_live ? "true" : "false"));

    w.table("[tui]");
    w.key("refresh_ms", std::string_view(fmt::format("{}", tui.refresh_ms)));
    w.key("debug_log", tui.debug_log);
    w.key("bell", std::string_view(tui.bell ? "true" : "false"));
    w.key("large_print", std::string_view(fmt::format("{}", tui.large_print)));
    w.key("chart_regular_hours", std::string_view(tui.chart_regular_hours ? "true" : "false"));

    w.table("[risk]");
    // The optional selects the overload that writes floats, so a limit of 5 goes out as "5.0".
    w.key("price_collar_percent", std::optional<double>(risk.price_collar_percent));
    w.key("max_order_quantity", std::optional<double>(risk.max_order_quantity));
    w.key("max_order_value", std::optional<double>(risk.max_order_value));
    w.key("max_quote_age_ms", std::string_view(fmt::format("{}", risk.max_quote_age_ms)));

    // Written even when empty: a list the trader emptied must not read back as the default one.
    w.table("[watchlist]");
    std::string list;
    // Each symbol is quoted by itself: AAPL and BRK.B give ["AAPL", "BRK.B"], and no symbols give
    // [].
    for (const std::string& symbol : watchlist.symbols) list += (list.empty() ? "" : ", ") + toml_string(symbol);
    w.key("symbols", std::string_view(fmt::format("[{}]", list)));

    // Each binding becomes one more element of the `hotkeys` array. This loop and the "[]" above
    // exclude each other, as TOML does not let a key written as a plain list be extended by such
    // tables.
    for (const HotkeyBinding& h : hotkeys) {
        w.table("[[hotkeys]]");
        w.key("key", h.key);
        w.key("action", h.action);
        w.key("quantity", h.quantity);
        w.key("price_offset", h.price_offset);
    }
    return w.take();
}

// An absent path and an empty one both mean the default location, which needs HOME to be set.
Result<> Config::save(const std::optional<std::string>& path, const Environment& env) const {
    fs::path target;
    if (path && !path->empty()) {
        target = *path;
    } else {
        auto fallback = default_config_path(env);
        if (!fallback) return fail(fallback.error());
        target = *fallback;
    }

    // A bare file name has no parent, so there is no directory to create.
    if (fs::path parent = target.parent_path(); !parent.empty()) {
        if (std::error_code ec = create_private_directories(parent)) {
            return fail(Error::config(
                fmt::format("Failed to create config directory {}: {}", parent.string(), ec.message())));
        }
    }

    // The whole text exists before the target is touched, so a value that cannot be written leaves
    // an earlier file as it was.
    auto text = to_toml();
    if (!text) return fail(text.error());

    if (std::error_code ec = write_file_atomically(target, *text)) {
        return fail(Error::config(fmt::format("Failed to write {}: {}", target.string(), ec.message())));
    }
    return {};
}

}  // namespace kesmarin
