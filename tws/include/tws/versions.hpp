#pragma once

// Server versions of the TWS socket API. The client offers the range kMinServerVersion to
// kMaxServerVersion; TWS answers with the highest version both sides speak, and every message this
// library encodes or decodes is laid out field by field for each version in that range.

namespace tws::version {

// From here on open orders carry no message version of their own, order statuses end with the
// market-cap price and P&L updates carry unrealized and realized P&L (TWS of 2019 onwards).
inline constexpr int kOrderContainer = 145;
// Market depth across exchanges (SMART depth) is asked for and reported from here on.
inline constexpr int kSmartDepth = 146;
// Market-depth requests carry the contract's primary exchange from here on.
inline constexpr int kMktDepthPrimExchange = 149;
inline constexpr int kPnl = 127;
inline constexpr int kCompletedOrders = 150;
inline constexpr int kDPegOrders = 148;
inline constexpr int kPriceMgmtAlgo = 151;
inline constexpr int kStockType = 152;
inline constexpr int kEncodeMsgAscii7 = 153;
inline constexpr int kDuration = 158;
inline constexpr int kPostToAts = 160;
inline constexpr int kAutoCancelParent = 162;
inline constexpr int kFractionalSizeSupport = 163;
inline constexpr int kSizeRules = 164;
inline constexpr int kAdvancedOrderReject = 166;
inline constexpr int kManualOrderTime = 169;
inline constexpr int kPegBestPegMidOffsets = 170;
inline constexpr int kBondIssuerId = 176;
inline constexpr int kFaProfileDesupport = 177;

}  // namespace tws::version

namespace tws {

inline constexpr int kMinServerVersion = version::kOrderContainer;
inline constexpr int kMaxServerVersion = version::kBondIssuerId;

}  // namespace tws
