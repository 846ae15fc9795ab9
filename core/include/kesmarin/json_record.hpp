#pragma once

// The machinery behind reading JSON objects into records: plain field readers that insist on the
// JSON type, and a table of fields per record type. A record lists its fields once:
//
//   template <> struct json::RecordTraits<Quote> {
//       using Record = Quote;
//       static constexpr std::string_view name = "Quote";
//       static constexpr std::array fields = {KESMARIN_FIELD(symbol, json::text), ...};
//   };
//
// Unknown keys are ignored, a JSON null leaves an optional field as it is, a field given twice
// fails the record ("duplicate field `x`"), and a required field that is missing or null fails it
// too: a null must not stand for a value.

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "kesmarin/error.hpp"

namespace kesmarin {

using JsonElement = simdjson::dom::element;

namespace json {

// Thrown by the readers below; `catching` turns it into a JsonError.
struct ReadError {
    std::string message;
};

[[noreturn]] void invalid_type(JsonElement v, std::string_view expected);
[[noreturn]] void fail_read(std::string message);

// Shortest text that reads back to the same double, with ".0" on whole values.
std::string number_text(double v);

std::string text(JsonElement v);
std::int64_t integer(JsonElement v);
std::int32_t int32(JsonElement v);
double real(JsonElement v);
bool flag(JsonElement v);
std::map<std::string, std::string> string_map(JsonElement v);
std::map<std::string, std::map<std::string, std::string>> string_map_map(JsonElement v);
// Never fail: string_or_number and nan_as_none as field readers.
std::optional<std::string> lenient_text(JsonElement v);
std::optional<double> lenient_real(JsonElement v);
// The lowest key of an object in byte order; nothing for an empty object or another value.
std::optional<std::string> lowest_key(JsonElement v);

template <class T>
struct Field {
    std::string_view name;
    void (*read)(JsonElement, T&);
    bool required = false;
};

template <class T>
struct RecordTraits;

// The field found at each key position of the last record read: the elements of a list give
// their keys in the same order, so a key is then checked against one name, not searched for.
template <class T>
struct KeyOrder {
    std::array<std::uint8_t, 64> field_at{};  // field index + 1; 0 where not known
};

template <class T>
void read_into(JsonElement v, T& out, KeyOrder<T>& order);

template <class T>
T record(JsonElement v) {
    T out{};
    KeyOrder<T> order;
    read_into(v, out, order);
    return out;
}

template <class T, T (*Read)(JsonElement)>
std::vector<T> list_with(JsonElement v) {
    if (!v.is_array()) invalid_type(v, "a sequence");
    const auto array = v.get_array();
    std::vector<T> out;
    out.reserve(array.size());
    for (JsonElement item : array) out.push_back(Read(item));
    return out;
}

// Each element read straight into its place in the list.
template <class T>
std::vector<T> list(JsonElement v) {
    if (!v.is_array()) invalid_type(v, "a sequence");
    const auto array = v.get_array();
    std::vector<T> out;
    out.reserve(array.size());
    KeyOrder<T> order;
    for (JsonElement item : array) read_into(item, out.emplace_back(), order);
    return out;
}

inline std::vector<std::string> text_list(JsonElement v) { return list_with<std::string, text>(v); }

// Keys ordered by length first: most steps of a search then compare two sizes, not two texts.
constexpr bool key_before(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Field indexes in key order, for a binary search per key.
template <class T>
constexpr auto sorted_fields() {
    constexpr auto& fields = RecordTraits<T>::fields;
    std::array<std::size_t, fields.size()> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return key_before(fields[a].name, fields[b].name); });
    return order;
}

// Equal texts, compared in place: a record's keys are short, and a library call per key (as
// `==` makes) was a tenth of reading a push message.
inline bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    std::size_t i = 0;
    for (; i + 8 <= a.size(); i += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) return false;
    }
    for (; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// The index of the field named `key`, the `position`-th key of its object; fields.size() when
// the record has no such field.
template <class T>
std::size_t field_of(std::string_view key, std::size_t position, KeyOrder<T>& order) {
    constexpr auto& fields = RecordTraits<T>::fields;
    static_assert(fields.size() < 255);
    const bool remembered = position < order.field_at.size();
    if (remembered && order.field_at[position] != 0 && same_text(fields[order.field_at[position] - 1].name, key)) {
        return order.field_at[position] - 1;
    }
    static constexpr auto index = sorted_fields<T>();
    auto it = std::lower_bound(index.begin(), index.end(), key,
                               [](std::size_t i, std::string_view k) { return key_before(fields[i].name, k); });
    if (it == index.end() || fields[*it].name != key) return fields.size();
    if (remembered) order.field_at[position] = static_cast<std::uint8_t>(*it + 1);
    return *it;
}

template <class T>
void read_into(JsonElement v, T& out, KeyOrder<T>& order) {
    using Traits = RecordTraits<T>;
    constexpr auto& fields = Traits::fields;
    if (!v.is_object()) invalid_type(v, fmt::format("struct {}", Traits::name));
    std::bitset<fields.size()> seen;
    std::size_t position = 0;
    for (auto [key, value] : v.get_object()) {
        const std::size_t field = field_of(key, position++, order);
        if (field == fields.size()) continue;
        if (seen.test(field)) fail_read(fmt::format("duplicate field `{}`", key));
        seen.set(field);
        if (!value.is_null()) {
            fields[field].read(value, out);
        } else if (fields[field].required) {
            fail_read(fmt::format("missing field `{}` (null)", key));
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen.test(i)) fail_read(fmt::format("missing field `{}`", fields[i].name));
    }
}

// Runs a reading step, turning a read failure into a JsonError.
template <class F>
auto catching(F&& step) -> Result<decltype(step())> {
    try {
        return step();
    } catch (const ReadError& e) {
        return fail(Error::json(e.message));
    }
}

}  // namespace json

// Field `name` read with `reader`; the member has the JSON key's name.
#define KESMARIN_FIELD(name, reader) \
    ::kesmarin::json::Field<Record> { #name, [](::kesmarin::JsonElement v, Record& r) { r.name = reader(v); } }
#define KESMARIN_REQUIRED(name, reader)                                                                    \
    ::kesmarin::json::Field<Record> {                                                                      \
        #name, [](::kesmarin::JsonElement v, Record& r) { r.name = reader(v); }, true                      \
    }

}  // namespace kesmarin
