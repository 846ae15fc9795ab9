/*
 * Turns simdjson elements into strings, numbers, maps and records. The strict readers check the
 * type and throw a ReadError through fail_read on a mismatch, while the lenient ones return
 * nullopt for what they cannot use. read_record and read_list run the record readers inside
 * json::catching, so their callers get a Result. JsonDocument holds the parser that owns the
 * parsed data, so an element must not be used after its document is gone; the readers that return
 * text copy it out for that reason.
 */
#include "kesmarin/json_read.hpp"

#include "kesmarin/json_form.hpp"
#include "kesmarin/json_record.hpp"
#include "dxtrade/record_traits.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <limits>

namespace kesmarin {

using simdjson::dom::element_type;

namespace json {

namespace {

// Words the value found for an error message; `{:?}` quotes and escapes a string, so control
// characters in the input cannot garble the message.
std::string describe(JsonElement v) {
    switch (v.type()) {
        case element_type::NULL_VALUE: return "null";
        case element_type::BOOL: return fmt::format("boolean `{}`", bool(v.get_bool()));
        case element_type::INT64: return fmt::format("integer `{}`", int64_t(v.get_int64()));
        case element_type::UINT64: return fmt::format("integer `{}`", uint64_t(v.get_uint64()));
        case element_type::DOUBLE: return fmt::format("floating point `{}`", number_text(v.get_double()));
        case element_type::STRING: return fmt::format("string {:?}", std::string_view(v.get_string()));
        case element_type::ARRAY: return "sequence";
        case element_type::OBJECT: return "map";
    }
    return "value";
}

// Takes the number as text because the offending value may be an int64 or a uint64.
[[noreturn]] void invalid_value(std::string_view shown, std::string_view expected) {
    fail_read(fmt::format("invalid value: integer `{}`, expected {}", shown, expected));
}

}  // namespace

void invalid_type(JsonElement v, std::string_view expected) {
    fail_read(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

void fail_read(std::string message) { throw ReadError{std::move(message)}; }

// fmt prints the double 3.0 as `3`, so `.0` is added to keep it apart from an integer. 2.5 has a
// dot, 1e+20 an `e`, and `nan` and `inf` an `n`, so those stay as printed.
std::string number_text(double v) {
    std::string s = fmt::format("{}", v);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::string text(JsonElement v) {
    if (!v.is_string()) invalid_type(v, "a string");
    return std::string(std::string_view(v.get_string()));
}

// One call that reads and checks the type at once: the readers below are on every field of
// every push message, and asking the type first costs as much again.
std::int64_t integer(JsonElement v) {
    std::int64_t i = 0;
    if (v.get_int64().get(i) == simdjson::SUCCESS) return i;
    // simdjson gives the UINT64 type to integers above the int64 range, so 9223372036854775808 is
    // reported as a value out of range and not as a wrong type.
    if (v.type() == element_type::UINT64) invalid_value(fmt::format("{}", uint64_t(v.get_uint64())), "i64");
    invalid_type(v, "i64");
}

// Repeats the read of integer() instead of calling it, so that the error names i32 as the expected
// type.
std::int32_t int32(JsonElement v) {
    std::int64_t i = 0;
    if (v.get_int64().get(i) != simdjson::SUCCESS) {
        if (v.type() == element_type::UINT64) invalid_value(fmt::format("{}", uint64_t(v.get_uint64())), "i32");
        invalid_type(v, "i32");
    }
    // The range is checked while the value is still 64 bits wide: 3000000000 is refused here,
    // where the cast alone would give -1294967296.
    if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max()) {
        invalid_value(fmt::format("{}", i), "i32");
    }
    return static_cast<std::int32_t>(i);
}

// get_double also converts integers, so `5` reads as 5.0; an integer beyond 2^53 may lose its last
// digits.
double real(JsonElement v) {
    double d = 0;
    if (v.get_double().get(d) != simdjson::SUCCESS) invalid_type(v, "f64");
    return d;
}

bool flag(JsonElement v) {
    if (!v.is_bool()) invalid_type(v, "a boolean");
    return v.get_bool();
}

std::map<std::string, std::string> string_map(JsonElement v) {
    if (!v.is_object()) invalid_type(v, "a map");
    std::map<std::string, std::string> m;
    // With a repeated key the last value wins. An item that is not a string makes text() throw, so
    // no partly filled map is returned.
    for (auto [key, item] : v.get_object()) m.insert_or_assign(std::string(key), text(item));
    return m;
}

std::map<std::string, std::map<std::string, std::string>> string_map_map(JsonElement v) {
    if (!v.is_object()) invalid_type(v, "a map");
    std::map<std::string, std::map<std::string, std::string>> m;
    for (auto [key, item] : v.get_object()) m.insert_or_assign(std::string(key), string_map(item));
    return m;
}

std::optional<std::string> lenient_text(JsonElement v) { return string_or_number(&v); }
std::optional<double> lenient_real(JsonElement v) { return nan_as_none(&v); }

// Keys compare byte by byte, so "10" is lower than "9". The loop keeps views into the document and
// copies just the winner; an empty object gives nullopt.
std::optional<std::string> lowest_key(JsonElement v) {
    if (!v.is_object()) return std::nullopt;
    std::optional<std::string_view> lowest;
    for (auto [key, item] : v.get_object()) {
        if (!lowest || key < *lowest) lowest = key;
    }
    if (!lowest) return std::nullopt;
    return std::string(*lowest);
}

}  // namespace json

Result<JsonDocument> JsonDocument::parse(std::string_view text) {
    JsonDocument doc;
    // The parser lives on the heap because root_ points into it: moving the JsonDocument then
    // leaves that address unchanged.
    doc.parser_ = std::make_unique<simdjson::dom::parser>();
    // The last argument lets simdjson copy the input into a padded buffer when needed, so the
    // caller's text needs no padding.
    auto result = doc.parser_->parse(text.data(), text.size(), true);
    if (result.error()) return fail(Error::json(simdjson::error_message(result.error())));
    doc.root_ = result.value_unsafe();
    return doc;
}

std::optional<std::string> string_or_number(const JsonElement* value) {
    if (value == nullptr) return std::nullopt;
    switch (value->type()) {
        case element_type::NULL_VALUE: return std::nullopt;
        case element_type::STRING: return std::string(std::string_view(value->get_string()));
        case element_type::INT64: return fmt::format_int(int64_t(value->get_int64())).str();
        case element_type::UINT64: return fmt::format_int(uint64_t(value->get_uint64())).str();
        case element_type::DOUBLE: return json::number_text(value->get_double());
        // Booleans, arrays and objects come back as compact JSON text, for example `true` or
        // `[1,2]`.
        default: return simdjson::minify(*value);
    }
}

// JSON has no NaN literal, so one can arrive just as a string such as "NaN"; that fails the read
// as a double and gives nullopt, as null and a missing value do.
std::optional<double> nan_as_none(const JsonElement* value) {
    double d = 0;
    if (value == nullptr || value->get_double().get(d) != simdjson::SUCCESS) return std::nullopt;
    return d;
}

// Copies the whole tree by recursion, so the result stays valid after the document is destroyed.
// With a repeated key the last value wins.
Json to_nlohmann(JsonElement v) {
    switch (v.type()) {
        case element_type::NULL_VALUE: return nullptr;
        case element_type::BOOL: return bool(v.get_bool());
        case element_type::INT64: return int64_t(v.get_int64());
        case element_type::UINT64: return uint64_t(v.get_uint64());
        case element_type::DOUBLE: return double(v.get_double());
        case element_type::STRING: return std::string(std::string_view(v.get_string()));
        case element_type::ARRAY: {
            Json out = Json::array();
            for (JsonElement item : v.get_array()) out.push_back(to_nlohmann(item));
            return out;
        }
        case element_type::OBJECT: {
            Json out = Json::object();
            for (auto [key, item] : v.get_object()) out[std::string(key)] = to_nlohmann(item);
            return out;
        }
    }
    return nullptr;
}

template <class T>
Result<T> read_record(JsonElement value) {
    return json::catching([&] { return json::record<T>(value); });
}

template <class T>
Result<std::vector<T>> read_list(JsonElement value) {
    return json::catching([&] { return json::list<T>(value); });
}

// The templates are defined in a source file, so other files can link just the types instantiated
// here; a new record type has to be in KESMARIN_FOR_EACH_JSON_RECORD.
#define KESMARIN_INSTANTIATE(T)                     \
    template Result<T> read_record<T>(JsonElement); \
    template Result<std::vector<T>> read_list<T>(JsonElement);
KESMARIN_FOR_EACH_JSON_RECORD(KESMARIN_INSTANTIATE)
#undef KESMARIN_INSTANTIATE

}  // namespace kesmarin
