/*
 * Pins down how raw TWS values turn into the broker-neutral order and account records, and how TWS
 * error codes are read. An open order and an optional order status go in together: the order
 * supplies identity, side, type and limit, while the status, when there is one, decides the state
 * and supplies the fill figures. Absent values must stay absent rather than show up as zero. The
 * checks are pure function calls with no connection, so a failure points straight at the mapping.
 */
#include <gtest/gtest.h>

#include "kesmarin/ibkr/mapping.hpp"
#include "kesmarin/ibkr/order_errors.hpp"

namespace kesmarin::ibkr {
namespace {

TEST(IbkrMapping, OrderStatusesNormalize) {
    // A word outside the known set is passed through in upper case rather than dropped, so
    // PendingCancel becomes PENDINGCANCEL. The match is case-sensitive: "submitted" misses the
    // WORKING entry and only gets upper-cased.
    const std::pair<const char*, const char*> cases[] = {
        {"ApiPending", "PENDING"}, {"PendingSubmit", "PENDING"}, {"PreSubmitted", "PENDING"},
        {"Submitted", "WORKING"},  {"Filled", "FILLED"},         {"Cancelled", "CANCELLED"},
        {"ApiCancelled", "CANCELLED"}, {"Inactive", "REJECTED"}, {"PendingCancel", "PENDINGCANCEL"},
        {"submitted", "SUBMITTED"}, {"", ""}};
    for (auto [in, out] : cases) EXPECT_EQ(normalize_order_status(in), out) << in;
}

tws::OpenOrder open_order(std::string action, std::string type, std::string tif) {
    tws::OpenOrder o;
    o.order_id = 42;
    o.contract.symbol = "AAPL";
    o.order.action = std::move(action);
    o.order.order_type = std::move(type);
    o.order.tif = std::move(tif);
    o.order.total_quantity = 100;
    o.order.account = "DU1234567";
    o.state.status = "PreSubmitted";
    return o;
}

TEST(IbkrMapping, OpenOrdersBecomeOrders) {
    // The inputs are picked so that each needs translating: a short sale folds into SELL and the
    // OPG time in force into DAY, while TRAIL has no other name and is kept.
    const auto plain = order_from_ibkr(open_order("SSHORT", "TRAIL", "OPG"), std::nullopt);
    EXPECT_EQ(plain.orderId, "42");
    EXPECT_EQ(plain.orderChainId, "42");
    EXPECT_EQ(plain.account, "DU1234567");
    EXPECT_EQ(plain.instrument, "AAPL");
    EXPECT_EQ(plain.side, "SELL");
    EXPECT_EQ(plain.type, "TRAIL");
    EXPECT_EQ(plain.tif, "DAY");
    EXPECT_EQ(plain.timeInForce, "DAY");
    EXPECT_EQ(plain.status, "PENDING") << "from the order state without a status";
    EXPECT_EQ(plain.quantity, 100);
    EXPECT_FALSE(plain.limitPrice);
    EXPECT_FALSE(plain.filledQuantity);
    EXPECT_FALSE(plain.averagePrice);

    const std::pair<const char*, const char*> types[] = {
        {"MKT", "MARKET"}, {"LMT", "LIMIT"}, {"STP", "STOP"}, {"STP LMT", "STOP_LIMIT"}};
    for (auto [in, out] : types) EXPECT_EQ(order_from_ibkr(open_order("BUY", in, "GTC"), std::nullopt).type, out);
    auto market = open_order("BUY", "MKT", "DAY");
    market.order.limit_price = 0.0;  // as TWS sends it
    EXPECT_FALSE(order_from_ibkr(market, std::nullopt).limitPrice) << "a market order has no limit";
    for (const char* tif : {"GTC", "IOC", "GTD"}) EXPECT_EQ(order_from_ibkr(open_order("BUY", "LMT", tif), std::nullopt).tif, tif);

    auto limit = open_order("BUY", "LMT", "DAY");
    limit.order.limit_price = 99.5;
    // Filled 0, remaining 100, average 0. The order state still says PreSubmitted, which alone
    // would give PENDING, so WORKING can only have come from this status.
    const tws::OrderStatus unfilled{42, "Submitted", 0, 100, 0};
    const auto working = order_from_ibkr(limit, unfilled);
    EXPECT_EQ(working.side, "BUY");
    EXPECT_EQ(working.status, "WORKING") << "the status wins over the order state";
    EXPECT_EQ(working.limitPrice, 99.5);
    EXPECT_EQ(working.filledQuantity, 0);
    EXPECT_EQ(working.remainingQuantity, 100);
    EXPECT_FALSE(working.averagePrice) << "an average fill price of 0 is absent";
    // The average of 99.25 differs from the limit of 99.5, so a mapping that mixed up the two
    // prices would fail here.
    const auto filled = order_from_ibkr(limit, tws::OrderStatus{42, "Filled", 100, 0, 99.25});
    EXPECT_EQ(filled.averagePrice, 99.25);
}

TEST(IbkrMapping, AccountsArePaperByTheirPrefix) {
    const auto paper = account_from_ibkr("DU1234567");
    EXPECT_EQ(paper.id, "DU1234567");
    EXPECT_EQ(paper.account_code, "DU1234567");
    EXPECT_EQ(paper.currency, "USD");
    EXPECT_EQ(paper.paper_money, true);
    EXPECT_FALSE(paper.cash_type);
    EXPECT_EQ(account_from_ibkr("U7654321").paper_money, false);
    EXPECT_EQ(account_from_ibkr("du1234567").paper_money, false) << "case-sensitive";
}

// The codes a placement's own success cannot be read from: what each means for the order.
TEST(OrderErrors, EachCodeMeansWhatTheApiSays) {
    using Kind = OrderErrorMeaning::Kind;
    // Each row holds the code, the flag passed as the second argument, and the expected kind. Code
    // 202 appears with both flag values because the flag alone separates Cancelled from
    // CancelledBySystem.
    const std::tuple<int, bool, Kind> cases[] = {
        {201, false, Kind::Rejected},      {203, false, Kind::Rejected},      {103, false, Kind::Rejected},
        {110, false, Kind::Rejected},      {200, false, Kind::Rejected},      {321, false, Kind::Rejected},
        {202, true, Kind::Cancelled},      {202, false, Kind::CancelledBySystem}, {399, false, Kind::Warning},
        {10147, true, Kind::CancelRefused}, {10148, true, Kind::CancelRefused}, {161, true, Kind::CancelRefused},
        {2104, false, Kind::Informational}, {404, false, Kind::Warning},
    };
    for (const auto& [code, cancelled, kind] : cases) {
        EXPECT_EQ(order_error_meaning({7, code, "text", ""}, cancelled).kind, kind) << code;
    }
    // The reason joins code, text and the extra JSON in parentheses.
    EXPECT_EQ(order_error_meaning({7, 201, "Order rejected - reason: margin", "{\"c\":1}"}, false).reason,
              "TWS 201: Order rejected - reason: margin ({\"c\":1})");
}

}  // namespace
}  // namespace kesmarin::ibkr
