#pragma once

// Decoding of the DXtrade push channel: Atmosphere frames into envelopes, envelopes into typed
// messages, messages into broker events. Pure code: no network, no state; the only side effect is
// the "[ws]" debug lines.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kesmarin/broker.hpp"
#include "kesmarin/clock.hpp"
#include "kesmarin/dxtrade/atmosphere.hpp"
#include "kesmarin/types.hpp"

namespace kesmarin::dxtrade {

// ---- wire records ----

struct DxTradeAccount {
    std::string id;  // the wire `id` (any JSON value) as text
    std::optional<std::string> accountCode;
    std::optional<bool> paperMoney;
    std::optional<std::string> cashType;
    std::optional<std::vector<std::string>> tradeAssetTypes;
    std::optional<std::string> currency;

    Account into_normalized() &&;
    friend bool operator==(const DxTradeAccount&, const DxTradeAccount&) = default;
};

struct LadderExchangeWire {
    std::string exchangeCode;
    std::int64_t size = 0;
};

struct LadderLevelWire {
    double price = 0;
    std::int64_t size = 0;
    std::vector<LadderExchangeWire> marketMakerTOs;
};

struct LadderSymbolWire {
    std::optional<std::string> symbol;
    std::string modelFilter;
};

struct LadderBookWire {
    LadderSymbolWire orderBookSymbol;
    std::vector<LadderLevelWire> bids;
    std::vector<LadderLevelWire> asks;
};

struct TimeAndSaleEntryWire {
    std::int64_t time = 0;
    std::optional<std::string> exchangeCode;
    double price = 0;
    std::int64_t size = 0;
    std::optional<std::string> type;
};

struct TimeAndSaleSymbolWire {
    std::string symbol;
    std::vector<TimeAndSaleEntryWire> list;
};

// ---- messages ----

struct DxTradeMessage {
    struct Accounts {
        std::vector<DxTradeAccount> accounts;
        std::optional<DxTradeAccount> current;
    };
    struct AccountSwitched {
        std::string account_id;
    };
    struct Metrics {
        AccountMetrics metrics;
        std::string account_id;
    };
    struct Orders {
        std::string account_id;
        std::vector<Order> orders;
    };
    struct Positions {
        std::string account_id;
        std::vector<Position> positions;
    };
    struct Instruments {
        std::vector<Instrument> instruments;
    };
    struct Quotes {
        std::vector<PriceQuote> quotes;
    };
    struct Trades {
        std::vector<PriceQuote> quotes;
    };
    struct Summaries {
        std::vector<PriceQuote> quotes;
    };
    struct ShortLocateDestinations {
        std::vector<std::string> destinations;
    };
    struct ShortLocateUpdate {
        ShortLocateRequest request;
    };
    struct ShortLocateOrders {
        std::vector<ShortLocateRequest> requests;
    };
    struct DefaultRoutes {
        RouteTable routes;
    };
    struct UserSettings {
        SettingsMap settings;
    };
    struct Ladder {
        std::vector<LadderBookWire> books;
    };
    struct TimeAndSales {
        std::vector<TimeAndSaleSymbolWire> symbols;
    };
    struct OrderRejection {
        std::string code;
        std::string symbol;
        std::string reason;
    };
    struct Unhandled {
        std::string type;
        Json body;
    };

    using Variant = std::variant<Accounts, AccountSwitched, Metrics, Orders, Positions, Instruments, Quotes, Trades,
                                 Summaries, ShortLocateDestinations, ShortLocateUpdate, ShortLocateOrders,
                                 DefaultRoutes, UserSettings, Ladder, TimeAndSales, OrderRejection, Unhandled>;

    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    DxTradeMessage(T&& v) : value(std::forward<T>(v)) {}

    template <class T>
    const T* get_if() const { return std::get_if<T>(&value); }

    // The broker-neutral events this message stands for, in order; possibly none.
    std::vector<BrokerEvent> into_broker_events() &&;

    Variant value;
};

struct AtmosphereFrame {
    std::optional<std::string> tracking_id;
    std::optional<AtmosphereHeartbeat> heartbeat;  // with the tracking id, when the handshake asks
    std::vector<DxTradeMessage> messages;
};

// Splits one push frame into its tracking id and messages, by the messages' length prefixes.
// Never fails and never throws: a bad part is reported (with KESMARIN_DEBUG) and skipped.
AtmosphereFrame parse_atmosphere_frame(std::string_view frame, const Clock& clock = system_clock());
// The same for one frame of a channel: `reader` keeps a message that frames spread until its end.
AtmosphereFrame read_atmosphere_frame(AtmosphereReader& reader, std::string_view frame,
                                      const Clock& clock = system_clock());

// Decodes one envelope text (one JSON part of a frame); absent when it is not a valid envelope.
std::optional<DxTradeMessage> decode_envelope(std::string_view part, const Clock& clock = system_clock());

}  // namespace kesmarin::dxtrade
