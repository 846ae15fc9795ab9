#pragma once

// JSON forms of the records: reading with the server's leniencies, and the Order writer.
// Reading goes through simdjson (see json_read.hpp for reading from an already parsed document);
// writing and raw values use nlohmann::json.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kesmarin/error.hpp"
#include "kesmarin/types.hpp"

namespace kesmarin {

// The records with a JSON form, for explicit instantiations: X(Record) for each.
#define KESMARIN_FOR_EACH_JSON_RECORD(X) X(OrderLeg) X(Order) X(PositionKey) X(Position) X(Instrument) X(AccountMetrics)

// Reads one record, or a JSON array of records, from JSON text. Defined for OrderLeg, Order,
// PositionKey, Position, Instrument and AccountMetrics. Failures are JsonErrors.
template <class T>
Result<T> from_json_text(std::string_view text);
template <class T>
Result<std::vector<T>> list_from_json_text(std::string_view text);

// The 24 written keys of an Order in their fixed order; absent values, NaN and infinities as null.
nlohmann::ordered_json to_json(const Order& order);
// Compact text of `to_json`; absent when the order cannot be written (a text that is not UTF-8).
std::optional<std::string> to_json_text(const Order& order);

}  // namespace kesmarin
