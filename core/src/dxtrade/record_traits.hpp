/*
 * Maps JSON objects onto the core structs through compile-time tables that pair each member with
 * the reader converting its value. The single identifier given to the field macro serves for both
 * member and JSON key, so renaming a member here also changes what is looked up. Nested data is
 * reached through the record and list readers, which lead from one table to another. For that
 * reason the tables of OrderLeg and PositionKey stand before those of Order and Position: a
 * specialization must be declared before the first use that would instantiate it. There is no
 * run-time state.
 */
#pragma once

// How the core records read from JSON, field by field as the DXtrade server names them (its
// push and REST bodies are these records): one field table per record (see json_record.hpp).
// Private to the core: no broker-neutral header carries a broker's field names.

#include "kesmarin/json_read.hpp"
#include "kesmarin/json_record.hpp"
#include "kesmarin/types.hpp"

namespace kesmarin::json {

// One leg inside the legs list of an Order. Its prices, ratio and quantities all go through
// lenient_real, as the prices and quantities of Order do, while Position uses real; keep the
// reader of the record at hand when adding a field.
template <>
struct RecordTraits<OrderLeg> {
    using Record = OrderLeg;
    static constexpr std::string_view name = "OrderLeg";
    // The array's length and element type are deduced from the list, so a new field needs no count
    // to be updated. Deduction also requires every entry to have the same type, whichever reader
    // it names.
    static constexpr std::array fields = {
        KESMARIN_FIELD(instrument, text),         KESMARIN_FIELD(positionEffect, text),
        KESMARIN_FIELD(price, lenient_real),      KESMARIN_FIELD(legRatio, lenient_real),
        KESMARIN_FIELD(quantity, lenient_real),   KESMARIN_FIELD(filledQuantity, lenient_real),
        KESMARIN_FIELD(remainingQuantity, lenient_real), KESMARIN_FIELD(averagePrice, lenient_real),
    };
};

// Readers differ between fields that look alike. The ids orderId and orderChainId use lenient_text
// but orderCode and clientOrderId use text; issueTime and transactionTime are text but
// createdTime, modifiedTime and lastFillTime are integers; commission uses real where the other
// amounts use lenient_real. The orderChainId key is also the parameter name under which
// cancel_order sends its id.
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
        KESMARIN_FIELD(stopPrice, lenient_real),
        KESMARIN_FIELD(averagePrice, lenient_real),
        KESMARIN_FIELD(filledQuantity, lenient_real),
        KESMARIN_FIELD(remainingQuantity, lenient_real),
        KESMARIN_FIELD(rejectReason, text),
        KESMARIN_FIELD(timeInForce, text),
        KESMARIN_FIELD(instruments, lowest_key),
        KESMARIN_FIELD(createdTime, integer),
        KESMARIN_FIELD(modifiedTime, integer),
        KESMARIN_FIELD(lastFillTime, integer),
        KESMARIN_FIELD(commission, real),
    };
};

// Nested under positionKey in Position. The key that close_position sends has another shape, with
// accountId, positionCode and symbol, so this table cannot serve as the model for the outgoing
// one.
template <>
struct RecordTraits<PositionKey> {
    using Record = PositionKey;
    static constexpr std::string_view name = "PositionKey";
    static constexpr std::array fields = {
        KESMARIN_FIELD(instrumentId, lenient_text),
        KESMARIN_FIELD(positionCode, text),
    };
};

// The account is called accountId here but account in Order, so a field cannot be copied from one
// table to the other by habit. takeProfit and stopLoss go through to_nlohmann and not through a
// number reader like the other amounts.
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

// Read straight from the document root by read_instrument_reply. Precisions are int32 while
// increments and sizes are real, so a fractional step such as 0.01 belongs in priceIncrement and
// not in precision.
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

// A flat record with no nested tables, in which every field uses the same reader.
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

}  // namespace kesmarin::json
