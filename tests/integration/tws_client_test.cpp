// The TWS client against the TWS simulator over a real socket, and the simulator's encoding
// checked by an independent client (@stoqey/ib).

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "../support/process.hpp"
#include "../support/temp_dir.hpp"
#include "../support/tws_sim.hpp"
#include "tws/client.hpp"
#include "tws/codec.hpp"

namespace tws {
namespace {

using namespace std::chrono_literals;
using kesmarin::testing::TempDir;
using kesmarin::testing::TwsSim;
using Kind = Received<OrderUpdate>::Kind;

// Fixture in which each test gets its own simulator on the demo scenario, so order ids and the
// orders recorded start over every time. A test opens a client with connect(), reads streamed
// answers either by hand or through all(), and then asks sim what reached it over the socket.
class TwsClient : public ::testing::Test {
protected:
    // A failed connect is recorded here but does not stop the test, since gtest's ASSERT macros
    // cannot be used in a function that returns a value. The caller gets null instead and must
    // check it before using the client.
    std::shared_ptr<Client> connect(int client_id = 11) {
        auto c = Client::connect(sim.address(), client_id, 5s);
        EXPECT_TRUE(c) << c.error();
        return c ? *c : nullptr;
    }
    // Every item of an answer until its end.
    template <class T>
    std::vector<T> all(Answer<T>& answer) {
        // Reads until the first result that is not an item. Only a proper end passes; anything
        // else is recorded with its error, and the items read so far are still returned. The 5 s
        // limit is given afresh to each item, not to the whole answer.
        std::vector<T> out;
        for (;;) {
            auto r = answer.next(5s);
            if (!r.is_item()) {
                EXPECT_EQ(r.kind, Received<T>::Kind::end) << r.error;
                return out;
            }
            out.push_back(std::move(*r.item));
        }
    }
    // Declared before sim because sim's constructor uses its path. Members are built in this order
    // and destroyed in reverse, so the simulator goes before the directory object does.
    TempDir dir;
    TwsSim sim{kesmarin::testing::tws_demo_scenario(), dir.path()};
};

// Fields not set here keep the defaults of Order. The exact dump compared in
// OrdersGetConsecutiveIdsAndTheirUpdatesArePushed shows how those go out, so a changed default
// breaks that test.
Order limit_order(std::string action, double quantity, double price) {
    Order o;
    o.action = std::move(action);
    o.total_quantity = quantity;
    o.order_type = "LMT";
    o.limit_price = price;
    o.tif = "DAY";
    o.account = "DU1234567";
    return o;
}

TEST_F(TwsClient, SnapshotsAnswerInArrivalOrderUpToTheirEndMarkers) {
    auto c = connect();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->server_version(), 176);
    EXPECT_EQ(c->connection_time(), "20261215 09:30:00 US/Eastern");
    EXPECT_EQ(c->managed_accounts(5s).value(), (std::vector<std::string>{"DU1234567", "U7654321"}));

    auto positions = c->positions("DU1234567");
    ASSERT_TRUE(positions);
    std::vector<tws::PositionRow> rows;
    // This loop stops at any result that is not an item and does not look at why. The row count
    // below is what shows an answer cut short, and it also guards the indexing after it.
    for (auto p = positions->next(5s); p.is_item(); p = positions->next(5s)) rows.push_back(*p.item);
    ASSERT_EQ(rows.size(), 3u) << "the account's positions only";
    EXPECT_EQ(rows[1].contract.symbol, "TSLA");
    EXPECT_EQ(rows[1].position, -100);
    EXPECT_EQ(rows[1].average_cost, 12.5);
    EXPECT_EQ(rows[2].account, "DU1234567");
    ASSERT_TRUE(c->cancel_positions(positions->request_id()));

    const auto updates = c->open_orders(5s).value();
    // Four updates for two orders: 901 comes as order then status, 902 as status then order.
    // std::get throws on the wrong alternative, so these lines check the kind of each update as
    // well as its fields.
    ASSERT_EQ(updates.size(), 4u);
    EXPECT_EQ(std::get<OpenOrder>(updates[0]).order_id, 901);
    EXPECT_EQ(std::get<OrderStatus>(updates[1]).order_id, 901);
    EXPECT_EQ(std::get<OrderStatus>(updates[2]).order_id, 902) << "this status arrives before its order";
    EXPECT_EQ(std::get<OrderStatus>(updates[2]).filled, 5);
    const auto& msft = std::get<OpenOrder>(updates[3]);
    EXPECT_EQ(msft.contract.symbol, "MSFT");
    EXPECT_EQ(msft.order.limit_price, 300);
    EXPECT_EQ(msft.state.status, "PreSubmitted");

    auto summary = c->account_summary("All", "NetLiquidation,TotalCashValue,Cushion");
    ASSERT_TRUE(summary);
    // Kept because the cancel further down names the subscription by this id.
    const int request_id = summary->request_id();
    const auto summary_rows = all(*summary);
    ASSERT_EQ(summary_rows.size(), 5u);
    EXPECT_EQ(summary_rows[2].value, "981234.50");
    EXPECT_EQ(summary_rows[2].currency, "BASE");
    ASSERT_TRUE(c->cancel_account_summary(request_id));

    const auto found = c->matching_symbols("AAPL", 5s).value();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].contract.description, "APPLE INC");
    EXPECT_EQ(found[1].contract.primary_exchange, "");

    const auto details = c->contract_details(stock("AAPL"), 5s).value();
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].contract.con_id, 265598);
    EXPECT_EQ(details[0].long_name, "APPLE INC");
    EXPECT_EQ(details[0].min_tick, 0.01);
    EXPECT_EQ(details[0].contract.multiplier, "");
    // value() throws if the lookup failed, so this holds only when an unknown symbol gives a
    // successful, empty answer.
    EXPECT_TRUE(c->contract_details(stock("NOPE"), 5s).value().empty()) << "no security definition is no match";
}

// An open order with a higher id than TWS's next valid id: new ids go above it.
TEST_F(TwsClient, NewOrderIdsGoAboveEveryOpenOrder) {
    // The simulator takes its scenario when it is built, so this test needs one of its own rather
    // than the fixture's.
    auto scenario = kesmarin::testing::tws_demo_scenario();
    scenario["openOrders"][0]["orderId"] = 5000;
    TempDir other;
    TwsSim high(scenario, other.path());
    auto c = Client::connect(high.address(), 12, 5s);
    ASSERT_TRUE(c) << c.error();
    // The open orders are read first so that the client has seen id 5000 before it hands one out.
    // The next id is then 5001, where the unchanged scenario gives 1001.
    ASSERT_TRUE((*c)->open_orders(5s));
    EXPECT_EQ((*c)->take_order_id(), 5001);
}

TEST_F(TwsClient, OrdersGetConsecutiveIdsAndTheirUpdatesArePushed) {
    auto c = connect();
    ASSERT_TRUE(c);
    // Opened before any order is placed, so the pushes for both orders have somewhere to arrive
    // from the first one on.
    auto updates = c->order_updates();
    EXPECT_EQ(updates.try_next().kind, Kind::empty) << "never waits";

    const int first = c->take_order_id();
    const int second = c->take_order_id();
    EXPECT_EQ(first, 1001) << "starts from TWS's next valid id";
    EXPECT_EQ(second, 1002);
    // The two orders together give six updates, the number the loop below waits for: four for the
    // one that fills (order and status, Submitted then Filled) and two for the one that stays
    // working.
    ASSERT_TRUE(c->place_order(first, stock("MSFT"), limit_order("BUY", 5, 400)));  // crosses: fills
    ASSERT_TRUE(c->place_order(second, stock("AAPL"), limit_order("BUY", 1, 1)));   // stays working

    std::vector<std::string> seen;
    // try_next() returns at once, so the loop sleeps between empty reads. The deadline keeps a
    // missing update from hanging the test; the shortfall then shows in the comparisons below.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (seen.size() < 6 && std::chrono::steady_clock::now() < deadline) {
        auto r = updates.try_next();
        if (r.kind == Kind::empty) {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        ASSERT_TRUE(r.is_item()) << r.error;
        // Each update becomes one line such as "open 1001 Submitted", so that order, kind and
        // status are compared together. An update of another kind adds no line.
        if (auto* o = std::get_if<OpenOrder>(&*r.item)) seen.push_back("open " + std::to_string(o->order_id) + " " + o->state.status);
        if (auto* s = std::get_if<OrderStatus>(&*r.item)) seen.push_back("status " + std::to_string(s->order_id) + " " + s->status);
    }
    // Each order's updates in order; how the two orders interleave is the simulator's timing.
    auto of = [&](const std::string& id) {
        std::vector<std::string> out;
        for (const auto& line : seen) {
            // The spaces on both sides make the id match as a whole word, not as part of a longer
            // number.
            if (line.find(" " + id + " ") != std::string::npos) out.push_back(line);
        }
        return out;
    };
    EXPECT_EQ(of("1001"), (std::vector<std::string>{"open 1001 Submitted", "status 1001 Submitted", "open 1001 Filled",
                                                    "status 1001 Filled"}));
    EXPECT_EQ(of("1002"), (std::vector<std::string>{"open 1002 Submitted", "status 1002 Submitted"}));

    // TWS's "Order Canceled" notice for the order comes first and ends the answer.
    auto cancel = c->cancel_order(second);
    ASSERT_TRUE(cancel);
    auto notice = cancel->next(5s);
    ASSERT_TRUE(notice.is_item()) << notice.error;
    EXPECT_EQ(std::get<ErrorMessage>(*notice.item).code, kOrderCancelledCode);
    EXPECT_EQ(cancel->next(5s).kind, Received<CancelUpdate>::Kind::end);
    // Cancelling an order that is already cancelled still goes out. The refusal comes back as an
    // item of the answer holding an ErrorMessage, not as a failed call or a failed answer.
    auto again = c->cancel_order(second);
    ASSERT_TRUE(again);
    // The first cancel's status push may still arrive here: skip statuses to the refusal.
    auto refused = again->next(5s);
    while (refused.is_item() && std::holds_alternative<OrderStatus>(*refused.item)) refused = again->next(5s);
    ASSERT_TRUE(refused.is_item()) << refused.error;
    EXPECT_EQ(std::get<ErrorMessage>(*refused.item).code, 10147);

    const auto placed = sim.placed_orders();
    // Exactly two orders arrived for two calls, so nothing was sent twice.
    ASSERT_EQ(placed.size(), 2u);
    // The JSON library writes object keys in sorted order, which makes comparing the whole text
    // stable. It pins the unset fields too: an auxiliary price that was never set goes out empty,
    // not as 0.
    EXPECT_EQ(placed[0].dump(),
              R"({"account":"DU1234567","action":"BUY","auxPrice":"","conId":"0","currency":"USD","exchange":"SMART","limitPrice":"400","ocaGroup":"","ocaType":0,"orderId":1001,"orderRef":"","orderType":"LMT","outsideRth":false,"parentId":0,"primaryExchange":"","quantity":"5","secType":"STK","symbol":"MSFT","tif":"DAY","transmit":true})");
    const auto cancels = sim.received(out::kCancelOrder);
    // Both cancels reached the simulator, the refused one included: the client leaves that
    // judgement to TWS. The third raw field is the order id.
    ASSERT_EQ(cancels.size(), 2u);
    EXPECT_EQ(cancels[0], (std::vector<std::string>{"4", "1", "1002", ""}));
}

TEST_F(TwsClient, PnlUpdatesUntilTheSimulatorGoes) {
    auto c = connect();
    ASSERT_TRUE(c);
    auto pnl = c->pnl("DU1234567", "");
    ASSERT_TRUE(pnl);
    auto first = pnl->next(5s);
    ASSERT_TRUE(first.is_item()) << first.error;
    // Only the presence of these two is checked, while the realized figure is compared exactly.
    EXPECT_TRUE(first.item->daily && first.item->unrealized);
    EXPECT_EQ(first.item->realized, 42.0);
    // A second answer, open before the connection goes, to show that the close reaches answers
    // other than the one being read.
    auto updates = c->order_updates();

    // Stops the simulator from another thread because this one is blocked in next() meanwhile.
    // Until the join there must be no ASSERT: it would return early and destroy a joinable thread,
    // which ends the whole program.
    std::thread closer([&] {
        std::this_thread::sleep_for(200ms);
        sim.stop();
    });
    Received<PnlUpdate> r;
    // Updates sent before the stop may still be queued, so items are read past until the first
    // result of another kind, which must be the failure.
    do {
        r = pnl->next(5s);
    } while (r.is_item());
    closer.join();
    EXPECT_EQ(r.kind, Received<PnlUpdate>::Kind::failed);
    EXPECT_NE(r.error.find("closed"), std::string::npos) << r.error;
    // Every answer learns of the close in the same pass; this one may come a moment later.
    auto after = updates.try_next();
    // Waits at most 100 times 10 ms, about a second, for the failure to reach this answer.
    for (int i = 0; i < 100 && after.kind == Kind::empty; ++i) {
        std::this_thread::sleep_for(10ms);
        after = updates.try_next();
    }
    EXPECT_EQ(after.kind, Kind::failed) << "a gone connection is an error, not a hang";
    // The call itself fails here; there is no answer object to wait on.
    EXPECT_FALSE(c->pnl("DU1234567", "")) << "requests after the close fail at once";
}

TEST(TwsClientConnect, FailuresSayWhatHappened) {
    // Nothing listening.
    TempDir dir;
    auto refused = Client::connect("127.0.0.1:1", 1, 2s);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Connection refused"), std::string::npos) << refused.error();

    for (const char* fault : {"close", "reset"}) {
        auto scenario = kesmarin::testing::tws_demo_scenario();
        scenario["faults"] = {{"handshake", fault}};
        // Lives for one pass of the loop, so the simulator for one fault is gone before the next
        // starts.
        TwsSim sim(scenario, dir.path());
        auto c = Client::connect(sim.address(), 1, 2s);
        ASSERT_FALSE(c);
        // Either wording is accepted for either fault: an end of data in the middle of a read, or
        // a reset reported by the socket.
        const bool named = c.error().find("fill whole buffer") != std::string::npos ||
                           c.error().find("connection reset") != std::string::npos;
        EXPECT_TRUE(named) << fault << ": " << c.error();
    }

    // A client id already in use: TWS answers the handshake, then drops the second client.
    TwsSim sim(kesmarin::testing::tws_demo_scenario(), dir.path());
    // Stays in scope through the second connect, which keeps client id 5 taken.
    auto first = Client::connect(sim.address(), 5, 2s);
    ASSERT_TRUE(first) << first.error();
    auto second = Client::connect(sim.address(), 5, 2s);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("connection reset"), std::string::npos) << second.error();
    // The error must carry TWS's own code as well as the dropped connection, so that the user
    // learns why it was dropped.
    EXPECT_NE(second.error().find("326"), std::string::npos) << second.error();
}

TEST(TwsClientConnect, UnreadableMessagesAreReportedNotDropped) {
    TempDir dir;
    auto scenario = kesmarin::testing::tws_demo_scenario();
    scenario["faults"] = {{"unreadableOpenOrder", true}};
    TwsSim sim(scenario, dir.path());
    // Declared before the client because the callback refers to it and must not outlive it.
    // set_value() throws on a second call, so the scenario may produce just one unreadable
    // message.
    std::promise<std::string> reason;
    auto c = Client::connect(sim.address(), 3, 5s, [&](const std::string& why) { reason.set_value(why); });
    ASSERT_TRUE(c) << c.error();
    auto got = reason.get_future();
    // A bounded wait: if the callback is never called, the test fails after 5 s instead of hanging
    // in get().
    ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(got.get(), "open order: expected a whole number");
}

// @stoqey/ib reads the simulator, replies that are not data included (a book's reset, a halted
// trade, unset sizes, TWS losing its servers), and the same order placed by it and by this client
// reaches the simulator with the same fields.
TEST(TwsClientIndependent, AnIndependentClientReadsTheSameAndPlacesTheSameOrder) {
    // The Node client runs first and prints all it read as one JSON document. This client then
    // connects to the same simulator, and its readings are compared with that document; at the end
    // the orders both placed are compared as the simulator recorded them.
    TempDir dir;
    auto scenario = kesmarin::testing::tws_demo_scenario();
    scenario["tickIntervalMs"] = 100;
    scenario["faults"]["depthResetAfterTicks"] = 1;
    scenario["faults"]["haltAfterTicks"] = 2;
    scenario["faults"]["unsetSizes"] = true;
    // A bracket's child that may fill outside regular hours: what a change of it sends again.
    scenario["openOrders"][0].update({{"outsideRth", true}, {"parentId", 900}, {"ocaGroup", "bracket 900"}, {"ocaType", 2}});
    scenario["faults"]["connectionNotices"] = {
        {{"afterMs", 50}, {"code", 2110}, {"text", "Connectivity between Trader Workstation and server is broken. It will be restored automatically."}},
        {{"afterMs", 100}, {"code", 2104}, {"text", "Market data farm connection is OK:usfarm"}}};
    TwsSim sim{scenario, dir.path()};
    auto connect = [&] { return Client::connect(sim.address(), 11, 5s).value_or(nullptr); };
    // Handed to the script as text. The limit order placed near the end must repeat these values
    // (3 AAPL at 150.5), or the final comparison fails.
    const nlohmann::json order = {{"symbol", "AAPL"}, {"action", "BUY"},  {"quantity", 3},
                                  {"orderType", "LMT"}, {"limitPrice", 150.5}, {"tif", "DAY"},
                                  {"account", "DU1234567"}};
    auto r = kesmarin::testing::run_process(
        {"/usr/bin/node", std::string(KESMARIN_SOURCE_DIR) + "/sim/tws/independent_client_check.js",
         std::to_string(sim.port()), "7", order.dump(), "1"},
        {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto theirs = nlohmann::json::parse(r.out);
    std::set<int> codes;
    // A set, since the same code may come more than once.
    for (const auto& e : theirs["errors"]) codes.insert(e["code"].get<int>());
    // Only the replies the scenario asked for (it tells TWS's notices 2104 and 2110 apart as warnings).
    EXPECT_TRUE(codes.contains(317)) << theirs["errors"];
    for (int code : codes) EXPECT_TRUE(code == 317 || code == 2104 || code == 2110) << theirs["errors"];
    EXPECT_EQ(theirs["serverVersion"], 176);
    EXPECT_EQ(theirs["accounts"], "DU1234567,U7654321");

    auto c = connect();
    ASSERT_TRUE(c);
    auto positions = c->positions(order["account"].get<std::string>());
    ASSERT_TRUE(positions);
    std::vector<tws::PositionRow> rows;
    for (auto p = positions->next(5s); p.is_item(); p = positions->next(5s)) rows.push_back(*p.item);
    // Checked before the loop, which indexes the other client's rows by this client's count.
    ASSERT_EQ(theirs["positionsMulti"].size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(theirs["positionsMulti"][i]["symbol"], rows[i].contract.symbol);
        EXPECT_EQ(theirs["positionsMulti"][i]["position"], rows[i].position.value_or(-1));
        EXPECT_EQ(theirs["positionsMulti"][i]["avgCost"], rows[i].average_cost);
        EXPECT_EQ(theirs["positionsMulti"][i]["account"], rows[i].account);
    }
    EXPECT_EQ(theirs["positions"].size(), 4u) << "every account's, for the plain positions request";
    ASSERT_EQ(theirs["openOrders"].size(), 2u);
    const auto open = c->open_orders(5s);
    ASSERT_TRUE(open) << open.error();
    // The answer mixes orders and statuses; only the order 901, which carries the bracket fields
    // set above, is compared.
    for (const OrderUpdate& update : *open) {
        const auto* o = std::get_if<OpenOrder>(&update);
        if (o == nullptr || o->order_id != 901) continue;
        const auto& child = theirs["openOrders"][0];
        EXPECT_EQ(child["orderId"], 901);
        EXPECT_EQ(child["outsideRth"], o->order.outside_rth);
        EXPECT_EQ(child["parentId"], o->order.parent_id);
        EXPECT_EQ(child["ocaGroup"], o->order.oca_group);
        EXPECT_EQ(child["ocaType"], o->order.oca_type);
        // Checked against the scenario's own values too: if both clients missed these fields and
        // read the same default, the comparison alone would still pass.
        EXPECT_TRUE(o->order.outside_rth);
        EXPECT_EQ(o->order.parent_id, 900);
    }
    EXPECT_EQ(theirs["openOrders"][1]["status"], "PreSubmitted");
    EXPECT_EQ(theirs["openOrders"][1]["limitPrice"], 300);
    EXPECT_EQ(theirs["statuses"][1]["filled"], 5);
    // The day's finished order. (@stoqey/ib reads a completed order's FA fields by the message's
    // version rather than the server's, one field short before 177, so it is not the judge here.)
    const auto completed = c->completed_orders(5s);
    ASSERT_TRUE(completed) << completed.error();
    ASSERT_EQ(completed->size(), 1u);
    EXPECT_EQ((*completed)[0].contract.symbol, "AAPL");
    EXPECT_EQ((*completed)[0].order.perm_id, 5900);
    EXPECT_EQ((*completed)[0].state.status, "Filled");
    // The filter turns down the one order found above, so the same request now gives an empty
    // answer, still a success.
    const auto kept = c->completed_orders(5s, [](const CompletedOrder& o) { return o.order.perm_id != 5900; });
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE(kept->empty()) << "a record the filter does not keep is not held";
    EXPECT_EQ(theirs["summary"].size(), 5u);
    EXPECT_EQ(theirs["pnl"]["realized"], 42);
    EXPECT_EQ(theirs["contracts"][0]["longName"], "APPLE INC");
    EXPECT_EQ(theirs["contracts"][0]["minTick"], 0.01);
    const auto details = c->contract_details(stock("AAPL"), 5s).value();
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(theirs["contracts"][0]["liquidHours"], details[0].liquid_hours);
    EXPECT_EQ(theirs["contracts"][0]["timeZoneId"], details[0].time_zone_id);
    EXPECT_EQ(theirs["symbols"][0]["description"], "APPLE INC");
    const auto& ticks = theirs["ticks"];
    // Asserted before use because reading a missing key of a const JSON object is undefined
    // behaviour in this library.
    ASSERT_TRUE(ticks.contains("1") && ticks.contains("2") && ticks.contains("4")) << ticks;
    EXPECT_LT(ticks["1"].get<double>(), ticks["2"].get<double>()) << "bid below ask";
    // The book's first rows (inserts, bid and ask at each level) and a trade.
    const auto& depth = theirs["depth"];
    EXPECT_EQ(depth[0]["operation"], 0);
    EXPECT_EQ(depth[0]["side"], 1);
    EXPECT_EQ(depth[1]["side"], 0);
    EXPECT_LT(depth[0]["price"].get<double>(), depth[1]["price"].get<double>()) << "bid below ask";
    // Ten levels with a bid and an ask row each make 20 rows, so row 19 is the ask at position 9.
    // The rebuilt book adds 20 more, which gives the 40 expected below, with row 20 the first
    // after the reset.
    EXPECT_EQ(depth[19]["position"], 9);
    EXPECT_EQ(depth[0]["marketMaker"], "NSDQ");
    EXPECT_EQ(depth[0]["isSmartDepth"], true);
    ASSERT_EQ(depth.size(), 40u) << "the book again after its reset";
    EXPECT_EQ(depth[20]["operation"], 0) << "rebuilt by inserts";
    ASSERT_EQ(theirs["trades"].size(), 3u);
    const auto& trade = theirs["trades"][0];
    EXPECT_EQ(trade["reqId"], 14);
    EXPECT_EQ(trade["tickType"], 2) << "AllLast";
    EXPECT_GT(trade["time"].get<double>(), 1.7e9) << "seconds since the epoch";
    EXPECT_GT(trade["size"].get<double>(), 0);
    EXPECT_FALSE(trade["exchange"].get<std::string>().empty());
    // The halt arrives as a trade with no price and no size, marked past the limit, so a reader of
    // trades must not take it for a sale at 0.
    const auto& halted = theirs["trades"][1];
    EXPECT_EQ(halted["price"], 0);
    EXPECT_EQ(halted["size"], 0);
    EXPECT_EQ(halted["pastLimit"], true);
    EXPECT_EQ(theirs["placed"]["status"], "Submitted");
    EXPECT_EQ(theirs["placed"]["remaining"], 3);

    Order same = limit_order("BUY", 3, 150.5);  // below the price: stays working
    ASSERT_TRUE(c->place_order(c->take_order_id(), stock("AAPL"), same));
    std::vector<nlohmann::json> placed;
    // The order is recorded some time after place_order() returns, so this polls for up to 250
    // times 20 ms, 5 s, keeping the latest list in placed for the checks below.
    for (int i = 0; i < 250 && (placed = sim.placed_orders()).size() < 2; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(placed.size(), 2u);
    for (auto& p : placed) {
        // Each client draws its own order id, so the ids differ by design and are left out; every
        // other recorded field must match.
        p.erase("orderId");
        if (p["conId"] == "") p["conId"] = "0";  // both mean "no contract id"
    }
    EXPECT_EQ(placed[0], placed[1]);
}

}  // namespace
}  // namespace tws
