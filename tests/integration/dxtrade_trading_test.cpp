// The DXtrade handle's requests against the simulator: bodies and URLs from its request log, the
// replies, and a round trip through the push channel.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "kesmarin/credentials.hpp"
#include "kesmarin/diag.hpp"
#include "kesmarin/dxtrade/dxtrade.hpp"
#include "kesmarin/send_turn.hpp"
#include "support/dxtrade_sim.hpp"
#include "support/builders.hpp"
#include "support/temp_dir.hpp"

namespace kesmarin::dxtrade {
namespace {

using ::testing::HasSubstr;
using kesmarin::testing::DxTradeSim;
using kesmarin::testing::TempDir;

// Each test gives the simulator a JSON scenario, connects a real DxTradeHandle to it and calls the
// handle's methods. What went out is read from the simulator's request log, mostly through last(),
// and what came back from the returned value or error. The timing tests delay a reply in the
// scenario and run the slow call on another thread, so that the test can act while that call
// waits. The last test also opens the push stream and applies its events to an AppState of its
// own. The members sim, session and handle are empty until start() fills them.
Timings fast() { return kesmarin::testing::fast_timings(); }

// An order of account 1001, the demo's paper account.
OrderRequest order(std::string symbol, Side side, double quantity, OrderType type, std::optional<double> limit,
                   TimeInForce tif = TimeInForce::Day) {
    // The account is fixed here and not read from the handle, so after a switch to 1002 a test's
    // order still names 1001.
    return kesmarin::testing::order_request("1001", std::move(symbol), side, quantity, type, limit, tif);
}

// Fixture that stores the login, then leaves it to the test to call start(), because the scenario
// must be complete before the simulator is built from it.
class Trading : public ::testing::Test {
protected:
    void SetUp() override {
        // Pinned to off so that the stderr checks run under one known setting; TearDown puts the
        // override back to nullopt, so it does not reach the next test.
        diag::set_debug_override(false);
        // start() passes no user or password to connect(), so the login is stored before it. A
        // fatal failure in SetUp makes GoogleTest skip the test body.
        ASSERT_TRUE(save_credentials(kesmarin::testing::kSimUser, kesmarin::testing::kSimPassword));
    }
    void TearDown() override { diag::set_debug_override(std::nullopt); }

    // Connects to a simulator running `scenario`.
    void start(nlohmann::json scenario = kesmarin::testing::demo_scenario(), std::optional<std::string> account = "1001") {
        // The simulator comes first because the config needs its base_url().
        sim.emplace(scenario, dir.path());
        Config c;
        c.broker.base_url = sim->base_url();
        c.account.id = std::move(account);
        auto s = connect(c, fast());
        // ASSERT_TRUE can only stand in a function that returns void, so start() hands its results
        // to the test through the members instead of returning them.
        ASSERT_TRUE(s) << s.error().to_string();
        session.emplace(std::move(*s));
        // The cast gives access to the DXtrade calls that the session's own handle pointer does
        // not offer; both pointers share one object.
        handle = std::dynamic_pointer_cast<DxTradeHandle>(session->handle);
    }

    // Body (parsed) and query of the last request to `path`.
    std::pair<nlohmann::json, std::string> last(const std::string& method, const std::string& path) {
        auto all = sim->requests(method, path);
        if (all.empty()) return {nullptr, "<none>"};
        const auto& e = all.back();
        const std::string body = e.at("body");
        // parse() throws on empty text, so a request without a body yields a null JSON value
        // instead.
        return {body.empty() ? nlohmann::json() : nlohmann::json::parse(body), e.at("query")};
    }

    // Members are destroyed in reverse order: handle and session go while the simulator still
    // exists, and the directory whose path it was given goes last.
    TempDir dir;
    std::optional<DxTradeSim> sim;
    std::optional<BrokerSession> session;
    std::shared_ptr<DxTradeHandle> handle;
};

// Compares the whole body as dumped text, so an extra or missing field fails as well as a wrong
// one. The JSON library keeps object keys sorted, which is why the expected strings list them
// alphabetically. The text also fixes the form of numbers: quantity 10 is sent as 10, but the
// price 10.0 keeps its decimal.
TEST_F(Trading, OrderBodies) {
    start();
    struct Case {
        Side side;
        double quantity;
        OrderType type;
        std::optional<double> limit, stop;
        std::optional<std::string> instrument_id;
        const char* expected;  // the body without requestId
    };
    // A sell is sent as a negative quantity: 100 becomes -100, and 0 becomes -0.0. A market order
    // drops the limit 10.0 and stop 9.0 it was given, and a stop-limit order without a limit just
    // lacks limitPrice. The instrument id reaches the leg only if the whole text reads as a
    // number: "+42" becomes 42, while "12a" and "-" leave instrumentId out.
    const Case cases[] = {
        {Side::Sell, 100, OrderType::Limit, 12.5, std::nullopt, std::nullopt,
         R"({"accountId":"1001","additionalParameters":{"DXBRO_ROUTING":"SMART"},"legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":12.5,"orderSide":"SELL","orderType":"LIMIT","quantity":-100,"timeInForce":"DAY"})"},
        {Side::Buy, 0.5, OrderType::Market, 10.0, 9.0, "12a",
         R"({"accountId":"1001","additionalParameters":{"DXBRO_ROUTING":"SMART"},"legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],"orderSide":"BUY","orderType":"MARKET","quantity":0.5,"timeInForce":"DAY"})"},
        {Side::Buy, 10, OrderType::StopLimit, 10.0, 9.0, "+42",
         R"({"accountId":"1001","additionalParameters":{"DXBRO_ROUTING":"SMART"},"legs":[{"instrumentId":42,"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":10.0,"orderSide":"BUY","orderType":"STOP_LIMIT","quantity":10,"stopPrice":9.0,"timeInForce":"DAY"})"},
        {Side::Buy, 10, OrderType::StopLimit, std::nullopt, 9.0, "-",
         R"({"accountId":"1001","additionalParameters":{"DXBRO_ROUTING":"SMART"},"legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],"orderSide":"BUY","orderType":"STOP_LIMIT","quantity":10,"stopPrice":9.0,"timeInForce":"DAY"})"},
        {Side::Sell, 0, OrderType::Limit, 1.0, std::nullopt, std::nullopt,
         R"({"accountId":"1001","additionalParameters":{"DXBRO_ROUTING":"SMART"},"legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":1.0,"orderSide":"SELL","orderType":"LIMIT","quantity":-0.0,"timeInForce":"DAY"})"},
    };
    for (const auto& c : cases) {
        OrderRequest o = order("AAPL", c.side, c.quantity, c.type, c.limit);
        // order() has no parameter for a stop price, so it is set afterwards.
        o.stop_price = c.stop;
        ASSERT_TRUE(handle->place_order_for(o, c.instrument_id));
        auto [body, query] = last("POST", "/api/orders/single");
        const std::string request_id = body.at("requestId");
        // The request id differs from order to order, so it is matched by pattern and then erased
        // before the exact comparison. Its middle number runs from 1000 to 9999, and its tail is
        // the handle's tracking id.
        EXPECT_THAT(request_id, ::testing::MatchesRegex("gwt-uid-[1-9][0-9]{3}-" + handle->tracking_id()));
        body.erase("requestId");
        EXPECT_EQ(body.dump(), c.expected) << to_string(c.type);
        EXPECT_EQ(last("POST", "/api/prospectiveMetrics/orders/single").first.at("orderType"), to_string(c.type))
            << "the pre-check gets the same body";
    }
}

// An order rides connections that earlier requests opened: no new TCP connection or TLS handshake
// per request. Without keep-alive each request has its own.
TEST_F(Trading, RequestsReuseTheSessionsConnections) {
    start();
    ASSERT_TRUE(handle->place_order(order("AAPL", Side::Buy, 1, OrderType::Limit, 150.0, TimeInForce::Day)));
    ASSERT_TRUE(handle->place_order(order("AAPL", Side::Buy, 1, OrderType::Limit, 150.0, TimeInForce::Day)));
    // Holds the connections used before the first order request; orders holds the connection of
    // each pre-check and order POST, in log order.
    std::set<int> earlier;
    std::vector<int> orders;
    for (const auto& e : sim->log()) {
        // The connection of /client/connector is left out, so it cannot count as one that an order
        // may reuse. Entries without a connection number have nothing to compare.
        if (!e.contains("connection") || e.value("path", "") == "/client/connector") continue;
        const std::string path = e.at("path");
        if (path == "/api/prospectiveMetrics/orders/single" || path == "/api/orders/single") {
            orders.push_back(e.at("connection"));
        } else if (orders.empty()) {
            // Once an order request has been seen, nothing more is added: a connection first used
            // after that would prove nothing about reuse.
            earlier.insert(e.at("connection").get<int>());
        }
    }
    // Two orders, each with a pre-check and a POST, make four.
    ASSERT_EQ(orders.size(), 4u);
    for (int c : orders) EXPECT_TRUE(earlier.contains(c)) << "a new connection for the order path";

    // The counter-check: without keep-alive two requests in a row must show different connection
    // numbers, so equal numbers above do mean reuse.
    HttpAgent fresh;
    fresh.set_keep_alive(false);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(fresh.request("GET", sim->base_url() + "/", {}));
    const auto log = sim->log();
    // Guards the indexing below, since size() is unsigned and subtracting 2 from a smaller size
    // would wrap around.
    ASSERT_GE(log.size(), 2u);
    EXPECT_NE(log[log.size() - 1].at("connection"), log[log.size() - 2].at("connection"));
}

TEST_F(Trading, PreCheckFailureDoesNotStopTheOrderAndNoRouteNoParameters) {
    auto scenario = kesmarin::testing::demo_scenario();
    // Only the pre-check path answers 500; the order path works as usual, so the order must still
    // go through.
    scenario["faults"] = {{"http500", {"/api/prospectiveMetrics/orders/single"}}};
    scenario["defaultRoutes"] = nlohmann::json::object();
    // With the route table empty and only this setting present, no route is found. The body must
    // then lack additionalParameters altogether instead of carrying an empty route.
    scenario["userSettings"] = {{"DEFAULT_ORDER_ROUTE_1001 STOCK", "X"}};
    start(scenario);
    ::testing::internal::CaptureStderr();
    auto reply = handle->place_order(order("AAPL", Side::Buy, 1, OrderType::Limit, 1.0, TimeInForce::Gtc));
    // Ends the capture before the first assertion, so a failure there cannot return with stderr
    // still redirected.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply) << reply.error().to_string();
    EXPECT_EQ(*reply, "9000") << "the order id of the reply";
    EXPECT_THAT(err, HasSubstr("[http] " + sim->base_url() + "/api/prospectiveMetrics/orders/single answered 500\n"));
    EXPECT_THAT(err, HasSubstr("[order] pre-check failed (continuing): 500 Internal Server Error: Internal error\n"));
    EXPECT_THAT(err, HasSubstr("[order] POST " + sim->base_url() + "/api/orders/single (order)\n"));
    EXPECT_FALSE(last("POST", "/api/orders/single").first.contains("additionalParameters"));
}

TEST_F(Trading, PreCheckLineAndRepliesAndErrors) {
    start();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(handle->place_order(order("AAPL", Side::Buy, 10, OrderType::Limit, 100.0, TimeInForce::Day)));
    // 10 shares at 100.0 make the effect -1000.0000. The resulting figure is printed with two
    // decimals, the effect with four.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("[order] pre-check: resultingBP=399000.00, estimatedBPEffect=-1000.0000, PDT=false\n"));

    auto missing = handle->get_instrument_info("NOPE");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "HTTP error: 404 Not Found") << "the address goes to the diagnostics only";
    auto aapl = handle->get_instrument_info("AAPL");
    ASSERT_TRUE(aapl);
    EXPECT_EQ(aapl->id, "11");
    EXPECT_EQ(aapl->precision, 2);

    // The space must become %20 and the ampersand %26; a raw & would end the text parameter and
    // start another. A search without hits is an empty list, not an error.
    auto found = handle->search_symbol("A B&C");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    EXPECT_EQ(last("GET", "/api/suggest/multiasset").second,
              "?text=A%20B%26C&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE");
    auto ms = handle->search_symbol("MS");
    ASSERT_TRUE(ms);
    ASSERT_EQ(ms->size(), 1u);
    EXPECT_EQ((*ms)[0].id, "12") << "a numeric id becomes text";
    EXPECT_EQ((*ms)[0].name, "MSFT");
    EXPECT_EQ((*ms)[0].tick_size, 0.01);

    auto cancel_unknown = handle->cancel_order("1001", "424242");
    ASSERT_FALSE(cancel_unknown);
    EXPECT_THAT(cancel_unknown.error().message(), HasSubstr("404 Not Found"));
}

TEST_F(Trading, SubscriptionsPositionsAndShortLocates) {
    // No account is configured here, yet the queries below carry accountId=1001, so connecting has
    // settled on that account by itself.
    start(kesmarin::testing::demo_scenario(), std::nullopt);
    // One call sends two requests, and both go out even when the list is empty.
    EXPECT_TRUE(handle->subscribe_quotes({}));
    EXPECT_EQ(last("PUT", "/api/instruments/subscribeInstrumentSymbols").first.dump(), R"({"instruments":[]})");
    EXPECT_EQ(last("PUT", "/api/marketdata").first.dump(), R"({"symbolsToAdd":[],"symbolsToRemove":[]})");
    // Each symbol to add turns into two entries, one per modelFilter, so one symbol makes two.
    EXPECT_TRUE(handle->subscribe_depth({"AAPL"}, {}));
    EXPECT_EQ(last("PUT", "/api/marketdepth").first.dump(),
              R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"AAPL"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"AAPL"}],"symbolsToRemove":[]})");
    EXPECT_TRUE(handle->subscribe_timeandsale({"A"}, {"B"}));
    EXPECT_EQ(last("PUT", "/api/timeandsale").first.dump(), R"({"symbolsToAdd":["A"],"symbolsToRemove":["B"]})");

    const auto closed = handle->close_position({"AAPL", "AAPL", 100, std::nullopt, 10, "1001"});
    ASSERT_TRUE(closed);
    EXPECT_THAT(closed->words, ::testing::MatchesRegex("order [0-9]+")) << "the line names the closing order";
    // If the id is missing, value_or turns the expected text into "order ?", so the comparison
    // fails instead of throwing.
    EXPECT_EQ(closed->words, "order " + closed->order_id.value_or("?"));
    const auto close = last("POST", "/api/positions/close").first;
    EXPECT_EQ(close.at("positionKey").dump(), R"({"accountId":"1001","positionCode":"AAPL","symbol":"AAPL"})");
    // The tail has the form of a random UUID: the fixed 4 is its version digit and [89ab] its
    // variant digit.
    EXPECT_THAT(close.at("requestId").get<std::string>(),
                ::testing::MatchesRegex("gwt-uid-[0-9]{4}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));

    // A negative start is passed on unchanged, neither rejected nor raised to 0.
    EXPECT_TRUE(handle->request_order_history(-5, 17));
    EXPECT_EQ(last("POST", "/api/orders/historyToOrders").second, "?from=-5&to=17");

    ASSERT_TRUE(handle->request_short_locate("GME", 300));
    EXPECT_EQ(last("POST", "/api/shortlocate/issue").second, "?accountId=1001&symbol=GME&quantity=300");
    auto refused = handle->accept_short_locate("99999");
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().to_string(), ::testing::StartsWith("HTTP error: Short locate accept failed: 404 Not Found"));
    EXPECT_TRUE(handle->decline_short_locate("700"));
    EXPECT_EQ(last("POST", "/api/shortlocate/decline").second, "?accountId=1001&locateId=700");
}

// The handle's account follows a switch; an order or close goes to the account it names, the one
// judged at its key, whatever was switched to meanwhile.
TEST_F(Trading, SwitchAccountChangesTheHandlesAccountNotAnOrdersAccount) {
    start();
    ASSERT_TRUE(handle->switch_account("1002"));
    EXPECT_EQ(handle->account_id(), "1002");
    EXPECT_EQ(sim->requests("POST", "/api/accounts/switch").back().at("query"), "?accountId=1002");
    // The handle is now on 1002 and the order names 1001, so a body with 1002 would show that the
    // handle had put in its own account.
    ASSERT_TRUE(handle->place_order(order("AAPL", Side::Buy, 1, OrderType::Limit, 1.0, TimeInForce::Day)));
    EXPECT_EQ(last("POST", "/api/orders/single").first.at("accountId"), "1001");
    (void)handle->close_position({"AAPL", "AAPL", 100, std::nullopt, 10, "1001"});
    EXPECT_EQ(last("POST", "/api/positions/close").first.at("positionKey").at("accountId"), "1001");
}

// An order is on the wire by its deadline or not at all: a pre-check slower than the order's time
// leaves the order POST unsent; a session that ends during the pre-check sends nothing more.
TEST_F(Trading, NoOrderPostAfterItsDeadlineOrTheSessionsEnd) {
    auto scenario = kesmarin::testing::demo_scenario();
    // The delay is ten times the 300 ms budget given below, so the pre-check cannot finish in
    // time.
    scenario["faults"]["precheckDelayMs"] = 3000;
    start(scenario);
    OrderRequest o = order("AAPL", Side::Buy, 1, OrderType::Limit, 150.0);
    const auto before = std::chrono::steady_clock::now();
    o.deadline = before + std::chrono::milliseconds(300);
    auto late = handle->place_order(o);
    // Two seconds lie between the budget of 0.3 s and the delay of 3 s: a call that waited for the
    // full reply would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "the pre-check got only the budget";
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().not_sent());
    EXPECT_THAT(late.error().message(), ::testing::MatchesRegex("the server took over 0\\.[0-9]+ s \\(pre-check\\)"));

    // Takes the time limit away, so that only disconnect() can stop the second attempt.
    o.deadline = Deadline::max();
    auto pending = std::async(std::launch::async, [&] { return handle->place_order(o); });
    // Gives the other thread time to reach the pre-check, which the simulator then holds for 3 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    handle->disconnect();  // the session is lost while the pre-check waits
    auto stopped = pending.get();
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().not_sent());
    EXPECT_EQ(stopped.error().message(), "the session ended first");
    // Covers both attempts, the late one and the stopped one, as the log holds the requests of the
    // whole test.
    EXPECT_TRUE(sim->requests("POST", "/api/orders/single").empty()) << "no order POST reached the server";
}

// An order POST is sent at most once: a server that read it and dropped the kept-alive connection
// gets no second copy from the transport, and the outcome is unknown, not failed. A gateway's 5xx
// is unknown too.
// The orders of an account go out in turn, each on a connection of its own: the next one's POST
// follows the one before a moment after its bytes are out (or at its answer, if sooner), so the
// server reads them in that order, and a slow answer (2 s) holds the next within its second.
TEST_F(Trading, AnOrdersTurnPassesOnAMomentAfterItsBytesAreOutNotWithItsAnswer) {
    auto scenario = kesmarin::testing::demo_scenario();
    scenario["faults"]["orderReplyDelayMs"] = 2000;
    start(scenario);
    OrderRequest first = order("AAPL", Side::Buy, 1, OrderType::Limit, 150.0);
    OrderRequest second = order("AAPL", Side::Buy, 2, OrderType::Limit, 150.0);
    // One second is less than the 2 s the answer takes, yet both calls must succeed at the end:
    // the deadline bounds the sending, not the wait for the reply.
    first.deadline = second.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    first.turn = std::make_shared<SendTurn>(first.deadline);
    second.turn = std::make_shared<SendTurn>(second.deadline);
    // Linked before either thread starts, so the order of the POSTs does not depend on which
    // thread runs first.
    second.turn->follow(first.turn);
    auto later = std::async(std::launch::async, [&] { return handle->place_order(first); });
    auto next = std::async(std::launch::async, [&] { return handle->place_order(second); });
    // Polls for at most about 150 x 10 ms = 1.5 s and stops once both POSTs are logged. That is
    // below the 2 s reply delay, so the first call should still be waiting at the check that
    // follows.
    for (int i = 0; i < 150 && sim->requests("POST", "/api/orders/single").size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A wait of 0 ms only asks for the state; timeout means the first order has no answer yet.
    EXPECT_EQ(later.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "both out before the first answer";
    const auto posts = sim->requests("POST", "/api/orders/single");
    ASSERT_EQ(posts.size(), 2u);
    // The quantities 1 and 2 tell the orders apart in the log, and the comma in the pattern keeps
    // 1 from matching 10 or 1.5.
    EXPECT_THAT(posts[0].at("body").get<std::string>(), HasSubstr(R"("quantity":1,)"));
    EXPECT_THAT(posts[1].at("body").get<std::string>(), HasSubstr(R"("quantity":2,)"));
    EXPECT_TRUE(next.get());
    EXPECT_TRUE(later.get());
}

TEST_F(Trading, AnOrderPostIsNeverSentTwiceAndNeverFalselyFailed) {
    auto scenario = kesmarin::testing::demo_scenario();
    scenario["faults"]["orderHangUp"] = true;
    scenario["faults"]["http503"] = {"/api/positions/close"};
    start(scenario);
    auto hung_up = handle->place_order(order("AAPL", Side::Buy, 1, OrderType::Limit, 150.0));
    ASSERT_FALSE(hung_up);
    EXPECT_TRUE(hung_up.error().outcome_unknown()) << hung_up.error().to_string();
    EXPECT_EQ(sim->requests("POST", "/api/orders/single").size(), 1u);
    // The hang-up proves something about re-sending only if the POST used a connection that was
    // already open, so its number must equal the pre-check's.
    const auto pre_check = sim->requests("POST", "/api/prospectiveMetrics/orders/single").back().at("connection");
    EXPECT_EQ(sim->requests("POST", "/api/orders/single").back().at("connection"), pre_check)
        << "the order rode the kept-alive connection, where libcurl would have re-sent it";

    auto gateway = handle->close_position({"AAPL", "AAPL", 100, std::nullopt, 10, "1001"});
    ASSERT_FALSE(gateway);
    EXPECT_TRUE(gateway.error().outcome_unknown()) << gateway.error().to_string();
}

// A slow account switch holds up no cancel: the cookie jar is not locked across the request.
TEST_F(Trading, ACancelDuringASlowSwitchIsNotHeldUp) {
    auto scenario = kesmarin::testing::demo_scenario();
    scenario["faults"]["switchDelayMs"] = 3000;
    start(scenario);
    auto switching = std::async(std::launch::async, [&] { return handle->switch_account("1002"); });
    // Lets the switch get under way first; otherwise the cancel might run before there is anything
    // to be held up by.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto before = std::chrono::steady_clock::now();
    (void)handle->cancel_order("1001", "5001");
    // A cancel that waited for the switch would take nearly 3 s. Its result is ignored, since only
    // the time counts.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    // Shows that the two calls did overlap; without this a switch that returned early would let
    // the timing check pass for nothing.
    EXPECT_EQ(switching.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the switch still waits";
    ASSERT_TRUE(switching.get());
    EXPECT_EQ(handle->account_id(), "1002");
}

TEST_F(Trading, ShortLocateAndClosingWithoutAccount) {
    auto scenario = kesmarin::testing::demo_scenario();
    // Replaces the scenario's whole faults object, so noAccounts is the only fault left.
    scenario["faults"] = {{"noAccounts", true}};
    sim.emplace(scenario, dir.path());
    Config c;
    c.broker.base_url = sim->base_url();
    // start() cannot set allow_live, so this test connects by itself. Only sim is the fixture's
    // member, which last() needs; the fixture's session and handle stay empty.
    c.account.allow_live = true;
    auto s = connect(c, fast());
    ASSERT_TRUE(s) << s.error().to_string();
    auto h = std::dynamic_pointer_cast<DxTradeHandle>(s->handle);
    EXPECT_FALSE(h->account_id());
    (void)h->request_short_locate("GME", 5);
    // Without an account the locate request is still sent, with an empty accountId, unlike the
    // close below.
    EXPECT_EQ(last("POST", "/api/shortlocate/issue").second, "?accountId=&symbol=GME&quantity=5");
    // A close names its account or is not sent: the server's own idea of the account is not asked.
    auto close = h->close_position({"P", "S"});
    // The braces give only the first two fields, so the position names no account.
    ASSERT_FALSE(close);
    EXPECT_TRUE(close.error().not_sent());
    EXPECT_TRUE(sim->requests("POST", "/api/positions/close").empty());
}

TEST_F(Trading, OrdersRoundTripThroughThePushChannel) {
    start();
    // start() is called on an rvalue, so the session's streamer is used up and cannot be started
    // again.
    auto stream = std::move(*session->streamer).start();
    ASSERT_TRUE(stream);
    // A copy: the events change this state and leave the one in the session as it was.
    AppState state = session->state;
    // Applies push events until the condition holds or 10 s have passed. State changes only inside
    // this loop, so every expected change needs its own wait. Each receive lasts at most 100 ms,
    // so the deadline is looked at again even when nothing arrives.
    auto wait_for = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (auto e = stream->events.recv_timeout(std::chrono::milliseconds(100))) state.apply(std::move(*e));
        }
        // Asked once more, because the loop can also end by its deadline, just after an event that
        // fulfilled the condition.
        return done();
    };
    auto order_with = [&](std::string_view status, std::string_view symbol) {
        return std::ranges::any_of(state.listed_orders(),
                           [&](const Order& o) { return o.status == status && o.instrument == symbol; });
    };

    // A buy limit well above the ask fills at once.
    ASSERT_TRUE(handle->place_order(order("MSFT", Side::Buy, 5, OrderType::Limit, 999.0, TimeInForce::Day)));
    EXPECT_TRUE(wait_for([&] { return order_with("COMPLETED", "MSFT"); }));
    // The position is waited for separately, so it need not arrive in the same event as the
    // completed order.
    EXPECT_TRUE(wait_for([&] {
        return std::any_of(state.positions.begin(), state.positions.end(),
                           [](const Position& p) { return p.symbol == "MSFT" && p.quantity == 5.0; });
    }));

    // A buy limit far below stays working until cancelled.
    ASSERT_TRUE(handle->place_order(order("TSLA", Side::Buy, 1, OrderType::Limit, 1.0, TimeInForce::Day)));
    // Must be an ASSERT: the code below dereferences the order it finds, and its chain id, without
    // checking.
    ASSERT_TRUE(wait_for([&] { return order_with("WORKING", "TSLA"); }));
    // Kept in a named variable because std::ranges::find_if returns no usable iterator for a
    // temporary container. No event is applied since the wait, so the working order is still
    // listed.
    const auto listed = state.listed_orders();
    const Order working = *std::ranges::find_if(listed, [](const Order& o) { return o.status == "WORKING" && o.instrument == "TSLA"; });
    // The cancel is addressed by orderChainId, taken from the pushed order and not from the reply
    // to place_order().
    ASSERT_TRUE(handle->cancel_order("1001", *working.orderChainId));
    EXPECT_TRUE(wait_for([&] { return order_with("CANCELLED", "TSLA"); }));

    // An unknown symbol is rejected with a MESSAGE push that names the reason.
    ASSERT_TRUE(handle->place_order(order("ZZZZ", Side::Buy, 1, OrderType::Market, std::nullopt, TimeInForce::Day)));
    // The rejection does not show in the reply: place_order() succeeded above, and the reason only
    // appears on the order once the push events are applied.
    EXPECT_TRUE(wait_for([&] {
        return std::ranges::any_of(state.listed_orders(),
                           [](const Order& o) { return o.instrument == "ZZZZ" && o.rejectReason == "Unknown symbol ZZZZ"; });
    }));
}

}  // namespace
}  // namespace kesmarin::dxtrade
