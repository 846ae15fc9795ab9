// The day's executions of Interactive Brokers: corrections, orders of two API clients that share
// an order id, and commission reports that come after their fills, or after the answer that
// brought them.

#include <gtest/gtest.h>

#include "kesmarin/ibkr/day_fills.hpp"
#include "kesmarin/ibkr/day_orders.hpp"
#include "kesmarin/order_book.hpp"

namespace kesmarin::ibkr {
namespace {

constexpr int kOwnClient = 40;

tws::ExecutionData fill(int order_id, std::string exec_id, double shares, double price, int client_id = kOwnClient,
                        std::int64_t perm_id = 0) {
    tws::ExecutionData f;
    f.order_id = order_id;
    f.contract.symbol = "AAPL";
    f.exec_id = std::move(exec_id);
    f.time = "20261215 09:45:00 US/Eastern";
    f.account = "DU1234567";
    f.side = "BOT";
    f.shares = shares;
    f.price = price;
    f.client_id = client_id;
    f.perm_id = perm_id ? perm_id : 5000 + order_id;
    return f;
}

tws::CommissionReport report(std::string exec_id, double commission) { return {std::move(exec_id), commission, "USD", {}}; }

std::vector<Order> rebuilt(const tws::Client::Executions& day, const std::vector<Order>& open = {}) {
    return orders_from_executions(day, {}, "DU1234567", open, "20261215 09:30:00 EST", kOwnClient);
}

const Order* named(const std::vector<Order>& orders, std::string_view key) {
    for (const Order& o : orders) {
        if (order_key(o) == key) return &o;
    }
    return nullptr;
}

TEST(DayFills, TheExecutionBaseIsTheIdUpToItsLastPeriod) {
    EXPECT_EQ(execution_base("0001f4e8.5e000001.01.02"), "0001f4e8.5e000001.01");
    EXPECT_EQ(execution_base("plain"), "plain");
    EXPECT_TRUE(newer_execution("a.01.02", "a.01.01"));
    EXPECT_FALSE(newer_execution("a.01.01", "a.01.02"));
    EXPECT_TRUE(newer_execution("a.01.10", "a.01.09")) << "suffixes count as numbers";
}

// TWS corrects an execution by sending it again with a new suffix: the correction stands in its
// place, and its commission in place of the first one's.
TEST(DayFills, ACorrectionReplacesWhatItCorrects) {
    tws::Client::Executions day;
    day.fills = {fill(7, "00aa.01.01", 100, 190.00), fill(8, "00ab.01.01", 50, 191.00), fill(7, "00aa.01.02", 100, 190.10)};
    day.commissions = {report("00aa.01.01", 1.00), report("00ab.01.01", 1.00), report("00aa.01.02", 0.50)};
    const auto orders = rebuilt(day);
    ASSERT_EQ(orders.size(), 2u);
    const Order* seven = named(orders, "7");
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven->filledQuantity, 100) << "100 corrected is 100, not 200";
    EXPECT_DOUBLE_EQ(*seven->averagePrice, 190.10) << "at the corrected price";
    EXPECT_EQ(seven->commission, 0.50) << "the correction's commission, not both";

    // The two fills of one order are two executions, and both count.
    day.fills = {fill(7, "00aa.01.01", 60, 190.00), fill(7, "00ac.01.01", 40, 190.50)};
    day.commissions = {report("00aa.01.01", 1.00), report("00ac.01.01", 1.00)};
    const auto two = rebuilt(day);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].filledQuantity, 100);
    EXPECT_EQ(two[0].commission, 2.00);
}

// Order ids are each API client's own: this client's order 7 and another client's order 7 are two
// orders; this client's keeps its id, the other's goes by its permanent id.
TEST(DayFills, TwoClientsSharingAnOrderIdAreTwoOrders) {
    tws::Client::Executions day;
    day.fills = {fill(7, "00aa.01.01", 100, 190.00), fill(7, "00bb.01.01", 30, 195.00, 12, 9007)};
    const auto orders = rebuilt(day);
    ASSERT_EQ(orders.size(), 2u);
    ASSERT_NE(named(orders, "7"), nullptr);
    EXPECT_EQ(named(orders, "7")->filledQuantity, 100);
    ASSERT_NE(named(orders, "9007"), nullptr);
    EXPECT_EQ(named(orders, "9007")->filledQuantity, 30);
    EXPECT_EQ(named(orders, "9007")->averagePrice, 195.00);

    // The other client's order 7 still working hides its own fills, not this client's order 7.
    Order working;
    working.orderId = "7";
    working.orderChainId = "7";
    working.orderCode = "9007";
    const auto beside = rebuilt(day, {working});
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_EQ(order_key(beside[0]), "7");
    EXPECT_EQ(beside[0].filledQuantity, 100);

    // Alone, another client's order keeps its order id.
    day.fills = {fill(9, "00cc.01.01", 10, 190.00, 12, 9009)};
    ASSERT_EQ(rebuilt(day).size(), 1u);
    EXPECT_EQ(order_key(rebuilt(day)[0]), "9");
}

// A report names only its execution: one that came before its fill was known waits for it; one
// that comes after the day's answer was read updates the order that answer rebuilt.
TEST(DayFills, AReportCountsWheneverItComes) {
    DayFills fills;
    EXPECT_FALSE(fills.note_commission(report("00aa.01.01", 1.25))) << "its fill not known yet";
    tws::Client::Executions day;
    day.fills = {fill(7, "00aa.01.01", 100, 190.00), fill(8, "00ab.01.01", 50, 191.00)};
    const auto build = [](const tws::Client::Executions& joined) { return rebuilt(joined); };
    const auto orders = fills.rebuild(day, DayOrderKeys(day.fills, kOwnClient), build);
    ASSERT_NE(named(orders, "7"), nullptr);
    EXPECT_EQ(named(orders, "7")->commission, 1.25) << "the report that came first";
    EXPECT_EQ(named(orders, "8")->commission, std::nullopt) << "no report: no commission, not 0";

    const auto late = fills.note_commission(report("00ab.01.01", 1.00));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->key, "8");
    ASSERT_TRUE(late->rebuilt) << "the rebuilt order, to be sent again";
    EXPECT_EQ(late->rebuilt->commission, 1.00);
    EXPECT_EQ(late->rebuilt->filledQuantity, 50);

    // A correction's report replaces the first; the first coming again after it changes nothing.
    ASSERT_TRUE(fills.note_commission(report("00ab.01.02", 0.75)));
    EXPECT_EQ(fills.commission_of("8"), 0.75);
    EXPECT_FALSE(fills.note_commission(report("00ab.01.01", 1.00)));
    EXPECT_EQ(fills.commission_of("8"), 0.75);

    // A live fill of this client's order, then its report.
    fills.note_fill(fill(9, "00ad.01.01", 10, 190.00));
    const auto live = fills.note_commission(report("00ad.01.01", 1.00));
    ASSERT_TRUE(live);
    EXPECT_EQ(live->key, "9");
    EXPECT_FALSE(live->rebuilt);
    EXPECT_EQ(fills.commission_of("9"), 1.00);
    fills.forget("9");
    EXPECT_EQ(fills.commission_of("9"), std::nullopt);
}

}  // namespace
}  // namespace kesmarin::ibkr
