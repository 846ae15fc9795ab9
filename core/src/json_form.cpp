/*
 * Converts between JSON text and the program's records: templates read one record or a list of
 * them, and orders are written back out as JSON. Reading parses the text first and hands the
 * document's root to the record reader, so a syntax error is returned before any field is looked
 * at. Writing gives each key a value even when the field is absent, so an order's JSON keeps the
 * same shape.
 */
#include "kesmarin/json_form.hpp"

#include <cmath>

#include "kesmarin/json_read.hpp"

namespace kesmarin {

template <class T>
Result<T> from_json_text(std::string_view text) {
    auto doc = JsonDocument::parse(text);
    if (!doc) return fail(doc.error());
    return read_record<T>(doc->root());
}

template <class T>
Result<std::vector<T>> list_from_json_text(std::string_view text) {
    auto doc = JsonDocument::parse(text);
    if (!doc) return fail(doc.error());
    return read_list<T>(doc->root());
}

// The template bodies are visible only in this source file, so both readers are instantiated here
// for each listed record type. Using them with a type outside the list would fail at link time.
#define KESMARIN_INSTANTIATE(T)                             \
    template Result<T> from_json_text<T>(std::string_view); \
    template Result<std::vector<T>> list_from_json_text<T>(std::string_view);
KESMARIN_FOR_EACH_JSON_RECORD(KESMARIN_INSTANTIATE)
#undef KESMARIN_INSTANTIATE

namespace {

// JSON has no way to write NaN or infinity, so these become null and look the same as an absent
// value to a reader.
void put_float(nlohmann::ordered_json& out, const char* key, const std::optional<double>& v) {
    if (v && std::isfinite(*v)) out[key] = *v; else out[key] = nullptr;
}

template <class T>
void put(nlohmann::ordered_json& out, const char* key, const std::optional<T>& v) {
    if (v) out[key] = *v; else out[key] = nullptr;
}

// The ordered JSON type keeps keys as inserted, so the order of these calls is the order in the
// text.
nlohmann::ordered_json leg_json(const OrderLeg& l) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    put(j, "instrument", l.instrument);
    put(j, "positionEffect", l.positionEffect);
    put_float(j, "price", l.price);
    put_float(j, "legRatio", l.legRatio);
    put_float(j, "quantity", l.quantity);
    put_float(j, "filledQuantity", l.filledQuantity);
    put_float(j, "remainingQuantity", l.remainingQuantity);
    put_float(j, "averagePrice", l.averagePrice);
    return j;
}

}  // namespace

nlohmann::ordered_json to_json(const Order& o) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    put(j, "account", o.account);
    put(j, "orderId", o.orderId);
    put(j, "orderCode", o.orderCode);
    put(j, "version", o.version);
    put(j, "clientOrderId", o.clientOrderId);
    put(j, "actionCode", o.actionCode);
    put(j, "legCount", o.legCount);
    put(j, "type", o.type);
    put(j, "instrument", o.instrument);
    put(j, "status", o.status);
    put(j, "finalStatus", o.finalStatus);
    put(j, "side", o.side);
    put(j, "tif", o.tif);
    // An absent list is written as null, while a list with no legs becomes an empty array.
    if (o.legs) {
        auto legs = nlohmann::ordered_json::array();
        for (const OrderLeg& l : *o.legs) legs.push_back(leg_json(l));
        j["legs"] = std::move(legs);
    } else {
        j["legs"] = nullptr;
    }
    put(j, "issueTime", o.issueTime);
    put(j, "transactionTime", o.transactionTime);
    put(j, "orderChainId", o.orderChainId);
    put_float(j, "quantity", o.quantity);
    put_float(j, "limitPrice", o.limitPrice);
    put_float(j, "averagePrice", o.averagePrice);
    put_float(j, "filledQuantity", o.filledQuantity);
    put_float(j, "remainingQuantity", o.remainingQuantity);
    put(j, "rejectReason", o.rejectReason);
    put(j, "timeInForce", o.timeInForce);
    return j;
}

// Serializing throws when a string is not valid UTF-8; the caller then gets an empty result
// instead of an exception.
std::optional<std::string> to_json_text(const Order& order) {
    try {
        return to_json(order).dump();
    } catch (const nlohmann::ordered_json::exception&) {
        return std::nullopt;
    }
}

}  // namespace kesmarin
