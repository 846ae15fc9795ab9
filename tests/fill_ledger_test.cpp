// Realised P&L taken from each fill once, against the position's average cost at that moment.

#include <gtest/gtest.h>

#include <map>

#include "kesmarin/fill_ledger.hpp"
#include "kesmarin/state.hpp"

namespace kesmarin {
namespace {

// One sight of an order: its fills so far (quantity and average price) at a time.
struct Seen {
    const char* key;
    const char* symbol;
    const char* side;
    double filled;
    double average;
    const char* time;
};

Order order_of(const Seen& s) {
    Order o;
    o.orderChainId = s.key;
    o.instrument = s.symbol;
    o.side = s.side;
    o.status = "FILLED";
    o.filledQuantity = s.filled;
    o.quantity = s.filled;
    o.averagePrice = s.average;
    o.transactionTime = s.time;
    return o;
}

Position position(const char* symbol, double quantity, std::optional<double> basis) {
    Position p;
    p.symbol = symbol;
    p.quantity = quantity;
    p.costBasis = basis;
    return p;
}

TEST(FillLedger, RealisesEachFillOnceAtTheAverageCost) {
    struct Case {
        const char* what;
        std::vector<Position> positions;  // the broker's list when the ledger is anchored
        std::vector<Seen> before;         // in the book at the anchor (the day so far)
        std::vector<Seen> after;          // seen one by one afterwards
        std::map<std::string, double> realized;
    };
    const Case cases[] = {
        {"open, then close", {}, {},
         {{"b", "X", "BUY", 100, 10, "1"}, {"s", "X", "SELL", 100, 11, "2"}},
         {{"s", 100}}},
        {"two buys average their cost", {}, {},
         {{"b1", "X", "BUY", 100, 10, "1"}, {"b2", "X", "BUY", 100, 11, "2"}, {"s", "X", "SELL", 150, 12, "3"}},
         {{"s", 225}}},
        {"partial closes add up, each part at its own price", {}, {},
         {{"b", "X", "BUY", 100, 10, "1"}, {"s", "X", "SELL", 40, 11, "2"}, {"s", "X", "SELL", 100, 11.6, "3"}},
         {{"s", 40 + 60 * 2}}},
        {"through zero: the closing part realises, the rest opens a short", {}, {},
         {{"b", "X", "BUY", 100, 10, "1"}, {"s", "X", "SELL", 150, 12, "2"}, {"c", "X", "BUY", 50, 11, "3"}},
         {{"s", 200}, {"c", 50}}},
        {"a short covered", {}, {},
         {{"s", "X", "SELL", 25, 190, "1"}, {"c", "X", "BUY", 10, 189.5, "2"}},
         {{"c", 5}}},
        {"a position held before the session, at its cost basis", {position("X", 100, 20)}, {},
         {{"s", "X", "SELL", 40, 25, "1"}, {"s2", "X", "SELL", 60, 19, "2"}},
         {{"s", 200}, {"s2", -60}}},
        {"held before without a cost basis: unknown, and known again once flat", {position("X", 100, std::nullopt)}, {},
         {{"s", "X", "SELL", 100, 25, "1"}, {"b", "X", "BUY", 10, 20, "2"}, {"s2", "X", "SELL", 10, 21, "3"}},
         {{"s2", 10}}},
        {"a restart: the day's fills are backed out of the position now", {position("X", 150, 10.5)},
         {{"b", "X", "BUY", 100, 11, "1"}, {"s", "X", "SELL", 50, 12, "2"}}, {},
         {{"s", 75}}},
        {"a restart after a round trip: flat before, flat now", {},
         {{"b", "X", "BUY", 100, 190, "1"}, {"s", "X", "SELL", 100, 191, "2"}}, {},
         {{"s", 100}}},
        {"a restart after closing a position held before: its cost is gone with it", {},
         {{"s", "X", "SELL", 100, 25, "1"}}, {},
         {}},
        {"instruments apart", {position("Y", -10, 50)}, {},
         {{"x", "X", "BUY", 10, 10, "1"}, {"y", "Y", "BUY", 10, 45, "2"}},
         {{"y", 50}}},
        {"the same sight twice takes nothing twice", {}, {},
         {{"b", "X", "BUY", 100, 10, "1"}, {"s", "X", "SELL", 50, 11, "2"}, {"s", "X", "SELL", 50, 11, "2"}},
         {{"s", 50}}},
    };
    for (const Case& c : cases) {
        OrderBook book;
        for (const Seen& s : c.before) book.merge(order_of(s));
        FillLedger ledger;
        ledger.add(std::vector<Order>{order_of({"z", "X", "BUY", 5, 1, "0"})});  // before the anchor: ignored
        ledger.anchor(c.positions, book);
        for (const Seen& s : c.after) ledger.add(std::vector<Order>{order_of(s)});
        const std::map<std::string, double> got(ledger.realized().begin(), ledger.realized().end());
        ASSERT_EQ(got.size(), c.realized.size()) << c.what;
        for (const auto& [key, value] : c.realized) EXPECT_NEAR(got.at(key), value, 1e-9) << c.what << ": " << key;
    }
}

// A batch is taken oldest first, whatever order the broker lists it in.
TEST(FillLedger, ABatchIsTakenOldestFirst) {
    FillLedger ledger;
    ledger.anchor({}, OrderBook{});
    ledger.add(std::vector<Order>{order_of({"s", "X", "SELL", 100, 11, "2"}), order_of({"b", "X", "BUY", 100, 10, "1"})});
    EXPECT_EQ(ledger.realized().at("s"), 100);
    EXPECT_FALSE(ledger.realized().contains("b"));
}

// Fills of one second (TWS's times have no more) are taken in the order the broker numbered
// their orders, however they are listed or held: the opening buy realises nothing, the sale the
// difference. A restart backs them out of the position now and takes them again alike.
TEST(FillLedger, FillsOfOneSecondAreTakenInTheOrderOfTheirOrders) {
    const Seen buy{"9001", "X", "BUY", 100, 190.00, "2026-12-15T15:00:00Z"};
    const Seen sell{"9002", "X", "SELL", 100, 190.24, "2026-12-15T15:00:00Z"};
    FillLedger live;
    live.anchor({}, OrderBook{});
    live.add(std::vector<Order>{order_of(sell), order_of(buy)});  // newest first, as DXtrade lists them
    EXPECT_NEAR(live.realized().at("9002"), 24, 1e-9);
    EXPECT_FALSE(live.realized().contains("9001"));
    for (int ids = 10; ids <= 1000; ids *= 10) {  // however the book's buckets lay the keys out
        OrderBook book;
        Seen b = buy, s = sell;
        const std::string bk = std::to_string(ids), sk = std::to_string(ids + 1);
        b.key = bk.c_str();
        s.key = sk.c_str();
        book.merge(std::vector<Order>{order_of(s), order_of(b)});
        FillLedger restarted;
        restarted.anchor({}, book);
        EXPECT_NEAR(restarted.realized().at(sk), 24, 1e-9) << ids;
        EXPECT_FALSE(restarted.realized().contains(bk)) << ids;
    }
    // A journal's updates keep the order they came in: the sell came first and the buy covered
    // it, as they were realised then.
    FillLedger replayed;
    replayed.anchor_at({});
    replayed.add_as_written(std::vector<Order>{order_of(sell), order_of(buy)});
    EXPECT_NEAR(replayed.realized().at("9001"), 24, 1e-9);
    EXPECT_FALSE(replayed.realized().contains("9002"));
}

// A day begun as the journal kept it: nothing is backed out, the day's fills realise against it.
TEST(FillLedger, AnchoredAtTheJournaledStartOfTheDay) {
    FillLedger ledger;
    ledger.anchor_at({{"X", 100, 180.0}, {"Y", -50, 430.0}});
    ASSERT_TRUE(ledger.anchored());
    EXPECT_EQ(ledger.start(), (std::vector<StartHolding>{{"X", 100, 180.0}, {"Y", -50, 430.0}}));
    ledger.add(std::vector<Order>{order_of({"s", "X", "SELL", 100, 190, "1"}), order_of({"c", "Y", "BUY", 50, 425, "2"})});
    EXPECT_NEAR(ledger.realized().at("s"), 1000, 1e-9);
    EXPECT_NEAR(ledger.realized().at("c"), 250, 1e-9);

    FillLedger backed;  // the start a connect finds: the positions now less the day's fills
    OrderBook day;
    day.merge(order_of({"b", "X", "BUY", 40, 190, "1"}));
    backed.anchor({position("X", 140, 182.857142857142857), position("Y", -50, 430)}, day);
    ASSERT_EQ(backed.start().size(), 2u);
    EXPECT_NEAR(backed.start()[0].quantity, 100, 1e-9);
    EXPECT_NEAR(*backed.start()[0].average, 180, 1e-9);
    EXPECT_EQ(backed.start()[1], (StartHolding{"Y", -50, 430.0}));
}

// Anchored once the account's positions and orders were both listed, in either order; a position
// poll after that moves nothing already realised, and a switch starts another account afresh.
TEST(FillLedger, TheStateAnchorsOnceBothListsCame) {
    AppState state;
    Account a;
    a.id = "A1";
    state.apply(BrokerEvent::Accounts{{a}, a});
    state.apply(BrokerEvent::Orders{"A1", {order_of({"s", "X", "SELL", 40, 25, "1"})}});
    EXPECT_FALSE(state.fills.anchored()) << "the positions are still to come";
    state.apply(BrokerEvent::Positions{"A1", {position("X", 60, 20)}});
    ASSERT_TRUE(state.fills.anchored());
    EXPECT_EQ(state.fills.realized().at("s"), 200);

    state.apply(BrokerEvent::Positions{"A1", {position("X", 60, 23)}});  // a poll with another basis
    state.apply(BrokerEvent::Orders{"A1", {order_of({"s2", "X", "SELL", 60, 21, "2"})}});
    EXPECT_EQ(state.fills.realized().at("s"), 200) << "kept as it was taken";
    EXPECT_EQ(state.fills.realized().at("s2"), 60) << "against the average the fills left, not the poll's";

    Account b;
    b.id = "B2";
    state.apply(BrokerEvent::Accounts{{a, b}, b});
    EXPECT_FALSE(state.fills.anchored());
    EXPECT_TRUE(state.fills.realized().empty());
}

}  // namespace
}  // namespace kesmarin
