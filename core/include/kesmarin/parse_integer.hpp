#pragma once

// A whole text read as a signed integer: at most one sign ("+" or "-"), then digits only.

#include <charconv>
#include <optional>
#include <string_view>

namespace kesmarin {

template <class Int>
std::optional<Int> parse_integer(std::string_view text) {
    // from_chars takes a "-" but not a "+": drop one "+", and let no second sign follow either.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    Int value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace kesmarin
