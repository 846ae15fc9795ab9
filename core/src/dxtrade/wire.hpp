/*
 * Gives the shape of the push messages as plain structs and, for each, the table that tells the
 * JSON reader which keys to read and how. An envelope is read first, with its account and body
 * left as raw elements; the body is read into one of the other records once the message type is
 * known. Optional members keep "not sent" apart from a real value, and the conversion to broker
 * events relies on that. The raw elements point into the parsed document, so an envelope has to be
 * used up before that document is replaced.
 */
#pragma once

// How the DXtrade wire records read from JSON (internal to the connector).

#include "kesmarin/dxtrade/types.hpp"
#include "kesmarin/json_read.hpp"
#include "kesmarin/json_record.hpp"
#include "record_traits.hpp"

namespace kesmarin::dxtrade {

// null gives the empty text; a number its JSON text; a string itself; anything else compact JSON.
std::string value_to_string(JsonElement value);

// Both parts are independent: a message may bring the list, the current account, both or neither.
struct AccountsBody {
    std::optional<DxTradeAccount> currentAccount;
    std::optional<std::vector<DxTradeAccount>> availableAccounts;
};

struct AccountMetricsBody {
    // Optional so that a body without metrics can be told from one with them; the former gives no
    // event.
    std::optional<AccountMetrics> allMetrics;
};

// A quote takes symbol, last, volume and time. The other members are read but go no further.
struct TradeWire {
    std::optional<std::string> symbol;
    std::optional<double> last;
    std::optional<std::int64_t> volume, quantity, time, lastDirection;
};

// Of these values, only symbol and prevDayClose reach an event.
struct SummaryWire {
    std::optional<std::string> symbol;
    std::optional<double> dayHigh, dayLow, dayOpen, dayClosePrice, prevDayClose, openInterest, quantity;
};

struct ShortLocateDestinationsBody {
    std::vector<std::string> destinationCodes;
};

// Numbers default to 0, and the conversion reads that as "not sent": createdTime 0 becomes the
// current time, offerQuantity 0 means no quote, and expiresIn 0 an empty expiry.
struct ShortLocateOrderWire {
    std::int64_t orderId = 0;
    std::string accountId, accountCode;
    std::int64_t createdTime = 0;
    std::string state, symbol;
    std::int64_t requestedQuantity = 0, offerQuantity = 0, filledQuantity = 0;
    double offerPrice = 0, fillPrice = 0, totalPrice = 0;
    std::string provider;
    std::int64_t expiresIn = 0;
    std::optional<std::string> rejectReason;
};

// Serves four message types, so each member is optional. Several values have two spellings, and
// the conversion prefers id to requestId, requestedQuantity to quantity, and ratePerShare to rate.
struct ShortLocateUpdateBody {
    std::optional<std::string> id, requestId, symbol;
    std::optional<std::int64_t> requestedQuantity, quantity;
    std::optional<std::string> destination, status;
    std::optional<std::int64_t> availableQuantity;
    std::optional<double> rate, ratePerShare, totalCost;
    // A ready text, unlike expirationTime below, which is in milliseconds and is used only when
    // this one is missing.
    std::optional<std::string> expiresAt;
    std::optional<std::int64_t> expirationTime, createdTime;
    std::optional<std::string> message;
};

struct UserSettingsBody {
    SettingsMap settings;
};

struct DefaultRoutesBody {
    RouteTable defaultRoutes;
};

struct WsEnvelope {
    std::string type;
    // Kept raw because the id may come as a number or as a text; value_to_string brings both to
    // text.
    std::optional<JsonElement> accountId;
    // Kept raw because its shape depends on `type`, which may come after it in the JSON.
    std::optional<JsonElement> body;

    std::vector<BrokerEvent> into_events(const Clock& clock) const;
};

}  // namespace kesmarin::dxtrade

namespace kesmarin::json {

using namespace kesmarin::dxtrade;

// Hands the element through unread, so that a field table can hold values whose type is settled
// later.
inline JsonElement raw(JsonElement v) { return v; }

// A specialization must be declared before anything uses it, so tables of inner records stand
// above those of the records that contain them: this one comes before AccountsBody.
template <>
struct RecordTraits<DxTradeAccount> {
    using Record = DxTradeAccount;
    static constexpr std::string_view name = "DxTradeAccount";
    // The id goes through value_to_string, so 123 and "123" both give the text 123; the other
    // texts must be JSON strings.
    static constexpr std::array fields = {
        KESMARIN_FIELD(id, value_to_string),      KESMARIN_FIELD(accountCode, text),
        KESMARIN_FIELD(paperMoney, flag),         KESMARIN_FIELD(cashType, text),
        KESMARIN_FIELD(tradeAssetTypes, text_list), KESMARIN_FIELD(currency, text),
    };
};

template <>
struct RecordTraits<AccountsBody> {
    using Record = AccountsBody;
    static constexpr std::string_view name = "AccountsBody";
    // One account that cannot be read fails the whole body, and no Accounts event is sent.
    static constexpr std::array fields = {
        KESMARIN_FIELD(currentAccount, record<DxTradeAccount>),
        KESMARIN_FIELD(availableAccounts, list<DxTradeAccount>),
    };
};

template <>
struct RecordTraits<AccountMetricsBody> {
    using Record = AccountMetricsBody;
    static constexpr std::string_view name = "AccountMetricsBody";
    static constexpr std::array fields = {KESMARIN_FIELD(allMetrics, record<AccountMetrics>)};
};

template <>
struct RecordTraits<TradeWire> {
    using Record = TradeWire;
    static constexpr std::string_view name = "TradeWire";
    static constexpr std::array fields = {
        KESMARIN_FIELD(symbol, text),      KESMARIN_FIELD(last, real),   KESMARIN_FIELD(volume, integer),
        KESMARIN_FIELD(quantity, integer), KESMARIN_FIELD(time, integer), KESMARIN_FIELD(lastDirection, integer),
    };
};

template <>
struct RecordTraits<SummaryWire> {
    using Record = SummaryWire;
    static constexpr std::string_view name = "SummaryWire";
    // Each figure is read as a real number, the quantity too, where a trade's quantity is an
    // integer.
    static constexpr std::array fields = {
        KESMARIN_FIELD(symbol, text),         KESMARIN_FIELD(dayHigh, real),      KESMARIN_FIELD(dayLow, real),
        KESMARIN_FIELD(dayOpen, real),        KESMARIN_FIELD(dayClosePrice, real), KESMARIN_FIELD(prevDayClose, real),
        KESMARIN_FIELD(openInterest, real),   KESMARIN_FIELD(quantity, real),
    };
};

template <>
struct RecordTraits<ShortLocateDestinationsBody> {
    using Record = ShortLocateDestinationsBody;
    static constexpr std::string_view name = "ShortLocateDestinationsBody";
    // Not required: without the key the list is empty, and the event is sent all the same.
    static constexpr std::array fields = {KESMARIN_FIELD(destinationCodes, text_list)};
};

template <>
struct RecordTraits<ShortLocateOrderWire> {
    using Record = ShortLocateOrderWire;
    static constexpr std::string_view name = "ShortLocateOrderWire";
    // Only orderId is required, because it becomes the request's id and 0 could not be told from a
    // missing one.
    static constexpr std::array fields = {
        KESMARIN_REQUIRED(orderId, integer),     KESMARIN_FIELD(accountId, text),
        KESMARIN_FIELD(accountCode, text),       KESMARIN_FIELD(createdTime, integer),
        KESMARIN_FIELD(state, text),             KESMARIN_FIELD(symbol, text),
        KESMARIN_FIELD(requestedQuantity, integer), KESMARIN_FIELD(offerQuantity, integer),
        KESMARIN_FIELD(filledQuantity, integer), KESMARIN_FIELD(offerPrice, real),
        KESMARIN_FIELD(fillPrice, real),         KESMARIN_FIELD(totalPrice, real),
        KESMARIN_FIELD(provider, text),          KESMARIN_FIELD(expiresIn, integer),
        KESMARIN_FIELD(rejectReason, text),
    };
};

template <>
struct RecordTraits<ShortLocateUpdateBody> {
    using Record = ShortLocateUpdateBody;
    static constexpr std::string_view name = "ShortLocateUpdateBody";
    // Nothing is required, so even an empty object can be read; request_from then turns it down
    // for want of an id.
    static constexpr std::array fields = {
        KESMARIN_FIELD(id, text),                   KESMARIN_FIELD(requestId, text),
        KESMARIN_FIELD(symbol, text),               KESMARIN_FIELD(requestedQuantity, integer),
        KESMARIN_FIELD(quantity, integer),          KESMARIN_FIELD(destination, text),
        KESMARIN_FIELD(status, text),               KESMARIN_FIELD(availableQuantity, integer),
        KESMARIN_FIELD(rate, real),                 KESMARIN_FIELD(ratePerShare, real),
        KESMARIN_FIELD(totalCost, real),            KESMARIN_FIELD(expiresAt, text),
        KESMARIN_FIELD(expirationTime, integer),    KESMARIN_FIELD(createdTime, integer),
        KESMARIN_FIELD(message, text),
    };
};

template <>
struct RecordTraits<LadderExchangeWire> {
    using Record = LadderExchangeWire;
    static constexpr std::string_view name = "LadderExchangeWire";
    // A participant without a code would name nobody, so the code is required; the size may be
    // left out.
    static constexpr std::array fields = {KESMARIN_REQUIRED(exchangeCode, text), KESMARIN_FIELD(size, integer)};
};

template <>
struct RecordTraits<LadderLevelWire> {
    using Record = LadderLevelWire;
    static constexpr std::string_view name = "LadderLevelWire";
    // A level needs both price and size. One without them fails the whole LADDER body, so a book
    // is never shown with a level silently missing.
    static constexpr std::array fields = {
        KESMARIN_REQUIRED(price, real),
        KESMARIN_REQUIRED(size, integer),
        KESMARIN_FIELD(marketMakerTOs, list<LadderExchangeWire>),
    };
};

template <>
struct RecordTraits<LadderSymbolWire> {
    using Record = LadderSymbolWire;
    static constexpr std::string_view name = "LadderSymbolWire";
    // Neither is required: read_ladder skips a book that lacks its symbol or the expected filter,
    // and the other books survive.
    static constexpr std::array fields = {KESMARIN_FIELD(symbol, text), KESMARIN_FIELD(modelFilter, text)};
};

template <>
struct RecordTraits<LadderBookWire> {
    using Record = LadderBookWire;
    static constexpr std::string_view name = "LadderBookWire";
    // A missing side leaves that side of the book empty, while a missing orderBookSymbol fails the
    // body.
    static constexpr std::array fields = {
        KESMARIN_REQUIRED(orderBookSymbol, record<LadderSymbolWire>),
        KESMARIN_FIELD(bids, list<LadderLevelWire>),
        KESMARIN_FIELD(asks, list<LadderLevelWire>),
    };
};

template <>
struct RecordTraits<TimeAndSaleEntryWire> {
    using Record = TimeAndSaleEntryWire;
    static constexpr std::string_view name = "TimeAndSaleEntryWire";
    // Without an exchangeCode the trade is still sent, with an empty code. `type` is read but is
    // not part of the event.
    static constexpr std::array fields = {
        KESMARIN_REQUIRED(time, integer), KESMARIN_FIELD(exchangeCode, text), KESMARIN_REQUIRED(price, real),
        KESMARIN_REQUIRED(size, integer), KESMARIN_FIELD(type, text),
    };
};

template <>
struct RecordTraits<TimeAndSaleSymbolWire> {
    using Record = TimeAndSaleSymbolWire;
    static constexpr std::string_view name = "TimeAndSaleSymbolWire";
    // In the second row, the first `list` is the member and the second is the function that reads
    // an array.
    static constexpr std::array fields = {
        KESMARIN_REQUIRED(symbol, text),
        KESMARIN_FIELD(list, list<TimeAndSaleEntryWire>),
    };
};

template <>
struct RecordTraits<UserSettingsBody> {
    using Record = UserSettingsBody;
    static constexpr std::string_view name = "UserSettingsBody";
    // Required, so a body without settings is unhandled instead of passing for an empty set of
    // them.
    static constexpr std::array fields = {KESMARIN_REQUIRED(settings, string_map)};
};

template <>
struct RecordTraits<DefaultRoutesBody> {
    using Record = DefaultRoutesBody;
    static constexpr std::string_view name = "DefaultRoutesBody";
    // Required for the same reason: a missing table must not look like one without routes.
    static constexpr std::array fields = {KESMARIN_REQUIRED(defaultRoutes, string_map_map)};
};

template <>
struct RecordTraits<WsEnvelope> {
    using Record = WsEnvelope;
    static constexpr std::string_view name = "WsEnvelope";
    // Only the type is required. A missing accountId becomes the empty account, and a missing body
    // is decoded as null.
    static constexpr std::array fields = {
        KESMARIN_REQUIRED(type, text),
        KESMARIN_FIELD(accountId, raw),
        KESMARIN_FIELD(body, raw),
    };
};

}  // namespace kesmarin::json
