#pragma once

// Diagnostic lines on standard error. Each line starts with a bracketed area tag ("[state] ",
// "[connect] " ...). Debug lines appear only while the KESMARIN_DEBUG switch is on; the switch is
// read from the environment once, the first time it is asked for.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace kesmarin::diag {

bool debug_enabled();
// Replaces the environment's answer (tests); std::nullopt goes back to the environment.
void set_debug_override(std::optional<bool> on);

// Writes one line (a line feed is added) to standard error in a single write.
void write_line(std::string_view text);

template <class... Args>
void always(fmt::format_string<Args...> f, Args&&... args) {
    write_line(fmt::format(f, std::forward<Args>(args)...));
}

template <class... Args>
void debug(fmt::format_string<Args...> f, Args&&... args) {
    if (debug_enabled()) write_line(fmt::format(f, std::forward<Args>(args)...));
}

// The first `max_chars` characters (code points) of `text`, for lines that quote outside input.
std::string_view cut(std::string_view text, std::size_t max_chars);

// Debug form: texts quoted and escaped, optionals as Some(..) / None, floats with a fractional
// part, lists in brackets, maps in braces.
std::string debug_form(std::string_view text);
inline std::string debug_form(const std::string& text) { return debug_form(std::string_view(text)); }
inline std::string debug_form(const char* text) { return debug_form(std::string_view(text)); }
std::string debug_form(double value);
std::string debug_form(bool value);
std::string debug_form(long long value);
inline std::string debug_form(long value) { return debug_form(static_cast<long long>(value)); }
inline std::string debug_form(int value) { return debug_form(static_cast<long long>(value)); }

// Declared together first so that nested containers find each other.
template <class T>
std::string debug_form(const std::optional<T>& value);
template <class T>
std::string debug_form(const std::vector<T>& list);
template <class K, class V>
std::string debug_form(const std::map<K, V>& map);
template <class K, class V>
std::string debug_form(const std::unordered_map<K, V>& map);

template <class T>
std::string debug_form(const std::optional<T>& value) {
    return value ? fmt::format("Some({})", debug_form(*value)) : std::string("None");
}

template <class T>
std::string debug_form(const std::vector<T>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        out += debug_form(list[i]);
    }
    return out + "]";
}

template <class Map>
std::string debug_map_form(const Map& map) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : map) {
        if (!first) out += ", ";
        first = false;
        out += debug_form(k) + ": " + debug_form(v);
    }
    return out + "}";
}

template <class K, class V>
std::string debug_form(const std::map<K, V>& map) { return debug_map_form(map); }
template <class K, class V>
std::string debug_form(const std::unordered_map<K, V>& map) { return debug_map_form(map); }

// A value to be printed in debug form, formatted only when the line is written:
// diag::debug("[x] {}", diag::dbg(value)) costs nothing while the switch is off.
template <class T>
struct DebugView {
    const T& value;
};
template <class T>
DebugView<T> dbg(const T& value) { return {value}; }

}  // namespace kesmarin::diag

template <class T>
struct fmt::formatter<kesmarin::diag::DebugView<T>> : fmt::formatter<std::string_view> {
    auto format(const kesmarin::diag::DebugView<T>& v, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(kesmarin::diag::debug_form(v.value), ctx);
    }
};
