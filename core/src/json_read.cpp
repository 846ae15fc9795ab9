#include "kesmarin/json_read.hpp"

#include "kesmarin/json_form.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <limits>

namespace kesmarin {

namespace {

using simdjson::dom::element_type;

// Thrown inside the readers, turned into a JsonError at the boundary.
struct ReadFailure {
    std::string message;
};

// Shortest text that reads back to the same double, with ".0" on whole values.
std::string number_text(double v) {
    std::string s = fmt::format("{}", v);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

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

[[noreturn]] void invalid_type(JsonElement v, std::string_view expected) {
    throw ReadFailure{fmt::format("invalid type: {}, expected {}", describe(v), expected)};
}

[[noreturn]] void invalid_value(std::string_view shown, std::string_view expected) {
    throw ReadFailure{fmt::format("invalid value: integer `{}`, expected {}", shown, expected)};
}

// ---- plain readers: the JSON type must match ----

std::string text(JsonElement v) {
    if (!v.is_string()) invalid_type(v, "a string");
    return std::string(std::string_view(v.get_string()));
}

std::int64_t integer(JsonElement v) {
    if (v.type() == element_type::INT64) return v.get_int64();
    if (v.type() == element_type::UINT64) invalid_value(fmt::format("{}", uint64_t(v.get_uint64())), "i64");
    invalid_type(v, "i64");
}

std::int32_t int32(JsonElement v) {
    if (v.type() == element_type::UINT64) invalid_value(fmt::format("{}", uint64_t(v.get_uint64())), "i32");
    if (v.type() != element_type::INT64) invalid_type(v, "i32");
    const std::int64_t i = v.get_int64();
    if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max()) {
        invalid_value(fmt::format("{}", i), "i32");
    }
    return static_cast<std::int32_t>(i);
}

double real(JsonElement v) {
    if (!v.is_number()) invalid_type(v, "f64");
    return v.get_double();
}

bool flag(JsonElement v) {
    if (!v.is_bool()) invalid_type(v, "a boolean");
    return v.get_bool();
}

std::map<std::string, std::string> string_map(JsonElement v) {
    if (!v.is_object()) invalid_type(v, "a map");
    std::map<std::string, std::string> m;
    for (auto [key, item] : v.get_object()) m.insert_or_assign(std::string(key), text(item));
    return m;
}

// ---- records: a table of fields per type, looked up by key ----

template <class T>
struct Field {
    std::string_view name;
    void (*read)(JsonElement, T&);
};

template <class T>
struct RecordTraits;

template <class T>
T record(JsonElement v);

template <class T>
std::vector<T> list(JsonElement v) {
    if (!v.is_array()) invalid_type(v, "a sequence");
    std::vector<T> out;
    for (JsonElement item : v.get_array()) out.push_back(record<T>(item));
    return out;
}

// Field `name` read with `reader`; the member has the JSON key's name.
#define KESMARIN_FIELD(name, reader) \
    Field<Record> { #name, [](JsonElement v, Record& r) { r.name = reader(v); } }

std::optional<std::string> lenient_text(JsonElement v) { return string_or_number(&v); }
std::optional<double> lenient_real(JsonElement v) { return nan_as_none(&v); }

template <>
struct RecordTraits<OrderLeg> {
    using Record = OrderLeg;
    static constexpr std::string_view name = "OrderLeg";
    static constexpr std::array fields = {
        KESMARIN_FIELD(instrument, text),         KESMARIN_FIELD(positionEffect, text),
        KESMARIN_FIELD(price, lenient_real),      KESMARIN_FIELD(legRatio, lenient_real),
        KESMARIN_FIELD(quantity, lenient_real),   KESMARIN_FIELD(filledQuantity, lenient_real),
        KESMARIN_FIELD(remainingQuantity, lenient_real), KESMARIN_FIELD(averagePrice, lenient_real),
    };
};

template <>
struct RecordTraits<Order> {
    using Record = Order;
    static constexpr std::string_view name = "Order";
    static constexpr std::array fields = {
        KESMARIN_FIELD(account, text),
        KESMARIN_FIELD(orderId, lenient_text),
        KESMARIN_FIELD(orderCode, text),
        KESMARIN_FIELD(version, integer),
        KESMARIN_FIELD(clientOrderId, text),
        KESMARIN_FIELD(actionCode, text),
        KESMARIN_FIELD(legCount, integer),
        KESMARIN_FIELD(type, text),
        KESMARIN_FIELD(instrument, text),
        KESMARIN_FIELD(status, text),
        KESMARIN_FIELD(finalStatus, flag),
        KESMARIN_FIELD(side, text),
        KESMARIN_FIELD(tif, text),
        KESMARIN_FIELD(legs, list<OrderLeg>),
        KESMARIN_FIELD(issueTime, text),
        KESMARIN_FIELD(transactionTime, text),
        KESMARIN_FIELD(orderChainId, lenient_text),
        KESMARIN_FIELD(quantity, lenient_real),
        KESMARIN_FIELD(limitPrice, lenient_real),
        KESMARIN_FIELD(averagePrice, lenient_real),
        KESMARIN_FIELD(filledQuantity, lenient_real),
        KESMARIN_FIELD(remainingQuantity, lenient_real),
        KESMARIN_FIELD(rejectReason, text),
        KESMARIN_FIELD(timeInForce, text),
        KESMARIN_FIELD(instruments, to_nlohmann),
        KESMARIN_FIELD(createdTime, integer),
        KESMARIN_FIELD(modifiedTime, integer),
        KESMARIN_FIELD(lastFillTime, integer),
    };
};

template <>
struct RecordTraits<PositionKey> {
    using Record = PositionKey;
    static constexpr std::string_view name = "PositionKey";
    static constexpr std::array fields = {
        KESMARIN_FIELD(instrumentId, lenient_text),
        KESMARIN_FIELD(positionCode, text),
    };
};

template <>
struct RecordTraits<Position> {
    using Record = Position;
    static constexpr std::string_view name = "Position";
    static constexpr std::array fields = {
        KESMARIN_FIELD(uid, text),          KESMARIN_FIELD(accountId, text),
        KESMARIN_FIELD(positionKey, record<PositionKey>),
        KESMARIN_FIELD(quantity, real),     KESMARIN_FIELD(cost, real),
        KESMARIN_FIELD(costBasis, real),    KESMARIN_FIELD(openCost, real),
        KESMARIN_FIELD(marginRate, real),   KESMARIN_FIELD(time, integer),
        KESMARIN_FIELD(modifiedTime, integer), KESMARIN_FIELD(userLogin, text),
        KESMARIN_FIELD(takeProfit, to_nlohmann), KESMARIN_FIELD(stopLoss, to_nlohmann),
        KESMARIN_FIELD(symbol, text),
    };
};

template <>
struct RecordTraits<Instrument> {
    using Record = Instrument;
    static constexpr std::string_view name = "Instrument";
    static constexpr std::array fields = {
        KESMARIN_FIELD(id, lenient_text),       KESMARIN_FIELD(symbol, text),
        KESMARIN_FIELD(description, text),      KESMARIN_FIELD(type, text),
        KESMARIN_FIELD(subtype, text),          KESMARIN_FIELD(currency, text),
        KESMARIN_FIELD(currencyPrecision, int32), KESMARIN_FIELD(precision, int32),
        KESMARIN_FIELD(pipsSize, real),         KESMARIN_FIELD(quantityIncrement, real),
        KESMARIN_FIELD(quantityPrecision, int32), KESMARIN_FIELD(priceIncrement, real),
        KESMARIN_FIELD(lotSize, real),          KESMARIN_FIELD(multiplier, real),
        KESMARIN_FIELD(open, flag),             KESMARIN_FIELD(tradingHours, text),
        KESMARIN_FIELD(additionalFields, string_map),
    };
};

template <>
struct RecordTraits<AccountMetrics> {
    using Record = AccountMetrics;
    static constexpr std::string_view name = "AccountMetrics";
    static constexpr std::array fields = {
        KESMARIN_FIELD(availableFunds, real), KESMARIN_FIELD(openPl, real),
        KESMARIN_FIELD(equity, real),         KESMARIN_FIELD(initialMargin, real),
        KESMARIN_FIELD(maintenanceMargin, real), KESMARIN_FIELD(netLiquidation, real),
        KESMARIN_FIELD(cashWithoutLoan, real), KESMARIN_FIELD(stockBuyingPower, real),
        KESMARIN_FIELD(settledFunds, real),   KESMARIN_FIELD(dayClosedPl, real),
        KESMARIN_FIELD(dayNetPl, real),       KESMARIN_FIELD(dayOpenPl, real),
    };
};

#undef KESMARIN_FIELD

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
    if (!v.is_object()) invalid_type(v, fmt::format("struct {}", Traits::name));
    const auto& index = sorted_fields<T>();
    std::bitset<Traits::fields.size()> seen;
    T out{};
    for (auto [key, value] : v.get_object()) {
        auto it = std::lower_bound(index.begin(), index.end(), key,
                                   [](std::size_t i, std::string_view k) { return Traits::fields[i].name < k; });
        if (it == index.end() || Traits::fields[*it].name != key) continue;  // unknown keys are ignored
        if (seen.test(*it)) throw ReadFailure{fmt::format("duplicate field `{}`", key)};
        seen.set(*it);
        if (!value.is_null()) Traits::fields[*it].read(value, out);
    }
    return out;
}

}  // namespace

Result<JsonDocument> JsonDocument::parse(std::string_view text) {
    JsonDocument doc;
    doc.parser_ = std::make_unique<simdjson::dom::parser>();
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
        case element_type::INT64: return fmt::format("{}", int64_t(value->get_int64()));
        case element_type::UINT64: return fmt::format("{}", uint64_t(value->get_uint64()));
        case element_type::DOUBLE: return number_text(value->get_double());
        default: return simdjson::minify(*value);
    }
}

std::optional<double> nan_as_none(const JsonElement* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return double(value->get_double());
}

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
    try {
        return record<T>(value);
    } catch (const ReadFailure& f) {
        return fail(Error::json(f.message));
    }
}

template <class T>
Result<std::vector<T>> read_list(JsonElement value) {
    try {
        return list<T>(value);
    } catch (const ReadFailure& f) {
        return fail(Error::json(f.message));
    }
}

#define KESMARIN_INSTANTIATE(T)                     \
    template Result<T> read_record<T>(JsonElement); \
    template Result<std::vector<T>> read_list<T>(JsonElement);
KESMARIN_FOR_EACH_JSON_RECORD(KESMARIN_INSTANTIATE)
#undef KESMARIN_INSTANTIATE

}  // namespace kesmarin
