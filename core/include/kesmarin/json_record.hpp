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

template <class T>
struct Field {
    std::string_view name;
    void (*read)(JsonElement, T&);
    bool required = false;
};

template <class T>
struct RecordTraits;

template <class T>
T record(JsonElement v);

template <class T, T (*Read)(JsonElement)>
std::vector<T> list_with(JsonElement v) {
    if (!v.is_array()) invalid_type(v, "a sequence");
    std::vector<T> out;
    for (JsonElement item : v.get_array()) out.push_back(Read(item));
    return out;
}

template <class T>
std::vector<T> list(JsonElement v) {
    return list_with<T, record<T>>(v);
}

inline std::vector<std::string> text_list(JsonElement v) { return list_with<std::string, text>(v); }

// Field indexes sorted by name, for a binary search per key.
template <class T>
const auto& sorted_fields() {
    static const auto index = [] {
        constexpr auto& fields = RecordTraits<T>::fields;
        std::array<std::size_t, fields.size()> order{};
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](auto a, auto b) { return fields[a].name < fields[b].name; });
        return order;
    }();
    return index;
}

template <class T>
T record(JsonElement v) {
    using Traits = RecordTraits<T>;
    constexpr auto& fields = Traits::fields;
    if (!v.is_object()) invalid_type(v, fmt::format("struct {}", Traits::name));
    const auto& index = sorted_fields<T>();
    std::bitset<fields.size()> seen;
    T out{};
    for (auto [key, value] : v.get_object()) {
        auto it = std::lower_bound(index.begin(), index.end(), key,
                                   [](std::size_t i, std::string_view k) { return Traits::fields[i].name < k; });
        if (it == index.end() || fields[*it].name != key) continue;
        if (seen.test(*it)) fail_read(fmt::format("duplicate field `{}`", key));
        seen.set(*it);
        if (!value.is_null()) {
            fields[*it].read(value, out);
        } else if (fields[*it].required) {
            fail_read(fmt::format("missing field `{}` (null)", key));
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen.test(i)) fail_read(fmt::format("missing field `{}`", fields[i].name));
    }
    return out;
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
