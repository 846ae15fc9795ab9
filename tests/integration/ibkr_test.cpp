// The Interactive Brokers connector against the TWS simulator.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "../support/builders.hpp"
#include "../support/temp_dir.hpp"
#include "../support/tws_sim.hpp"
#include "kesmarin/ibkr/ibkr.hpp"
#include "kesmarin/clock.hpp"
#include "kesmarin/ibkr/mapping.hpp"

namespace kesmarin::ibkr {
namespace {

using namespace std::chrono_literals;
using kesmarin::testing::TempDir;
using kesmarin::testing::TwsSim;

// An order of DU1234567, the demo's paper account.
OrderRequest ib_order(std::string symbol, Side side, double quantity, OrderType type, std::optional<double> limit,
                   TimeInForce tif = TimeInForce::Day) {
    // The account is filled in here because an order has to name one; a test that wants an order
    // without an account clears the field afterwards. The limit is passed on whatever the type, so
    // a market order can carry a price that the connector has to drop.
    return kesmarin::testing::order_request("DU1234567", std::move(symbol), side, quantity, type, limit, tif);
}

// GoogleTest builds a new fixture for each test, so each starts with no simulator and an empty
// session of its own. The simulator is optional because the scenario is chosen in the test body,
// and some tests replace it inside a loop. It is declared after the temporary directory, so it is
// destroyed first, while the directory it was given still exists.
class Ibkr : public ::testing::Test {
protected:
    // The simulator's address is read here, so start() has to come first, and a config made before
    // a later start() must not be reused after it. The fixed client id 40 is what the tests on
    // client ids compare against.
    Config config(std::optional<std::string> account = std::nullopt, bool allow_live = false) {
        Config c;
        c.broker.broker_type = BrokerType::Ibkr;
        c.broker.gateway_address = sim->address();
        c.broker.client_id = 40;
        c.account.id = std::move(account);
        c.account.allow_live = allow_live;
        return c;
    }
    void start(nlohmann::json scenario = kesmarin::testing::tws_demo_scenario()) {
        // emplace destroys a simulator that is already there before it builds the new one. A loop
        // can therefore call start() once per scenario.
        sim.emplace(scenario, dir.path());
    }
    // For connects that are expected to work. It returns a value, so it can't use ASSERT: a failed
    // connect is recorded as a test failure and an empty session comes back, whose handle is null.
    // Tests of a refused connect call connect() directly and look at the error.
    BrokerSession connected(const Config& c) {
        // An id the simulator has not freed yet is retried quickly.
        auto s = connect(c, {std::chrono::seconds(5), std::chrono::milliseconds(50)});
        EXPECT_TRUE(s) << s.error().to_string();
        return s ? std::move(*s) : BrokerSession{};
    }
    // The session holds its handle by a more general type. The cast shares ownership with the
    // session and gives null for an empty session or for a handle of another kind.
    std::shared_ptr<IbkrHandle> handle_of(const BrokerSession& s) { return std::dynamic_pointer_cast<IbkrHandle>(s.handle); }
    // The client id of each connection attempt the simulator saw, refused ones included, in the
    // order they came. So front() is the first attempt and back() the latest.
    std::vector<std::string> client_ids() const {
        std::vector<std::string> ids;
        for (auto& f : sim->received(71)) ids.push_back(f.at(2));
        return ids;
    }

    TempDir dir;
    std::optional<TwsSim> sim;
};

TEST_F(Ibkr, TheFirstSnapshotOfThePaperAccount) {
    start();
    auto s = connected(config());
    // connected() only records a failure, so the test has to stop here before a null handle is
    // used.
    ASSERT_TRUE(s.handle);
    EXPECT_EQ(s.handle->broker_name(), "ibkr");
    const AppState& st = s.state;
    ASSERT_EQ(st.accounts.size(), 2u) << "each managed account once";
    EXPECT_EQ(st.current_account->id, "DU1234567");
    EXPECT_EQ(st.current_account->paper_money, true);

    ASSERT_EQ(st.positions.size(), 2u) << "the zero position and the other account's are left out";
    EXPECT_EQ(st.positions[1].symbol, "TSLA");
    EXPECT_EQ(st.positions[1].quantity, -100);
    // The sign comes from the quantity: -100 at 12.5 each is -1250, while the cost basis below
    // stays the positive price per share.
    EXPECT_EQ(st.positions[1].cost, -1250) << "a short position's cost is negative, as DXtrade's";
    EXPECT_EQ(st.positions[1].costBasis, 12.5);
    EXPECT_EQ(st.positions[1].uid, "TSLA-76792991");
    EXPECT_EQ(st.positions[1].positionKey, (PositionKey{"76792991", "TSLA"}));

    auto listed = st.listed_orders();
    ASSERT_EQ(listed.size(), 2u) << "the open orders: the day's history follows the connect";
    // This has to be checked before the history is asked for below, since that call sends the one
    // executions request counted further down.
    EXPECT_TRUE(sim->received(7).empty()) << "the executions are not waited for";
    auto history = s.handle->request_order_history(0, 0);
    ASSERT_TRUE(history) << history.error().to_string();
    listed.insert(listed.end(), history->begin(), history->end());
    // Finds the first row with that id and returns a copy of it. Order 902 is in the list twice,
    // as an open order and as the history's last row; the open one is found because the history
    // was appended behind it. The id has to be in the list, as the result is dereferenced at once.
    auto named = [&](const char* id) { return *std::ranges::find(listed, std::optional<std::string>(id), &Order::orderId); };
    const Order sell = named("901");
    const Order buy = named("902");
    const Order filled = named("900");
    ASSERT_EQ(history->size(), 2u) << "the one that filled earlier today, and what 902's fills so far were charged";
    EXPECT_EQ(history->back().orderId, "902");
    EXPECT_EQ(history->back().commission, 1.0);
    EXPECT_EQ(filled.status, "FILLED");
    EXPECT_EQ(filled.type, "MARKET");
    EXPECT_EQ(filled.filledQuantity, 10);
    EXPECT_EQ(filled.averagePrice, 187.2);
    EXPECT_EQ(filled.commission, 1.0);
    // New York is five hours behind UTC in December, so this is a fill at 09:45 there.
    EXPECT_EQ(filled.transactionTime, "2026-12-15T14:45:00Z") << "its fill's time, from TWS's New York time";
    const auto executions = sim->received(7);
    ASSERT_EQ(executions.size(), 1u);
    EXPECT_EQ(executions[0][4], "DU1234567") << "this account's executions only";
    EXPECT_EQ(sell.status, "WORKING");
    EXPECT_EQ(sell.filledQuantity, 0) << "its status came after it in the answer, and counts all the same";
    EXPECT_THAT(sell.issueTime.value_or(""), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z"))
        << "an order TWS gives no time for shows when it was first seen";
    EXPECT_EQ(buy.status, "PENDING");
    EXPECT_EQ(buy.filledQuantity, 5) << "its status came first";
    EXPECT_EQ(buy.averagePrice, 299.5);

    ASSERT_TRUE(st.metrics);
    EXPECT_EQ(st.metrics->netLiquidation, 1052340.12);
    EXPECT_EQ(st.metrics->equity, 1052340.12) << "its EquityWithLoanValue";
    EXPECT_EQ(st.metrics->cashWithoutLoan, 981234.50) << "the last row of a tag wins, whatever its currency";
    EXPECT_EQ(st.metrics->stockBuyingPower, 4209360.48);
    // A figure the snapshot has no value for stays empty instead of reading as zero. The open P&L
    // first appears in the metrics events of the stream.
    EXPECT_FALSE(st.metrics->openPl);
    EXPECT_FALSE(st.metrics->settledFunds);

    const auto summary = sim->received(62);
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0][3], "All");
    EXPECT_EQ(summary[0][4], kSummaryTags);
    const auto positions = sim->received(74);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0][3], "DU1234567") << "the account's positions only";
    // Cancels are awaited, not just read: connect() may return before the simulator has logged
    // them. The cancel must carry the id of the positions request, or TWS would go on streaming
    // under the old one.
    const auto positions_cancelled = sim->await_received(75, 1);
    ASSERT_EQ(positions_cancelled.size(), 1u);
    EXPECT_EQ(positions_cancelled[0][2], positions[0][2]) << "the same request id";
    EXPECT_EQ(sim->await_received(63, 1).size(), 1u) << "summary cancelled";
    // The connect itself opens the P&L subscription; this test never starts the streamer.
    const auto pnl = sim->await_received(92, 1);
    ASSERT_EQ(pnl.size(), 1u);
    EXPECT_EQ(pnl[0][2], "DU1234567");
    EXPECT_EQ(pnl[0][3], "");
}

TEST_F(Ibkr, AccountChoiceAndTheLiveAccountGuard) {
    start();
    // The account is checked against the list TWS sends at login, so the attempt gets as far as a
    // connection before it fails, and the error can name the accounts there are.
    auto unlisted = connect(config("NOT-LISTED"));
    ASSERT_FALSE(unlisted) << "a configured account that is not the login's is never swapped for another";
    EXPECT_EQ(unlisted.error().to_string(),
              "config error: Account NOT-LISTED is not an account of this TWS login (DU1234567, U7654321)");

    auto paper = connected(config());
    auto h = handle_of(paper);
    // The guard holds for a switch within a running session as well as for the connect: the config
    // allows no live account, so the handle refuses to move to one.
    EXPECT_EQ(h->switch_account("U7654321").error(), Error::live_account_guard("U7654321", false));
    EXPECT_EQ(h->switch_account("NOT-LISTED").error().to_string(),
              "config error: Account NOT-LISTED is not an account of this TWS login (DU1234567, U7654321)");
    EXPECT_EQ(h->account_id(), "DU1234567") << "a refused switch leaves the account orders carry";
    // The paper session has to let go of client id 40, or the connects below would meet an id in
    // use and might move on to 41, which the last check would catch.
    h->disconnect();

    auto guarded = connect(config("U7654321"));
    ASSERT_FALSE(guarded);
    EXPECT_EQ(guarded.error().to_string(),
              "U7654321 is a live account (enable allow_live to trade live)");

    // The same account as the guarded attempt; only allow_live differs, so the refusal above came
    // from the guard and not from the account.
    auto live = connected(config("U7654321", true));
    EXPECT_EQ(live.state.current_account->id, "U7654321");
    ASSERT_EQ(live.state.positions.size(), 1u);
    EXPECT_EQ(live.state.positions[0].symbol, "NVDA");
    // Its summary has no EquityWithLoanValue, only its NetLiquidation: that is its equity.
    ASSERT_TRUE(live.state.metrics);
    EXPECT_EQ(live.state.metrics->equity, 16404.0);
    // One request is the paper session's and one this live session's.
    EXPECT_EQ(sim->await_received(92, 2).size(), 2u) << "the guarded attempt opened no P&L subscription";
    // Every connect keeps the client id: TWS lets only the placing id follow its orders.
    for (const auto& id : client_ids()) EXPECT_EQ(id, "40");
}

// A client id TWS still holds is tried again for a while, then the next one is taken, and kept
// for the connects that follow.
TEST_F(Ibkr, AClientIdInUseIsRetriedThenTheNextIsKept) {
    start();
    // This session stays open while the second one connects, which is what keeps id 40 in use.
    auto first = connected(config());
    // Far shorter than the timings connected() uses, so that the test soon gets past the retries
    // and on to the next id, with room for several tries at 40 before that.
    const ClientIdTimings quick{std::chrono::milliseconds(300), std::chrono::milliseconds(50)};
    auto second = connect(config(), quick);
    ASSERT_TRUE(second) << second.error().to_string();
    const auto ids = client_ids();
    // The first entry is the first session's own connect. After it come at least two tries of the
    // second session at 40, then its success with 41.
    ASSERT_GE(ids.size(), 4u);
    EXPECT_EQ(ids.front(), "40");
    EXPECT_EQ(ids[1], "40") << "the id in use is tried again";
    EXPECT_EQ(ids[2], "40");
    EXPECT_EQ(ids.back(), "41") << "then the next";
    // Both sessions end before the third connect, so 40 is free again. The config still asks for
    // 40, so a 41 in the third connect can only come from what the earlier connects left behind.
    handle_of(first)->disconnect();
    handle_of(*second)->disconnect();
    auto third = connected(config());
    EXPECT_EQ(client_ids().back(), "41") << "the id that worked is kept";
}

TEST_F(Ibkr, ConnectionFailuresCarryTheirHint) {
    // Built by hand because config() needs a running simulator, and none is started yet. Leaving
    // client_id unset makes the connector use its default id.
    Config nowhere;
    nowhere.broker.broker_type = BrokerType::Ibkr;
    // Nothing is expected to listen on this local port, so the connection is refused at once
    // instead of running into a timeout.
    nowhere.broker.gateway_address = "127.0.0.1:1";
    auto refused = connect(nowhere);
    ASSERT_FALSE(refused);
    const std::string text = refused.error().to_string();
    const std::string prefix = "cannot reach TWS/Gateway at 127.0.0.1:1 (client_id=";
    ASSERT_TRUE(text.starts_with(prefix)) << text;
    // std::stoi reads the digits and stops at the closing bracket, so "2001) …" gives 2001. The id
    // is read from the text, not fixed, because an earlier connect in the same process may have
    // moved it on.
    const int first_id = std::stoi(text.substr(prefix.size()));
    EXPECT_GE(first_id, 2001) << "the default client id, or the one after an id stayed in use";
    EXPECT_TRUE(refused.error().to_string().ends_with(" \u2014 is TWS/Gateway running and accepting API connections?"));

    auto scenario = kesmarin::testing::tws_demo_scenario();
    // The simulator accepts the connection and then closes it during the handshake, a different
    // failure from a refused port and one with a different hint.
    scenario["faults"] = {{"handshake", "close"}};
    start(scenario);
    Config dropped = config();
    // config() sets id 40. Without it the default is used again, so that the id in this error can
    // be compared with the one in the first.
    dropped.broker.client_id.reset();
    auto reset = connect(dropped);
    ASSERT_FALSE(reset);
    EXPECT_NE(reset.error().to_string().find(fmt::format("(client_id={})", first_id)), std::string::npos)
        << "a failed attempt keeps the id";
    EXPECT_TRUE(reset.error().to_string().ends_with(
        " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). Check that TWS "
        "is running and API connections are enabled."))
        << reset.error().to_string();

    // A reason the function doesn't recognise is passed on as it stands, after the same prefix and
    // with no hint added.
    EXPECT_EQ(connection_error_text("h:1", 7, "something else"),
              "cannot reach TWS/Gateway at h:1 (client_id=7): something else");
}

TEST_F(Ibkr, OrderOperations) {
    start();
    // Live accounts are allowed because the test later switches to U7654321 and back.
    auto s = connected(config(std::nullopt, true));
    auto h = handle_of(s);
    for (int i = 0; i < 3; ++i) {
        // A sell limit far above the market, so that these orders don't fill and 1001 is still
        // open when the open orders are read further down.
        OrderRequest sell = ib_order("AAPL", Side::Sell, 1, OrderType::Limit, 900.0);
        if (i == 0) sell.client_ref = "kt-test-1";
        // Order ids are handed out in sequence from 1001, one for each order that is sent: 1001,
        // 1002 and 1003 here. The checks below count on that order.
        EXPECT_EQ(h->place_order(sell).value(), std::to_string(1001 + i));
    }
    // A limit price is given to a market order on purpose: it must not reach the wire, which the
    // empty limitPrice below confirms.
    auto first = h->place_order(ib_order("MSFT", Side::Buy, 2.5, OrderType::Market, 1.0, TimeInForce::Gtc));
    auto second = h->place_order(ib_order("MSFT", Side::Buy, 2, OrderType::Limit, 1.0, TimeInForce::Ioc));
    EXPECT_EQ(first.value(), "1004");
    EXPECT_EQ(second.value(), "1005");
    OrderRequest stop_limit = ib_order("AAPL", Side::Sell, 3, OrderType::StopLimit, 180.0);
    stop_limit.stop_price = 181.0;
    EXPECT_EQ(h->place_order(stop_limit).value(), "1006");
    // This order and the next are refused before anything is sent. They must not show up in the
    // simulator's list, which is why exactly six orders are expected there.
    EXPECT_EQ(h->place_order(ib_order("AAPL", Side::Buy, 1, OrderType::StopMarket, std::nullopt)).error().to_string(),
              "Stop price required for STOP orders");
    OrderRequest elsewhere = ib_order("AAPL", Side::Buy, 1, OrderType::Limit, 1.0);
    elsewhere.account.clear();
    // not_sent() is more than a failure: it says that the order certainly did not leave, so the
    // caller may send it again without risking a double.
    EXPECT_TRUE(h->place_order(elsewhere).error().not_sent()) << "an order names its account; none is assumed";

    std::vector<nlohmann::json> placed;
    // place_order returns before the simulator has logged the order, so the list is read again
    // every 20 ms, for up to 5 seconds (250 tries). The condition fetches a new copy each time and
    // the loop ends as soon as six orders are there.
    for (int i = 0; i < 250 && (placed = sim->placed_orders()).size() < 6; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(placed.size(), 6u) << "STOP never reaches TWS";
    EXPECT_EQ(placed[5]["orderType"], "STP LMT");
    EXPECT_EQ(placed[5]["limitPrice"], "180");
    EXPECT_EQ(placed[5]["auxPrice"], "181") << "the stop rides as the auxPrice";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(placed[i]["action"], "SELL");
        EXPECT_EQ(placed[i]["tif"], "DAY");
        EXPECT_EQ(placed[i]["orderType"], "LMT");
        EXPECT_EQ(placed[i]["account"], "DU1234567");
    }
    EXPECT_EQ(placed[0]["orderRef"], "kt-test-1") << "the client reference rides as the orderRef";
    EXPECT_EQ(placed[3]["orderType"], "MKT");
    EXPECT_EQ(placed[3]["limitPrice"], "") << "a market order sends no limit price";
    EXPECT_EQ(placed[3]["quantity"], "2.5") << "the quantity unchanged";
    EXPECT_EQ(placed[3]["tif"], "GTC");
    EXPECT_EQ(placed[4]["tif"], "IOC");

    // The whole text has to be a number that fits the id's type. Letters after the digits, a
    // leading space and 99999999999, which is beyond 32 bits, are all refused, while a negative id
    // such as -5 below is accepted.
    for (const char* bad : {"12a", "99999999999", " 5", ""}) {
        EXPECT_EQ(h->cancel_order("", bad).error().to_string(), fmt::format("Invalid order ID: {}", bad));
    }
    // A cancel is written and not waited for; its confirmation or refusal comes on the order stream.
    EXPECT_EQ(h->cancel_order("", "1005").value(), "Cancel of order 1005 sent");
    EXPECT_EQ(h->cancel_order("", "-5").value(), "Cancel of order -5 sent");
    const auto cancels = sim->await_received(4, 2);
    // Only the two valid ids reached TWS; the refused ones wrote nothing.
    ASSERT_EQ(cancels.size(), 2u);
    EXPECT_EQ(cancels[1][2], "-5");

    // The handle's reads follow the account it is switched to, so positions and open orders now
    // belong to U7654321 until the switch back.
    ASSERT_TRUE(h->switch_account("U7654321"));
    EXPECT_EQ(h->get_positions().value().at(0).symbol, "NVDA");
    EXPECT_TRUE(h->get_orders().value().empty()) << "the other account's open orders are not this account's";
    ASSERT_TRUE(h->switch_account("DU1234567"));
    std::vector<std::string> open_ids;
    // The list is kept in a variable because stop_row below is an iterator into it, which a
    // temporary would leave dangling.
    const auto open_orders = h->get_orders().value();
    for (const Order& o : open_orders) open_ids.push_back(*o.orderId);
    EXPECT_NE(std::find(open_ids.begin(), open_ids.end(), "901"), open_ids.end());
    EXPECT_NE(std::find(open_ids.begin(), open_ids.end(), "1001"), open_ids.end());
    EXPECT_EQ(std::find(open_ids.begin(), open_ids.end(), "1005"), open_ids.end()) << "cancelled";
    const auto stop_row = std::ranges::find(open_orders, std::optional<std::string>("1006"), &Order::orderId);
    // This has to stop the test when the order is missing, since the lines below dereference the
    // iterator.
    ASSERT_NE(stop_row, open_orders.end());
    EXPECT_EQ(stop_row->type, "STOP_LIMIT");
    EXPECT_EQ(stop_row->stopPrice, 181.0);
    EXPECT_EQ(stop_row->limitPrice, 180.0);

    h->disconnect();
    // A second disconnect must do no harm: a session can be ended by more than one path.
    h->disconnect();
    EXPECT_EQ(h->get_positions().error().to_string(), "IBKR client disconnected");
    EXPECT_EQ(h->place_order(ib_order("AAPL", Side::Buy, 1, OrderType::Limit, std::nullopt)).error().to_string(),
              "Limit price required for LIMIT orders") << "checked before the client";
    // A market order needs no price, so it passes the checks and gets as far as the ended client.
    // The answer still says that nothing was sent.
    const auto after = h->place_order(ib_order("AAPL", Side::Buy, 1, OrderType::Market, std::nullopt));
    EXPECT_TRUE(after.error().not_sent());
    EXPECT_EQ(after.error().message(), "the session ended first");
}

// Close: a market order in regular hours; outside them a limit at the reference price moved by
// the collar, allowed to fill outside regular hours.
TEST_F(Ibkr, ClosingSendsTheOppositeOrderTheHoursAllow) {
    auto scenario = kesmarin::testing::tws_demo_scenario();
    // The hours are in the exchange's time: open 09:30 to 16:00 on the 15th, closed all day on the
    // 16th. They are set for every contract first, because MSFT's are then overwritten.
    for (auto& c : scenario["contracts"]) c["liquidHours"] = "20261215:0930-20261215:1600;20261216:CLOSED";
    scenario["contracts"][1]["liquidHours"] = "";  // MSFT: hours unknown
    start(scenario);
    auto s = connected(config());
    auto h = handle_of(s);
    using std::chrono::sys_days;
    const FixedClock open_market(sys_days{std::chrono::year{2026} / 12 / 15} + 15h);      // 10:00 in New York
    const FixedClock after_hours(sys_days{std::chrono::year{2026} / 12 / 15} + 22h + 30min);  // 17:30
    // The same time of day as open_market, so only the CLOSED entry of the 16th can make the
    // outcome differ.
    const FixedClock closed_day(sys_days{std::chrono::year{2026} / 12 / 16} + 15h);

    h->set_clock(open_market);
    // The close order takes its side from the sign of the position: a long 100 is sold, a short
    // -100 is bought back.
    EXPECT_EQ(h->close_position({"", "AAPL", 100, 191.19, 10, "DU1234567"}).value().words, "market order 1001");
    h->set_clock(after_hours);
    // 12.91 × 1.10 is 14.201. A buy is rounded down to the cent, 14.20, because 14.21 would be
    // past the collar.
    EXPECT_EQ(h->close_position({"", "TSLA", -100, 12.91, 10, "DU1234567"}).value().words,
              "limit order 1002 at 14.2 outside RTH") << "12.91 + 10%, inside the collar";
    h->set_clock(closed_day);
    // 191.19 × 0.95 is 181.6305. A sell is rounded up to 181.64; the nearest cent, 181.63, would
    // be below what the collar allows.
    EXPECT_EQ(h->close_position({"", "AAPL", 3, 191.19, 5, "DU1234567"}).value().words, "limit order 1003 at 181.64 outside RTH");
    h->set_clock(open_market);
    // 305.4 less 10% is exactly 274.86, so nothing is rounded here.
    EXPECT_EQ(h->close_position({"", "MSFT", 2, 305.4, 10, "DU1234567"}).value().words, "limit order 1004 at 274.86 outside RTH")
        << "hours that cannot be told take the form that fills either way";
    EXPECT_EQ(h->close_position({"", "NVDA", 0, 420.0, 10, "DU1234567"}).error().to_string(), "No position in NVDA to close");
    h->set_clock(after_hours);
    EXPECT_EQ(h->close_position({"", "AAPL", 1, std::nullopt, 10, "DU1234567"}).error().to_string(),
              "no quote for AAPL to price the close outside regular trading hours — wait for a quote");

    std::vector<nlohmann::json> placed;
    for (int i = 0; i < 250 && (placed = sim->placed_orders()).size() < 4; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(placed.size(), 4u) << "nothing without a quote or a position";
    // Each row is order id, side, quantity, type, limit price and the flag for outside regular
    // hours. The quantity has no sign: the short position of -100 TSLA goes out as a BUY of 100.
    const std::vector<std::vector<std::string>> expected = {{"1001", "SELL", "100", "MKT", "", "false"},
                                                            {"1002", "BUY", "100", "LMT", "14.2", "true"},
                                                            {"1003", "SELL", "3", "LMT", "181.64", "true"},
                                                            {"1004", "SELL", "2", "LMT", "274.86", "true"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& p = placed[i];
        EXPECT_EQ((std::vector<std::string>{std::to_string(p["orderId"].get<int>()), p["action"], p["quantity"],
                                            p["orderType"], p["limitPrice"], p["outsideRth"].dump()}),
                  expected[i]);
        EXPECT_EQ(p["tif"], "DAY");
        EXPECT_EQ(p["account"], "DU1234567");
    }
}

// An order cancelled between the connect's snapshot and the stream's start: its status is the
// stream's first news, not lost (the snapshot showed it working).
// A status sent between the snapshot and the stream, and an order's error sent before the order
// itself: neither is lost.
TEST_F(Ibkr, NoOrderNewsIsLostAroundTheSnapshot) {
    // In the first case 901 is cancelled right after the open orders have been answered. In the
    // second the error for 901 arrives before TWS has described the order, so the connector has to
    // hold on to it until the row exists.
    const nlohmann::json faults[] = {
        {{"cancelAfterOpenOrders", 901}},
        {{"errorBeforeOpenOrders", {{"id", 901}, {"code", 202}, {"text", "Order Canceled - reason: by TWS"}}}}};
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.dump());
        auto scenario = kesmarin::testing::tws_demo_scenario();
        scenario["faults"] = fault;
        start(scenario);
        auto s = connected(config());
        // start() is called on an rvalue: it uses up the streamer, so a session's streams can be
        // started once.
        auto stream = std::move(*s.streamer).start();
        ASSERT_TRUE(stream);
        std::optional<std::string> status;
        // An empty status compares unequal to "CANCELLED", so the loop also runs before any news
        // of 901 has come. Updates about other orders are passed over.
        for (const auto deadline = std::chrono::steady_clock::now() + 5s;
             status != "CANCELLED" && std::chrono::steady_clock::now() < deadline;) {
            auto e = stream->events.recv_timeout(100ms);
            const auto* orders = e ? e->get_if<BrokerEvent::Orders>() : nullptr;
            if (orders == nullptr) continue;
            for (const Order& o : orders->orders) {
                if (o.orderId == "901") status = o.status;
            }
        }
        EXPECT_EQ(status, "CANCELLED");
        s.handle->disconnect();
        // The wait is bounded, so a stream that does not end fails the test instead of hanging it.
        // It also has to be over before the next round replaces the simulator.
        EXPECT_TRUE(stream->thread.join_for(5s)) << "the streams end with the disconnect";
    }
}

// Cancels go out together: a TWS that never confirms holds none of them up.
TEST_F(Ibkr, CancelsAreWrittenWithoutWaitingForConfirmations) {
    auto scenario = kesmarin::testing::tws_demo_scenario();
    scenario["faults"] = {{"silentCancel", true}};
    start(scenario);
    auto s = connected(config());
    auto h = handle_of(s);
    const auto before = std::chrono::steady_clock::now();
    // The connect's snapshot shows only 901 and 902 open for this account. The other six ids show
    // that a cancel is written without the order being known.
    for (int id = 901; id < 909; ++id) EXPECT_EQ(h->cancel_order("", std::to_string(id)).value(), fmt::format("Cancel of order {} sent", id));
    EXPECT_EQ(sim->await_received(4, 8).size(), 8u);
    // The time is read after the simulator has received all eight, so it covers their arrival and
    // not just the calls returning. One wait per cancel would add up eight times.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "all eight on the wire within a second";
}

// A cancel that meets an order TWS has cancelled (a second cancel key, or TWS's own cancel first)
// is refused "not found": no failure is said for it. A cancel of an order TWS does not know is.
TEST_F(Ibkr, ACancelRefusedForAnOrderAlreadyCancelledIsNoFailure) {
    start();
    auto s = connected(config());
    auto stream = std::move(*s.streamer).start();
    ASSERT_TRUE(stream);
    // A buy limit far below the market, so the order stays open until the test cancels it.
    const std::string id = s.handle->place_order(ib_order("AAPL", Side::Buy, 1, OrderType::Limit, 1.0)).value();
    ASSERT_TRUE(s.handle->cancel_order("", id));
    // Takes events off the stream until one matches or 5 seconds pass, and drops those before it.
    // Whatever a call skips is gone for the calls after it.
    auto next_said = [&](auto wanted) -> std::optional<BrokerEvent> {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto e = stream->events.recv_timeout(100ms);
            if (e && wanted(*e)) return std::move(*e);
        }
        return std::nullopt;
    };
    // The second cancel must meet an order already known to be cancelled, so this news is awaited
    // first. Without it the two cancels would race.
    ASSERT_TRUE(next_said([&](const BrokerEvent& e) {
        const auto* orders = e.get_if<BrokerEvent::Orders>();
        return orders && orders->orders.at(0).orderId == id && orders->orders.at(0).status == "CANCELLED";
    }));
    ASSERT_TRUE(s.handle->cancel_order("", id));     // 10147: it is not found any more
    ASSERT_TRUE(s.handle->cancel_order("", "4711"));  // 10147 too, for an order TWS never had
    // This takes the first notice of any kind. The repeated cancel of the first order was sent
    // before that of 4711, so a notice about it would come first and fail the text check below.
    const auto notice = next_said([](const BrokerEvent& e) { return e.is<BrokerEvent::Notice>(); });
    ASSERT_TRUE(notice);
    EXPECT_THAT(notice->get_if<BrokerEvent::Notice>()->text, ::testing::StartsWith("Cancel of 4711 failed: TWS 10147"));
    s.handle->disconnect();
}

// TWS refuses orders through its error message: each code as the trader must read it.
TEST_F(Ibkr, OrderErrorsBecomeRejectionsCancelsAndWarnings) {
    struct Case {
        int code;
        std::string advanced;
        std::string status;  // of the order's update; empty: a notice instead
        std::string words;   // in its reject reason, or in the notice
    };
    // The advanced text, when there is any, is put in brackets after the message, as in the first
    // row. Code 202 gives a cancelled order and not a rejected one, and 399 leaves the order's
    // status alone and only says something.
    const Case cases[] = {
        {201, "{\"reason\":\"margin\"}", "REJECTED", "TWS 201: rejected for the test ({\"reason\":\"margin\"})"},
        {203, "", "REJECTED", "TWS 203: rejected for the test"},
        {103, "", "REJECTED", "TWS 103: "},
        {110, "", "REJECTED", "TWS 110: "},
        {200, "", "REJECTED", "TWS 200: "},
        {321, "", "REJECTED", "TWS 321: "},
        {202, "", "CANCELLED", "TWS 202: "},  // nobody asked: cancelled by the system, with its reason
        {399, "", "", "Order 1001: TWS 399: rejected for the test"},
    };
    for (const Case& c : cases) {
        auto scenario = kesmarin::testing::tws_demo_scenario();
        scenario["faults"]["orderErrors"]["AAPL"] = {{"code", c.code}, {"text", "rejected for the test"},
                                                     {"advanced", c.advanced}};
        // Each case has a simulator and a session of its own, so the order's id is 1001 every time
        // and no event of an earlier case is left in the stream.
        start(scenario);
        auto s = connected(config());
        auto stream = std::move(*s.streamer).start();
        ASSERT_TRUE(stream);
        ASSERT_TRUE(s.handle->place_order(ib_order("AAPL", Side::Buy, 1, OrderType::Limit, 1.0)));
        std::optional<BrokerEvent> said;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!said && std::chrono::steady_clock::now() < deadline) {
            auto e = stream->events.recv_timeout(100ms);
            if (!e) continue;
            const auto* orders = e->get_if<BrokerEvent::Orders>();
            // Order updates without a reject reason may come first and are passed over. A notice
            // ends the wait too, so a case that gives the wrong kind of event fails on the checks
            // below and not on the deadline.
            if (e->is<BrokerEvent::Notice>() || (orders && orders->orders.at(0).rejectReason)) said = std::move(*e);
        }
        ASSERT_TRUE(said) << c.code;
        if (c.status.empty()) {
            ASSERT_TRUE(said->is<BrokerEvent::Notice>()) << c.code;
            EXPECT_EQ(said->get_if<BrokerEvent::Notice>()->text, c.words) << "a warning, not a rejection";
        } else {
            const Order& o = said->get_if<BrokerEvent::Orders>()->orders.at(0);
            EXPECT_EQ(o.status, c.status) << c.code;
            EXPECT_EQ(o.orderId, "1001");
            EXPECT_EQ(o.instrument, "AAPL") << "the order's row although TWS never reported it";
            EXPECT_THAT(*o.rejectReason, ::testing::HasSubstr(c.words)) << c.code;
        }
        // The session is ended while the simulator is still there to end it with; only then is the
        // simulator taken down.
        s.handle->disconnect();
        sim.reset();
    }
}

// The open-orders answer carries no request id: a refresh while another fetch is out waits for
// that answer instead of mixing two; positions have a request id each.
TEST_F(Ibkr, SnapshotsAskedTogetherComeWhole) {
    auto scenario = kesmarin::testing::tws_demo_scenario();
    // The delay keeps the first open-orders request unanswered long enough for the other two
    // callers to ask meanwhile.
    scenario["faults"] = {{"openOrdersDelayMs", 600}};
    start(scenario);
    auto s = connected(config());
    auto h = handle_of(s);
    // The connect has asked for the open orders itself, so only the requests beyond this count are
    // the test's.
    const std::size_t asked_before = sim->received(16).size();
    std::vector<std::future<Result<std::vector<Order>>>> orders;
    std::vector<std::future<Result<std::vector<Position>>>> positions;
    for (int i = 0; i < 3; ++i) {
        // std::launch::async makes each call run on a thread of its own. Under the default policy
        // a call may be put off until get(), and the requests would then follow one another
        // instead of overlapping.
        orders.push_back(std::async(std::launch::async, [&] { return h->get_orders(); }));
        positions.push_back(std::async(std::launch::async, [&] { return h->get_positions(); }));
    }
    // Two rows for each caller: mixed answers would show as too many rows, or too few.
    for (auto& f : orders) EXPECT_EQ(f.get().value().size(), 2u) << "the open orders";
    for (auto& f : positions) EXPECT_EQ(f.get().value().size(), 2u);
    EXPECT_EQ(sim->received(16).size() - asked_before, 1u) << "one request out: the others shared its answer";
}

// However fast requests come, no second holds more than TWS's 50 messages.
TEST_F(Ibkr, ABurstOfRequestsIsPacedUnderTheLimit) {
    start();
    auto s = connected(config());
    auto h = handle_of(s);
    // The connect's own messages are in the log as well; the burst begins at this index.
    const std::size_t before = sim->log().size();
    // Four threads share one handle, so the limit has to hold for the connection as a whole and
    // not per calling thread: 4 × 25 calls, each writing up to two messages.
    std::vector<std::future<void>> pressers;
    for (int t = 0; t < 4; ++t) {
        pressers.push_back(std::async(std::launch::async, [&] {
            for (int i = 0; i < 25; ++i) (void)h->subscribe_quotes({"AAPL"});  // a cancel and a request each
        }));
    }
    for (auto& p : pressers) p.get();
    auto log = sim->log();
    // The log is read again every 300 ms until two readings in a row have the same size. With 120
    // entries, then 200, then 200, it stops at the third reading.
    for (std::size_t seen = 0; seen != log.size(); log = sim->log()) {  // until the simulator wrote the last
        seen = log.size();
        std::this_thread::sleep_for(300ms);
    }
    std::vector<std::int64_t> at;
    for (std::size_t i = before; i < log.size(); ++i) {
        // Only log entries with a time are counted; the others are skipped.
        if (log[i].contains("at")) at.push_back(log[i]["at"].get<std::int64_t>());
    }
    ASSERT_GE(at.size(), 150u) << "a hundred requests and most of their cancels";
    for (std::size_t i = 50; i < at.size(); ++i) {
        // at[i - 50] to at[i] spans 51 messages. If message 0 arrives at 0 ms, message 50 may not
        // arrive before 1000 ms, and checking this for each i covers windows that start at any
        // message, not just whole seconds.
        EXPECT_GE(at[i] - at[i - 50], 1000) << "51 messages within a second, ending at message " << i;
    }
}

TEST_F(Ibkr, Lookups) {
    start();
    auto s = connected(config());
    auto h = handle_of(s);
    const auto found = h->search_symbol("AAPL").value();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (SymbolSuggest{"265598", "AAPL", "APPLE INC", "Stock", "NASDAQ", std::nullopt}));
    // A name or an exchange that TWS leaves out comes back as no value, not as an empty text.
    EXPECT_EQ(found[1], (SymbolSuggest{"1234", "AAPLX", std::nullopt, "Stock", std::nullopt, std::nullopt}));

    const auto aapl = h->get_instrument_info("AAPL").value();
    EXPECT_EQ(aapl.id, "265598");
    EXPECT_EQ(aapl.description, "APPLE INC") << "the long name";
    EXPECT_EQ(aapl.type, "Stock");
    EXPECT_EQ(aapl.currency, "USD");
    EXPECT_EQ(aapl.priceIncrement, 0.01);
    EXPECT_FALSE(aapl.multiplier);
    // The sessions are joined with "; " for display, in the order TWS lists them.
    EXPECT_EQ(aapl.tradingHours, "20261215:0400-20261215:2000; 20261216:0400-20261216:2000");
    const auto tracker = h->get_instrument_info("AAPLX").value();
    EXPECT_FALSE(tracker.priceIncrement) << "a minimum tick of 0";
    EXPECT_FALSE(tracker.tradingHours);
    EXPECT_EQ(h->get_instrument_info("MSFT").value().multiplier, 1.0);
    EXPECT_EQ(h->get_instrument_info("NOPE").error().to_string(), "No contract found for NOPE");
}

TEST_F(Ibkr, StreamsFollowTheAccountAndEndAtDisconnect) {
    auto scenario = kesmarin::testing::tws_demo_scenario();
    scenario["pnl"]["intervalMs"] = 100;
    scenario["pnl"]["realized"] = nullptr;
    // A TWS release that writes fill times without a zone: its own, named in the handshake.
    scenario["executionTime"] = "20261215  10:00:05";
    scenario["connectionTime"] = "20261215 09:30:00 EST";
    // A working order of the other account. It has to be missing from the first snapshot and then
    // turn up by itself after the switch.
    scenario["openOrders"].push_back({{"orderId", 950}, {"account", "U7654321"}, {"symbol", "NVDA"}, {"action", "SELL"},
                                      {"quantity", 40}, {"orderType", "LMT"}, {"limitPrice", 500}, {"tif", "GTC"},
                                      {"status", "Submitted"}, {"filled", 0}, {"remaining", 40}, {"avgFillPrice", 0}});
    start(scenario);
    auto s = connected(config(std::nullopt, true));
    EXPECT_EQ(s.state.listed.size(), 2u) << "the other account's open order is not this account's";
    auto h = handle_of(s);
    // The timings can only be set before start(), which uses up the streamer and launches its
    // threads.
    auto* streamer = dynamic_cast<IbkrStreamer*>(s.streamer.get());
    streamer->timings = {std::chrono::milliseconds(10)};
    auto stream = std::move(*s.streamer).start();
    ASSERT_TRUE(stream);
    auto& rx = stream->events;

    // Events that don't match are dropped, so the waits below have to follow the order in which
    // the events come: a wait for the wrong one first would swallow the one needed next.
    auto next_of = [&](auto pred) -> std::optional<BrokerEvent> {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto e = rx.recv_timeout(100ms);
            if (e && pred(*e)) return std::move(*e);
        }
        return std::nullopt;
    };
    auto metrics = next_of([](const BrokerEvent& e) { return e.is<BrokerEvent::Metrics>(); });
    ASSERT_TRUE(metrics);
    const auto& m = *metrics->get_if<BrokerEvent::Metrics>();
    EXPECT_EQ(m.account_id, "DU1234567");
    // The scenario gives no realized P&L (null), which counts as 0 here and not as a missing
    // value.
    EXPECT_EQ(m.metrics.dayClosedPl, 0.0) << "no realized P&L in the update";
    EXPECT_TRUE(m.metrics.openPl && m.metrics.dayNetPl);
    EXPECT_EQ(m.metrics.netLiquidation, 1052340.12) << "the rest from the summary";

    ASSERT_TRUE(h->place_order(ib_order("AAPL", Side::Buy, 1, OrderType::Limit, 1.0)));
    auto order = next_of([](const BrokerEvent& e) { return e.is<BrokerEvent::Orders>(); });
    ASSERT_TRUE(order);
    ASSERT_EQ(order->get_if<BrokerEvent::Orders>()->orders.size(), 1u);
    EXPECT_EQ(order->get_if<BrokerEvent::Orders>()->orders[0].orderId, "1001");
    const auto first_seen = order->get_if<BrokerEvent::Orders>()->orders[0].issueTime;
    EXPECT_TRUE(first_seen) << "TWS gives no time for a working order: the time it was first seen";

    // A fill carries TWS's time: the order's time is that fill's, in UTC.
    ASSERT_TRUE(h->place_order(ib_order("MSFT", Side::Buy, 1, OrderType::Limit, 400.0)));
    auto filled = next_of([](const BrokerEvent& e) {
        const auto* o = e.get_if<BrokerEvent::Orders>();
        return o != nullptr && o->orders[0].orderId == "1002" && o->orders[0].status == "FILLED";
    });
    ASSERT_TRUE(filled);
    // The fill's text has no zone, so the handshake's EST applies: 10:00:05 in New York is
    // 15:00:05 UTC. Reading it as UTC would make the fill five hours too early.
    EXPECT_EQ(filled->get_if<BrokerEvent::Orders>()->orders[0].transactionTime, "2026-12-15T15:00:05Z");

    // The fill moves the position at once: TWS streams each change, and what a close judges is it.
    double msft = 0;
    // The starting quantity comes from the connect's snapshot, taken before the fill. It is 0 if
    // there is no MSFT position, so the expected value is one more either way.
    for (const Position& p : s.state.positions) msft += p.symbol == "MSFT" ? p.quantity.value_or(0.0) : 0.0;
    // The position comes in a message of its own and may arrive after the fill's event, so it is
    // polled for up to 5 seconds. A quantity not known yet is unequal to the number and keeps the
    // loop going.
    for (int i = 0; i < 250 && h->broker_quantity("DU1234567", "MSFT") != msft + 1; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(h->broker_quantity("DU1234567", "MSFT"), msft + 1) << "the position follows the fill";
    // No value means that the quantity is not known, which is not the same as a position of 0.
    EXPECT_EQ(h->broker_quantity("U7654321", "MSFT"), std::nullopt) << "not the account followed";
    // The request says msft + 5 while TWS has reported msft + 1. Closing the larger number would
    // sell more than is held and open a short position.
    const auto stale_close = h->close_position({"", "MSFT", msft + 5, 400.0, 10, "DU1234567"});
    ASSERT_FALSE(stale_close);
    EXPECT_TRUE(stale_close.error().not_sent()) << "the screen's quantity is behind TWS's: nothing is sent";

    // The switch: its event, then the new account's positions, summary and P&L, at once.
    ASSERT_TRUE(h->switch_account("U7654321"));
    auto switched = next_of([](const BrokerEvent& e) { return e.is<BrokerEvent::AccountSwitched>(); });
    ASSERT_TRUE(switched) << "the same switch event as DXtrade's";
    EXPECT_EQ(switched->get_if<BrokerEvent::AccountSwitched>()->account_id, "U7654321");
    // The account and the count are both part of the condition, so a late update of the first
    // account's orders can't be taken for the new account's.
    auto its_orders = next_of([](const BrokerEvent& e) {
        const auto* o = e.get_if<BrokerEvent::Orders>();
        return o != nullptr && o->account_id == "U7654321" && o->orders.size() == 1;
    });
    ASSERT_TRUE(its_orders) << "the new account's open orders at once";
    EXPECT_EQ(its_orders->get_if<BrokerEvent::Orders>()->orders[0].orderId, "950");
    auto moved = next_of([](const BrokerEvent& e) {
        const auto* p = e.get_if<BrokerEvent::Positions>();
        return p != nullptr && p->account_id == "U7654321";
    });
    ASSERT_TRUE(moved) << "the poller reads the new account at once";
    EXPECT_EQ(moved->get_if<BrokerEvent::Positions>()->positions.at(0).symbol, "NVDA");
    auto new_metrics = next_of([](const BrokerEvent& e) {
        const auto* m = e.get_if<BrokerEvent::Metrics>();
        return m != nullptr && m->account_id == "U7654321";
    });
    ASSERT_TRUE(new_metrics);
    EXPECT_EQ(new_metrics->get_if<BrokerEvent::Metrics>()->metrics.netLiquidation, 16404.0);
    // One request from the connect and one from the switch. Both are needed below, where the
    // cancel has to carry the id of the first.
    const auto pnl_requests = sim->await_received(92, 2);
    ASSERT_EQ(pnl_requests.size(), 2u);
    EXPECT_EQ(pnl_requests[1].at(2), "U7654321") << "P&L requested again for the new account";
    const auto pnl_cancels = sim->await_received(93, 1);
    ASSERT_EQ(pnl_cancels.size(), 1u);
    EXPECT_EQ(pnl_cancels[0].at(1), pnl_requests[0].at(1)) << "the first account's subscription ended";

    // Order 1001 belongs to the first account, but the handle now follows the second: a cancel
    // needs only the order id and still goes through.
    ASSERT_TRUE(h->cancel_order("", "1001"));
    auto cancelled = next_of([](const BrokerEvent& e) {
        const auto* o = e.get_if<BrokerEvent::Orders>();
        return o != nullptr && o->orders.at(0).status == "CANCELLED";
    });
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->get_if<BrokerEvent::Orders>()->account_id, "DU1234567")
        << "tagged with the account TWS reports for the order, not the handle's current one";
    // Three updates in a row, because a single one could be right by chance while updates of the
    // old account were still mixed in.
    for (int i = 0; i < 3; ++i) {
        auto later = next_of([](const BrokerEvent& e) { return e.is<BrokerEvent::Metrics>(); });
        ASSERT_TRUE(later);
        EXPECT_EQ(later->get_if<BrokerEvent::Metrics>()->account_id, "U7654321") << "P&L follows the switch";
    }

    h->disconnect();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Starts as an error so that the checks after the loop have something to judge even if it
    // never ran. Events still queued are drained first, a timeout just tries again, and only
    // Disconnected ends the loop early.
    std::expected<BrokerEvent, RecvError> e = std::unexpected(RecvError::Empty);
    while (std::chrono::steady_clock::now() < deadline) {
        e = rx.recv_timeout(100ms);
        if (!e && e.error() == RecvError::Disconnected) break;
    }
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), RecvError::Disconnected) << "all three threads ended";
}

}  // namespace
}  // namespace kesmarin::ibkr
