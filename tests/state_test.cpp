/*
 * Feeds broker events to AppState::apply and orders to OrderBook::merge, then compares what they
 * hold with what is expected. The order of events matters: lists that come before an account is
 * current are parked under their account id, and once one is current, lists for others are
 * dropped. The book tests follow row order, lookup by key and the orders that ended, and one
 * checks random updates against a plain sort. Debug lines go to stderr under a process-wide
 * override, which the fixture sets and clears around its tests.
 */
#include <algorithm>
#include <map>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kesmarin/diag.hpp"
#include "kesmarin/state.hpp"
#include "support/builders.hpp"

namespace kesmarin {
namespace {

using E = BrokerEvent;
using kesmarin::testing::account;
using kesmarin::testing::position;

// Fills in `orderId` and leaves `orderChainId` unset, unlike the builder `testing::order`, whose
// argument ends up as the chain id. Since the book looks at the chain id first, the two helpers
// give orders keyed by different fields.
Order order(std::string id, std::optional<std::string> code = std::nullopt,
            std::optional<std::string> instrument = std::nullopt, std::optional<std::string> status = std::nullopt) {
    Order o;
    o.orderId = std::move(id);
    o.orderCode = std::move(code);
    o.instrument = std::move(instrument);
    o.status = std::move(status);
    return o;
}

Instrument instrument(std::optional<std::string> id, std::optional<std::string> symbol) {
    Instrument i;
    i.id = std::move(id);
    i.symbol = std::move(symbol);
    return i;
}

AccountMetrics equity(double v) {
    AccountMetrics m;
    m.equity = v;
    return m;
}

class StateTest : public ::testing::Test {
protected:
    void SetUp() override { diag::set_debug_override(false); }
    // Cleared, not set to false: a false left behind would still override the switch for tests
    // that run later in the process.
    void TearDown() override { diag::set_debug_override(std::nullopt); }
    AppState s;
};

TEST_F(StateTest, ParkedDataBecomesLiveForTheCurrentAccountOnly) {
    // Known before the positions go live: its id `7` is what gives the position without a symbol
    // below the name AAPL.
    s.apply(E::Instruments{{instrument("7", "AAPL")}});
    s.apply(E::Positions{"A", {position(std::nullopt).key("7", "P"), position("MSFT")}});
    s.apply(E::Positions{"B", {position("TSLA")}});
    s.apply(E::Orders{"A", {order("1")}});
    s.apply(E::Orders{"B", {order("2")}});
    // No account is current yet, so both lists wait under their own ids, A and B, and nothing is
    // shown.
    EXPECT_TRUE(s.positions.empty());
    EXPECT_EQ(s.pending_positions.size(), 2u);

    // Naming A as current moves A's parked lists into the live ones and throws B's away, so B's
    // would have to be sent again after a switch.
    s.apply(E::Accounts{{account("A"), account("B")}, account("A")});
    ASSERT_EQ(s.positions.size(), 2u);
    EXPECT_EQ(s.positions[0].symbol, "AAPL") << "symbol filled from the known instrument";
    EXPECT_EQ(s.positions[1].symbol, "MSFT");
    ASSERT_EQ(s.listed.size(), 1u);
    EXPECT_EQ(s.listed_orders()[0].orderId, "1");
    EXPECT_TRUE(s.pending_positions.empty()) << "B's parked list is discarded";
    EXPECT_TRUE(s.pending_orders.empty());
    EXPECT_EQ(s.current_account_id(), "A");
}

TEST_F(StateTest, EmptyAccountIdMatchesEverything) {
    s.apply(E::Orders{"", {order("1")}});
    EXPECT_EQ(s.listed.size(), 1u) << "applied directly while no account is current";
    s.apply(E::Accounts{{account("A")}, account("A")});
    // A list replaces the one before it and does not add to it: after order 1 come 2 and 3, and
    // the count is 2, not 3.
    s.apply(E::Orders{"", {order("2"), order("3")}});
    EXPECT_EQ(s.listed.size(), 2u);
    s.apply(E::Orders{"B", {order("4")}});
    EXPECT_EQ(s.listed.size(), 2u) << "another account's orders are dropped";
    s.apply(E::Positions{"B", {position("X")}});
    EXPECT_TRUE(s.positions.empty());
    EXPECT_TRUE(s.is_current_account(""));
    // Account ids are compared with case, so `a` is not the current `A`.
    EXPECT_FALSE(s.is_current_account("a"));
}

TEST_F(StateTest, MetricsAreCachedPerAccountAndShownOnSwitch) {
    s.apply(E::Accounts{{account("A"), account("B")}, account("A")});
    s.apply(E::Metrics{equity(100), "A"});
    s.apply(E::Metrics{equity(200), "B"});
    EXPECT_EQ(s.metrics->equity, 100.0) << "B's metrics only go to the cache";
    // Gives the switch below something to clear: positions belong to one account and must not be
    // shown under the next.
    s.apply(E::Positions{"A", {position("AAPL")}});

    s.apply(E::AccountSwitched{"B"});
    EXPECT_EQ(s.metrics->equity, 200.0);
    EXPECT_TRUE(s.positions.empty());
    EXPECT_EQ(s.current_account_id(), "B");

    s.apply(E::AccountSwitched{"C"});
    EXPECT_EQ(s.current_account_id(), "B") << "unknown account: nothing changes";

    s.apply(E::Accounts{{account("A"), account("B")}, account("A")});
    EXPECT_EQ(s.metrics->equity, 100.0) << "Accounts naming another account shows its cached metrics";

    s.apply(E::Metrics{equity(5), ""});
    EXPECT_EQ(s.metrics->equity, 5.0) << "empty id matches, but is not cached";
    EXPECT_EQ(s.metrics_cache.count(""), 0u);
}

TEST_F(StateTest, SwitchToTheSameAccountKeepsItsLists) {
    s.apply(E::Accounts{{account("A")}, account("A")});
    s.apply(E::Positions{"A", {position("AAPL")}});
    s.apply(E::Orders{"A", {order("1")}});
    s.apply(E::AccountSwitched{"A"});
    EXPECT_EQ(s.positions.size(), 1u);
    EXPECT_EQ(s.listed.size(), 1u);
    EXPECT_FALSE(s.metrics) << "no cached metrics for A yet";

    // The same id with other details: the account record is replaced, which the paper flag shows,
    // while the lists are kept.
    s.apply(E::Accounts{{account("A", true)}, account("A", true)});
    EXPECT_EQ(s.positions.size(), 1u) << "same id: lists stay";
    EXPECT_EQ(s.current_account->paper_money, true);
}

TEST_F(StateTest, PriceUpdatesMergeFieldByField) {
    s.apply(E::PriceUpdate{{1.0, 2.0, std::nullopt, 10, std::nullopt, "AAPL"}});
    // A field left unset here keeps its value: bid 1.0 and ask 2.0 stay from the first update, and
    // last 1.5 and the 300 join them.
    s.apply(E::PriceUpdate{{std::nullopt, std::nullopt, 1.5, std::nullopt, 300, "AAPL"}});
    const PriceQuote& q = s.quotes.at("AAPL");
    EXPECT_EQ(q, (PriceQuote{1.0, 2.0, 1.5, 10, 300, "AAPL"}));
}

// Each update says whether its data is delayed; a side the broker empties goes, and stays gone
// until a price for it comes, whatever else the updates carry.
TEST_F(StateTest, PriceUpdatesCarryDelayAndEmptiedSides) {
    auto update = [](std::optional<double> bid, std::optional<double> ask, bool delayed, bool no_bid, bool no_ask) {
        PriceQuote q{bid, ask, std::nullopt, std::nullopt, std::nullopt, "AAPL"};
        q.delayed = delayed;
        q.no_bid = no_bid;
        q.no_ask = no_ask;
        return E::PriceUpdate{q};
    };
    struct Step {
        E::PriceUpdate update;
        std::optional<double> bid, ask;
        bool delayed, no_bid, no_ask;
    };
    // The steps share one state. Step 2 empties the bid; step 3 says nothing of the bid, so it
    // stays empty and `no_bid` stays set. In step 4 the bid 150.11 clears the flag, while the ask,
    // not mentioned, keeps 150.14. Step 5 empties both. `delayed` does not linger like this: it
    // takes the value of the latest update.
    const Step steps[] = {
        {update(150.10, 150.12, true, false, false), 150.10, 150.12, true, false, false},
        {update(std::nullopt, 150.13, true, true, false), std::nullopt, 150.13, true, true, false},
        {update(std::nullopt, 150.14, true, false, false), std::nullopt, 150.14, true, true, false},
        {update(150.11, std::nullopt, false, false, false), 150.11, 150.14, false, false, false},
        {update(std::nullopt, std::nullopt, false, true, true), std::nullopt, std::nullopt, false, true, true},
    };
    for (const Step& step : steps) {
        s.apply(step.update);
        const PriceQuote& q = s.quotes.at("AAPL");
        EXPECT_EQ(q.bid, step.bid);
        EXPECT_EQ(q.ask, step.ask);
        EXPECT_EQ(q.delayed, step.delayed);
        EXPECT_EQ(q.no_bid, step.no_bid);
        EXPECT_EQ(q.no_ask, step.no_ask);
    }
    // Carries a flag but no price. Creating an entry for it would make a symbol look quoted when
    // nothing is known of its price.
    E::PriceUpdate unseen = update(std::nullopt, std::nullopt, false, true, false);
    unseen.quote.symbol = "MSFT";
    s.apply(unseen);
    EXPECT_FALSE(s.quotes.contains("MSFT")) << "an emptied side of a symbol never quoted is no quote";
}

TEST_F(StateTest, RejectionsMatchByCodeOrBySymbolOfRejectedOrders) {
    // The second order has `C2` as its id and no code, so it can show that a rejection's code is
    // also tried against the order id.
    s.apply(E::Orders{"", {order("1", "C1", "AAPL", "WORKING"), order("C2", std::nullopt, "AAPL", "REJECTED"),
                           order("3", std::nullopt, "AAPL", "REJECTED"), order("4", std::nullopt, "MSFT", "REJECTED")}});
    // Empty texts must match nothing; otherwise this rejection could land on the three orders that
    // have no code.
    s.apply(E::OrderRejection{"", "", "nothing"});
    for (const Order& o : s.listed_orders()) EXPECT_FALSE(o.rejectReason);

    s.apply(E::OrderRejection{"C1", "", "by code"});
    EXPECT_EQ(s.listed_orders()[0].rejectReason, "by code");
    s.apply(E::OrderRejection{"C2", "", "by id"});
    EXPECT_EQ(s.listed_orders()[1].rejectReason, "by id");
    // Goes to every REJECTED order on AAPL, rows 1 and 2, and replaces the reason row 1 already
    // had. Row 0 is still WORKING and row 3 is MSFT, so neither is touched.
    s.apply(E::OrderRejection{"", "AAPL", "by symbol"});
    EXPECT_EQ(s.listed_orders()[0].rejectReason, "by code") << "only REJECTED orders match by symbol";
    EXPECT_EQ(s.listed_orders()[1].rejectReason, "by symbol");
    EXPECT_EQ(s.listed_orders()[2].rejectReason, "by symbol");
    EXPECT_FALSE(s.listed_orders()[3].rejectReason);
}

TEST_F(StateTest, InstrumentsShortLocatesRoutesAndSettings) {
    // Instruments are told apart by symbol, not by id: `2` takes the place of `1` because neither
    // has a symbol, and AAPL ends up at index 1.
    s.apply(E::Instruments{{instrument("1", std::nullopt), instrument("2", std::nullopt), instrument("3", "AAPL")}});
    ASSERT_EQ(s.instruments.size(), 2u) << "two symbol-less instruments count as the same";
    EXPECT_EQ(s.instruments[0].id, "2");
    // The same symbol under a new id overwrites the entry where it stands, so index 1 goes from
    // `3` to `4` and the list does not grow.
    s.apply(E::Instruments{{instrument("4", "AAPL")}});
    EXPECT_EQ(s.instruments[1].id, "4");

    ShortLocateRequest r{"L1", "AAPL", "D", "", std::nullopt, 100, ShortLocateStatus::Pending};
    s.apply(E::ShortLocateUpdate{r});
    // The request id `L1` is unchanged, so the second update replaces the first instead of adding
    // another request.
    r.status = ShortLocateStatus::Quoted;
    s.apply(E::ShortLocateUpdate{r});
    ASSERT_EQ(s.short_locates.size(), 1u);
    EXPECT_EQ(s.short_locates[0].status, ShortLocateStatus::Quoted);
    s.apply(E::ShortLocateDestinations{{"D1", "D2"}});
    EXPECT_EQ(s.short_locate_destinations.size(), 2u);

    EXPECT_FALSE(s.has_user_route());
    // The key names the account, here `7`, and the kind. The settings are kept although no account
    // is current, and they count as soon as account 7 is.
    s.apply(E::UserSettings{{{"DEFAULT_ORDER_ROUTE_7 STOCK", "R"}}});
    EXPECT_FALSE(s.has_user_route()) << "no current account";
    s.apply(E::Accounts{{account("7")}, account("7")});
    EXPECT_TRUE(s.has_user_route());
    // New settings replace the old ones whole: the STOCK key is gone, and an OPTION key alone does
    // not count as a user route.
    s.apply(E::UserSettings{{{"DEFAULT_ORDER_ROUTE_7 OPTION", "R"}}});
    EXPECT_FALSE(s.has_user_route());

    s.apply(E::DefaultRoutes{{{"STOCK", {{"NYSE", "R1"}}}}});
    EXPECT_EQ(s.default_routes.at("STOCK").at("NYSE"), "R1");
    // A copy to compare with: idle, depth and time-and-sale events must leave the instruments and
    // the number of quotes as they were.
    const AppState before = s;
    s.apply(E::Idle{});
    s.apply(E::Depth{"AAPL", {}, {}});
    s.apply(E::TimeAndSale{"AAPL", "", 1, 2.0, 3});
    EXPECT_EQ(s.instruments, before.instruments);
    EXPECT_EQ(s.quotes.size(), before.quotes.size());
}

std::string captured(AppState& s, std::vector<BrokerEvent> events, bool debug) {
    // Set before the capture starts and not put back here; the fixture's TearDown clears it.
    diag::set_debug_override(debug);
    ::testing::internal::CaptureStderr();
    for (auto& e : events) s.apply(std::move(e));
    return ::testing::internal::GetCapturedStderr();
}

TEST_F(StateTest, StateLinesOnlyWithTheSwitchOn) {
    AccountMetrics m;
    m.equity = 1000;
    m.openPl = -2.5;
    Instrument i = instrument("1", "AAPL");
    i.additionalFields = std::map<std::string, std::string>{{"k", "v"}};
    // Built anew for each run, because `captured` moves the events into the state and leaves them
    // used up.
    auto events = [&] {
        std::vector<BrokerEvent> v;
        // Sent before any account is known so that it is parked; that is what brings out the line
        // about buffered positions.
        v.emplace_back(E::Positions{"A", {position("X")}});
        v.emplace_back(E::Accounts{{account("A"), account("B")}, account("A")});
        v.emplace_back(E::Metrics{m, "A"});
        v.emplace_back(E::AccountSwitched{"Z"});
        v.emplace_back(E::AccountSwitched{"B"});
        v.emplace_back(E::Instruments{{i}});
        v.emplace_back(E::PriceUpdate{{1.0, std::nullopt, 2.0, std::nullopt, std::nullopt, "AAPL"}});
        v.emplace_back(E::ShortLocateDestinations{{"D1"}});
        v.emplace_back(E::ShortLocateUpdate{{"L1", "AAPL", "", "", std::nullopt, 1, ShortLocateStatus::Accepted}});
        v.emplace_back(E::OrderRejection{"C", "S", "R"});
        v.emplace_back(E::DefaultRoutes{{{"STOCK", {{"a", "b"}}}}});
        v.emplace_back(E::UserSettings{{{"x", "y"}, {"z", "w"}}});
        return v;
    };
    // The quiet run gets a state of its own. Had it used `s`, the second run would start with an
    // account already current, and neither `old_current=None` nor the buffered line would appear.
    AppState quiet;
    EXPECT_EQ(captured(quiet, events(), false), "");

    // Lines follow the order of the events, but the parked positions give theirs only once the
    // accounts arrive. The switch to `Z` is refused, so the next one still has A as its old
    // account. B never had metrics, hence `metrics_cached=false`.
    EXPECT_EQ(captured(s, events(), true),
              "[state] ACCOUNTS: old_current=None new_current=Some(\"A\") available=2\n"
              "[state] Account changed — metrics_cached=false\n"
              "[state] Applying 1 buffered positions for account A\n"
              "[state] ACCOUNT_METRICS accountId=\"A\" current=Some(\"A\") matches=true\n"
              "[state] Metrics values: equity=Some(1000.0) bp=None openPl=Some(-2.5) dayRpl=None\n"
              "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=Z\n"
              "[state] ACCOUNT_SWITCHED: account Z not found in accounts list\n"
              "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=B\n"
              "[state] Switched to account B, same=false, metrics_cached=false\n"
              "[state] INSTRUMENT sym=Some(\"AAPL\") additionalFields=Some({\"k\": \"v\"})\n"
              "[state] PRICE_UPDATE symbol=AAPL bid=Some(1.0) ask=None last=Some(2.0)\n"
              "[state] SHORT_LOCATE_DESTINATIONS: [\"D1\"]\n"
              "[state] SHORT_LOCATE_UPDATE: id=L1 symbol=AAPL status=Accepted\n"
              "[state] ORDER_REJECTION: code=C symbol=S reason=R\n"
              "[state] DEFAULT_ROUTES: {\"STOCK\": {\"a\": \"b\"}}\n"
              "[state] USER_SETTINGS: 2 keys\n");
}

TEST(OrderBook, KeyedByChainThenIdAndSortedNewestFirst) {
    OrderBook book;
    Order by_id;
    by_id.orderId = "7";
    by_id.issueTime = "2026-12-15T12:00:00Z";
    // The empty chain id does not fall back to `orderId`: the order has no usable key and stays
    // out of the book, so four orders go in and three are held.
    Order empty_key;
    empty_key.orderChainId = "";
    empty_key.orderId = "8";
    Order no_time;
    no_time.orderId = "9";
    book.merge({testing::order("C1").instrument("A").time("2026-12-15T10:00:00Z"), by_id, empty_key, no_time});
    EXPECT_EQ(book.size(), 3u) << "an empty chain id is an empty key";

    // The second word on C1 is stamped 13:00, later than the 12:00 of order 7, yet the row keeps
    // the 10:00 it was first seen with and stays below it.
    book.merge(testing::order("C1").instrument("B").time("2026-12-15T13:00:00Z"));
    book.merge(testing::order("10"));
    const auto sorted = sorted_orders(book);
    ASSERT_EQ(sorted.size(), 4u);
    EXPECT_EQ(sorted[0].orderId, "7");
    EXPECT_EQ(sorted[1].instrument, "B") << "replaced by the later update of the same chain, in its place";
    // Both lack a time, so the key decides, and a longer one counts as newer: plain text order
    // would put `9` ahead of `10`.
    EXPECT_EQ(sorted[2].orderChainId, "10") << "no time sorts last, the newer id first";
    EXPECT_EQ(sorted[3].orderId, "9");

    // What rings: an order seen working that ends filled or rejected, once; not one first seen ended.
    EXPECT_TRUE(book.take_ended().empty());
    by_id.status = "FILLED";
    // Order 7 was first held without a status, which counts as not ended, and comes twice in one
    // list to show that it is told once. `N` is already rejected when first seen, so it is not
    // told.
    book.merge({by_id, by_id, testing::order("N").status("REJECTED")});
    const auto ended = book.take_ended();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].orderId, "7");
    // Taking the ended orders also empties the list, so the same fill cannot ring again on the
    // next call.
    EXPECT_TRUE(book.take_ended().empty());
}

// Rows stay in the order they were entered: a fill or a change (a later `transactionTime`)
// moves none, in lists long and short; only an update naming another entry time places a row
// anew. A blotter whose rows jumped at each fill moved the row under the cursor.
TEST(OrderBook, RowsKeepTheirPlaceThroughFillsAndChanges) {
    for (const std::size_t padding : {std::size_t{0}, std::size_t{70}}) {  // one at a time; a list sorted at once
        OrderBook book;
        std::vector<Order> first;
        for (int i = 0; i < 4; ++i) {
            first.push_back(testing::order(std::to_string(9001 + i))
                                .status("WORKING")
                                .entered(fmt::format("2026-12-15T10:00:0{}Z", i))
                                .time(fmt::format("2026-12-15T10:00:0{}Z", i)));
        }
        // Names no entry time, so its first transaction time, 09:00, serves as one and puts it
        // below the four entered at 10:00.
        Order no_entry = testing::order("8000").status("WORKING").time("2026-12-15T09:00:00Z");
        first.push_back(no_entry);
        // Padding is entered at 08:00, older than the five rows under test, so it makes the list
        // long without entering the top five.
        for (std::size_t i = 0; i < padding; ++i) first.push_back(testing::order(fmt::format("P{}", i)).entered("2026-12-15T08:00:00Z"));
        book.merge(first);
        const auto top = [&] {
            std::vector<std::string> keys;
            // `first(5)` needs at least five rows; the book has exactly that many when there is no
            // padding.
            for (const PackedOrder* o : book.newest_first().first(5)) keys.push_back(*order_key(*o));
            return keys;
        };
        ASSERT_THAT(top(), ::testing::ElementsAre("9004", "9003", "9002", "9001", "8000"));
        // A partial fill five minutes on, for the oldest of the four. Were rows sorted by
        // transaction time, 9001 would jump to the top.
        Order partial = first[0];
        partial.filledQuantity = 5;
        partial.transactionTime = "2026-12-15T10:05:00Z";
        Order changed = no_entry;  // one that names no entry time keeps the one it was first seen with
        changed.transactionTime = "2026-12-15T10:06:00Z";
        std::vector<Order> updates{partial, changed};
        for (std::size_t i = 0; i < padding; ++i) updates.push_back(testing::order(fmt::format("Q{}", i)).entered("2026-12-15T07:00:00Z"));
        book.merge(updates);
        EXPECT_THAT(top(), ::testing::ElementsAre("9004", "9003", "9002", "9001", "8000")) << padding;
        EXPECT_EQ(book.row_of("9001"), 3u);
        EXPECT_EQ(book.find("9001")->filledQuantity, 5);
        Order corrected = first[3];
        // Moves the entry of 9004 from 10:00:03 to 09:30, so it drops from first place to fourth:
        // below 9001 at 10:00:00 and above 8000 at 09:00.
        corrected.issueTime = "2026-12-15T09:30:00Z";  // the broker's own entry time, learnt later
        book.merge(corrected);
        EXPECT_THAT(top(), ::testing::ElementsAre("9003", "9002", "9001", "9004", "8000")) << padding;
        const OrderBook copy = book;
        EXPECT_EQ(sorted_orders(copy)[3].orderChainId, "9004") << "a copy keeps the entry times";
    }
}

// A list sent again leaves only what it changes: new, changed and keyless orders, and every
// later word on a key once an earlier one was taken.
TEST(OrderBook, AListSentAgainLeavesOnlyWhatItChanges) {
    OrderBook book;
    const Order working = testing::order("1").instrument("AAPL").status("WORKING").time("2026-12-15T10:00:00Z");
    const Order other = testing::order("2").instrument("MSFT").status("WORKING").time("2026-12-15T10:01:00Z");
    book.merge({working, other});
    Order filled = working;
    filled.status = "FILLED";
    Order keyless;
    keyless.instrument = "TSLA";
    const auto keys = [](const std::vector<Order>& orders) {
        std::vector<std::string> out;
        // Written as key and status, with `-` for an order without a key, so one comparison covers
        // which orders are left, their order and their state.
        for (const Order& o : orders) out.push_back(fmt::format("{}:{}", order_key(o).value_or("-"), o.status.value_or("")));
        return out;
    };
    EXPECT_THAT(keys(orders_changing(book, {working, other})), ::testing::IsEmpty());
    // `working` equals what the book holds and goes; `filled` differs from it, and 3 is new. The
    // keyless order cannot be looked up, so it can never be shown to be a repeat and is kept.
    EXPECT_THAT(keys(orders_changing(book, {working, filled, testing::order("3").status("WORKING"), keyless})),
                ::testing::ElementsAre("1:FILLED", "3:WORKING", "-:"));
    // `working` equals the book's copy here too, yet dropping it would leave FILLED as the last
    // word on order 1 when the list ends with WORKING.
    EXPECT_THAT(keys(orders_changing(book, {filled, working})), ::testing::ElementsAre("1:FILLED", "1:WORKING"))
        << "the list's last word on a key goes with its earlier one";
}

// The rows kept in place as updates arrive, one at a time and as lists, agree with sorting the
// whole book afresh; so does the place of every key, and a copy's rows point at its own orders.
TEST(OrderBook, RowsKeptInPlaceAgreeWithAFreshSort) {
    // A fixed seed gives the same sequence on every run, so the step named by a failure can be
    // reached again.
    std::mt19937 random(7);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Only 300 ids, so over the run many updates hit keys already held. One order in four also has
    // a chain id, equal to its order id, so the key is the same either way; about one in 40 has no
    // time.
    auto some_order = [&] {
        Order o;
        o.orderId = std::to_string(pick(300));
        if (pick(4) == 0) o.orderChainId = o.orderId;
        if (const int t = pick(40); t > 0) o.transactionTime = fmt::format("2026-12-15T10:00:{:02}Z", t);
        return o;
    };
    // A row keeps the time it was first seen with: these orders name no entry time.
    std::map<std::string, std::string> entered;
    // try_emplace leaves an existing entry alone, so the first time seen stands even if it is
    // empty: an order first seen without a time stays among the untimed ones.
    auto seen = [&](const Order& o) { entered.try_emplace(*o.orderId, o.transactionTime.value_or("")); };
    auto fresh_sort = [&](const OrderBook& book) {
        std::vector<std::pair<std::string, std::string>> rows;  // (time, key), newest first
        for (const auto& [key, o] : book) rows.emplace_back(entered.at(key), key);
        // The times share one fixed-width format, so comparing text compares moments, and empty
        // text falls last. Among equal times the longer key goes first, then the greater, which
        // for these ids is numeric order: 10 before 9.
        std::ranges::sort(rows, [](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first > b.first;
            return a.second.size() != b.second.size() ? a.second.size() > b.second.size() : a.second > b.second;
        });
        std::vector<std::string> keys;
        for (const auto& r : rows) keys.push_back(r.second);
        return keys;
    };
    auto rows_of = [](const OrderBook& book) {
        std::vector<std::string> keys;
        for (const PackedOrder* o : book.newest_first()) keys.push_back(*order_key(*o));
        return keys;
    };
    OrderBook book;
    for (int step = 0; step < 400; ++step) {
        // Steps 49, 99 and so on up to 399 merge a list of 10 or 100 orders, the others a single
        // one, so both ways of updating work on the same book.
        if (step % 50 == 49) {
            std::vector<Order> list(static_cast<std::size_t>(pick(2) ? 100 : 10));
            // Recorded in list order, because an id can occur twice in one list and the first
            // occurrence sets its time.
            for (Order& o : list) seen(o = some_order());
            book.merge(list);
        } else {
            const Order o = some_order();
            seen(o);
            book.merge(o);
        }
        const auto expected = fresh_sort(book);
        // Checked after each step, not just at the end, so a failure names the first update that
        // put a row out of place.
        ASSERT_EQ(rows_of(book), expected) << "step " << step;
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(book.row_of(expected[i]), i) << "step " << step;
    }
    EXPECT_FALSE(book.row_of("none"));
    const OrderBook copy = book;
    EXPECT_EQ(rows_of(copy), rows_of(book));
    // Compares addresses, not keys: a copy that had taken over the pointers of `book` would still
    // pass the check above while its rows pointed into another book.
    EXPECT_EQ(copy.newest_first().front(), copy.row(*order_key(*copy.newest_first().front())));
    book.clear();
    EXPECT_TRUE(book.newest_first().empty());
}

}  // namespace

}  // namespace kesmarin
