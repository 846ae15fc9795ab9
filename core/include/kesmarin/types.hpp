#pragma once

// Broker-neutral records. The records with a JSON form carry the DXtrade server's key names as
// field names, so a server object reads straight into them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kesmarin/error.hpp"

namespace kesmarin {

using Json = nlohmann::json;

struct OrderLeg {
    std::optional<std::string> instrument;
    std::optional<std::string> positionEffect;
    std::optional<double> price;
    std::optional<double> legRatio;
    std::optional<double> quantity;
    std::optional<double> filledQuantity;
    std::optional<double> remainingQuantity;
    std::optional<double> averagePrice;

    friend bool operator==(const OrderLeg&, const OrderLeg&) = default;
};

struct Order {
    std::optional<std::string> account;
    std::optional<std::string> orderId;
    std::optional<std::string> orderCode;
    std::optional<std::int64_t> version;
    std::optional<std::string> clientOrderId;
    std::optional<std::string> actionCode;
    std::optional<std::int64_t> legCount;
    std::optional<std::string> type;
    std::optional<std::string> instrument;
    std::optional<std::string> status;
    std::optional<bool> finalStatus;
    // May fill outside regular trading hours (Interactive Brokers' outsideRth).
    bool outsideRegularHours = false;
    std::optional<std::string> side;
    std::optional<std::string> tif;
    std::optional<std::vector<OrderLeg>> legs;
    std::optional<std::string> issueTime;
    std::optional<std::string> transactionTime;
    std::optional<std::string> orderChainId;
    std::optional<double> quantity;
    std::optional<double> limitPrice;
    // A stop's trigger price (DXtrade's stopPrice, TWS's auxPrice of a stop).
    std::optional<double> stopPrice;
    std::optional<double> averagePrice;
    std::optional<double> filledQuantity;
    std::optional<double> remainingQuantity;
    std::optional<std::string> rejectReason;
    std::optional<std::string> timeInForce;
    // Read but never written back. Of the `instruments` object only its lowest key is kept: the
    // instrument of an order that names none itself.
    std::optional<std::string> instruments;
    std::optional<std::int64_t> createdTime;
    std::optional<std::int64_t> modifiedTime;
    std::optional<std::int64_t> lastFillTime;
    // What the broker charged for the fills so far, where it says (TWS's commission reports).
    std::optional<double> commission;

    friend bool operator==(const Order&, const Order&) = default;
};

struct PositionKey {
    std::optional<std::string> instrumentId;
    std::optional<std::string> positionCode;

    friend bool operator==(const PositionKey&, const PositionKey&) = default;
};

struct Position {
    std::optional<std::string> uid;
    std::optional<std::string> accountId;
    std::optional<PositionKey> positionKey;
    std::optional<double> quantity;
    std::optional<double> cost;
    std::optional<double> costBasis;
    std::optional<double> openCost;
    std::optional<double> marginRate;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> modifiedTime;
    std::optional<std::string> userLogin;
    std::optional<Json> takeProfit;
    std::optional<Json> stopLoss;
    std::optional<std::string> symbol;

    friend bool operator==(const Position&, const Position&) = default;
};

struct Instrument {
    std::optional<std::string> id;
    std::optional<std::string> symbol;
    std::optional<std::string> description;
    std::optional<std::string> type;
    std::optional<std::string> subtype;
    std::optional<std::string> currency;
    std::optional<std::int32_t> currencyPrecision;
    std::optional<std::int32_t> precision;
    std::optional<double> pipsSize;
    std::optional<double> quantityIncrement;
    std::optional<std::int32_t> quantityPrecision;
    std::optional<double> priceIncrement;
    std::optional<double> lotSize;
    std::optional<double> multiplier;
    std::optional<bool> open;
    std::optional<std::string> tradingHours;
    std::optional<std::map<std::string, std::string>> additionalFields;

    friend bool operator==(const Instrument&, const Instrument&) = default;
};

struct AccountMetrics {
    std::optional<double> availableFunds;
    std::optional<double> openPl;
    std::optional<double> equity;
    std::optional<double> initialMargin;
    std::optional<double> maintenanceMargin;
    std::optional<double> netLiquidation;
    std::optional<double> cashWithoutLoan;
    std::optional<double> stockBuyingPower;
    std::optional<double> settledFunds;
    std::optional<double> dayClosedPl;
    std::optional<double> dayNetPl;
    std::optional<double> dayOpenPl;

    friend bool operator==(const AccountMetrics&, const AccountMetrics&) = default;
};

struct Account {
    std::string id;
    std::optional<std::string> account_code;
    std::optional<bool> paper_money;
    std::optional<std::string> cash_type;
    std::optional<std::vector<std::string>> trade_asset_types;
    std::optional<std::string> currency;

    friend bool operator==(const Account&, const Account&) = default;
};

struct PriceQuote {
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> last;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> volume;
    std::string symbol;
    // Delayed rather than live data (TWS sends it where the account has no live entitlement).
    bool delayed = false;
    // The broker says no bid / no ask stands now (TWS's -1 price, or a size of 0): nothing may be
    // priced off that side, not even the last price in its stead.
    bool no_bid = false;
    bool no_ask = false;
    // The previous session's close, where the broker gives it (TWS's close tick, DXtrade's summary).
    std::optional<double> previous_close;
    // Whether the symbol can be sold short (TWS's shortable tick: above 2.5 easy to borrow, above
    // 1.5 hard to borrow, else not at all).
    std::optional<double> shortable;
    // The broker's own mark where it sends one (DXtrade's): what a position is valued at until a
    // trade prints, never a last trade.
    std::optional<double> mark;

    friend bool operator==(const PriceQuote&, const PriceQuote&) = default;
};

struct SymbolSuggest {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> type;
    std::optional<std::string> exchange;
    std::optional<double> tick_size;

    friend bool operator==(const SymbolSuggest&, const SymbolSuggest&) = default;
};

enum class ShortLocateStatus { Pending, Quoted, Accepted, Declined, Expired, Failed };

std::string_view to_string(ShortLocateStatus status);

struct ShortLocateQuote {
    std::string expires_at;
    std::int64_t available_quantity = 0;
    double rate_per_share = 0;
    double total_cost = 0;

    friend bool operator==(const ShortLocateQuote&, const ShortLocateQuote&) = default;
};

struct ShortLocateRequest {
    std::string id;
    std::string symbol;
    std::string destination;
    std::string created_at;
    std::optional<ShortLocateQuote> quote;
    std::int64_t quantity = 0;
    ShortLocateStatus status = ShortLocateStatus::Pending;
    // Why the server refused it, when it said; empty otherwise.
    std::string reason;

    friend bool operator==(const ShortLocateRequest&, const ShortLocateRequest&) = default;
};

// UTC "%Y-%m-%dT%H:%M:%SZ" of an epoch-millisecond count (floor division, milliseconds dropped);
// the empty text when the instant is outside the representable date range.
std::string epoch_ms_to_iso(std::int64_t ms);

}  // namespace kesmarin
