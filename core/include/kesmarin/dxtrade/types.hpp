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

struct AtmosphereFrame {
    std::optional<std::string> tracking_id;
    std::optional<AtmosphereHeartbeat> heartbeat;  // with the tracking id, when the handshake asks
    // The events of the frame's messages, in order.
    std::vector<BrokerEvent> events;
};

// Splits one push frame into its tracking id and messages, by the messages' length prefixes.
// Never fails and never throws: a bad part is reported (with KESMARIN_DEBUG) and skipped.
AtmosphereFrame parse_atmosphere_frame(std::string_view frame, const Clock& clock = system_clock());
// The same for one frame of a channel: `reader` keeps a message that frames spread until its end.
AtmosphereFrame read_atmosphere_frame(AtmosphereReader& reader, std::string_view frame,
                                      const Clock& clock = system_clock());

// The events of one envelope text (one JSON part of a frame); none when it is not a valid
// envelope or not a message this program reads.
std::vector<BrokerEvent> decode_envelope(std::string_view part, const Clock& clock = system_clock());

}  // namespace kesmarin::dxtrade
