// dxtrade::connect and the push channel against the DXtrade simulator, over real sockets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kesmarin/credentials.hpp"
#include "kesmarin/diag.hpp"
#include "kesmarin/dxtrade/dxtrade.hpp"
#include "support/dxtrade_sim.hpp"
#include "support/temp_dir.hpp"

namespace kesmarin::dxtrade {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using kesmarin::testing::DxTradeSim;
using kesmarin::testing::TempDir;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The shared fast timings are the base for this file's tests. One that needs a different limit
// copies them and changes that field alone, as the stalled peer and quiet server tests do.
Timings fast() { return kesmarin::testing::fast_timings(); }

// connect gets its login from what save_credentials stored, not from the Config built here, which
// carries only the address and the account choice. A test that wants another login has to save it
// before connecting, as LoginFailures does.
struct DxTradeSession : ::testing::Test {
    void SetUp() override {
        diag::set_debug_override(false);
        ASSERT_TRUE(save_credentials(kesmarin::testing::kSimUser, kesmarin::testing::kSimPassword));
    }
    // gtest runs TearDown even when an ASSERT has left the test body early, so the forced debug
    // setting cannot reach the next test in the process.
    void TearDown() override { diag::set_debug_override(std::nullopt); }

    Config config(const DxTradeSim& sim, std::optional<std::string> account = std::nullopt, bool allow_live = false) {
        Config c;
        // The extra slash is part of the check: the first test expects handle->base_url() and the
        // Origin header without it, and a Referer that ends in exactly one slash.
        c.broker.base_url = sim.base_url() + "/";
        c.account.id = std::move(account);
        c.account.allow_live = allow_live;
        return c;
    }

    // Tests that start more than one simulator give each further one a TempDir of its own, so no
    // two simulators share a directory.
    TempDir dir;
};

// The result is a list of pairs and not a map, because the tests compare the order in which
// headers were sent. An entry without "headers" makes at() throw, which gtest reports as a
// failure.
Headers headers_of(const nlohmann::json& entry) {
    Headers out;
    for (const auto& h : entry.at("headers")) out.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    return out;
}

std::vector<std::string> names(const Headers& h) {
    std::vector<std::string> out;
    for (const auto& [n, v] : h) out.push_back(n);
    return out;
}

// Names are compared with their case, and the first match wins. The "<absent>" marker keeps a
// missing header apart from one sent with an empty value, and shows up as such in a failed
// comparison.
std::string value(const Headers& h, std::string_view name) {
    for (const auto& [n, v] : h) {
        if (n == name) return v;
    }
    return "<absent>";
}

// The log keeps a client frame as text, so it is parsed here. A frame that is not JSON, such as
// the heartbeat padding "X", would make parse throw, so use this only where the client is expected
// to send JSON alone.
std::vector<nlohmann::json> ws_messages(const DxTradeSim& sim) {
    std::vector<nlohmann::json> out;
    for (auto& e : sim.log()) {
        if (e.contains("ws")) out.push_back(nlohmann::json::parse(e.at("ws").get<std::string>()));
    }
    return out;
}

// One connect without a configured account is checked from both ends: the state and handle it
// returns, then the requests in the simulator's log. The header lists are compared whole, so an
// added, missing or moved header fails the test just as a wrong value does.
TEST_F(DxTradeSession, ServerCurrentAccountHeaderSetsAndStockRoute) {
    DxTradeSim sim(kesmarin::testing::demo_scenario(), dir.path());
    auto session = connect(config(sim), fast());
    ASSERT_TRUE(session) << session.error().to_string();
    EXPECT_EQ(session->state.current_account_id(), "1001");
    EXPECT_EQ(session->state.accounts.size(), 3u);
    EXPECT_TRUE(session->state.connected);
    EXPECT_EQ(session->state.positions.size(), 2u);
    EXPECT_EQ(session->state.listed.size(), 2u);
    EXPECT_EQ(session->state.metrics->equity, 100250.75);
    // The session hands out its handle by a base type, and the getters checked below need the
    // DXtrade one. The null check has to be an ASSERT because the next lines dereference the
    // pointer.
    auto* handle = dynamic_cast<DxTradeHandle*>(session->handle.get());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->account_id(), "1001");
    EXPECT_EQ(handle->csrf_token(), "demo-csrf-7f3a");
    EXPECT_EQ(handle->tracking_id().size(), 36u);
    EXPECT_EQ(handle->default_stock_route(), "SMART");
    EXPECT_EQ(handle->base_url(), sim.base_url());

    const std::string ua = std::string(kUserAgent);
    const auto page = headers_of(sim.requests("GET", "/").at(0));
    EXPECT_EQ(names(page), (std::vector<std::string>{"Host", "User-Agent", "Accept", "Accept-Language",
                                                     "Accept-Encoding", "Sec-CH-UA", "Sec-CH-UA-Mobile",
                                                     "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
                                                     "Sec-Fetch-Site", "Sec-Fetch-User", "Upgrade-Insecure-Requests"}));
    EXPECT_EQ(value(page, "User-Agent"), ua);
    EXPECT_EQ(value(page, "Sec-CH-UA"), R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")");

    const auto login = sim.requests("POST", "/api/auth/login").at(0);
    // The body is compared as text, so key order counts too: "password" comes before "username"
    // because nlohmann::json writes object keys sorted by default.
    EXPECT_EQ(login.at("body"), R"({"password":"sim-password-1","username":"sim-trader"})");
    const auto lh = headers_of(login);
    EXPECT_EQ(names(lh), (std::vector<std::string>{"Host", "User-Agent", "Content-Type", "Accept", "Accept-Language",
                                                   "Accept-Encoding", "X-Requested-With", "Sec-CH-UA", "Sec-CH-UA-Mobile",
                                                   "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
                                                   "Sec-Fetch-Site", "Origin", "Referer", "Cookie", "Content-Length"}));
    EXPECT_EQ(value(lh, "Referer"), sim.base_url() + "/");
    EXPECT_EQ(value(lh, "Origin"), sim.base_url());
    // The test supplies no cookie, so a JSESSIONID on the login shows that the client kept one
    // from an earlier answer. The switch below must likewise carry DXSESSION.
    EXPECT_THAT(value(lh, "Cookie"), HasSubstr("JSESSIONID="));

    const auto sw = sim.requests("POST", "/api/accounts/switch");
    ASSERT_EQ(sw.size(), 1u) << "the switch is sent even to the current account";
    EXPECT_EQ(sw[0].at("query"), "?accountId=1001");
    const auto swh = headers_of(sw[0]);
    // Index 7 is the eighth header: the token's place in the order is checked here, its value on
    // the next line.
    EXPECT_EQ(names(swh).at(7), "X-CSRF-Token");
    EXPECT_EQ(value(swh, "X-CSRF-Token"), "demo-csrf-7f3a");
    EXPECT_THAT(value(swh, "Cookie"), HasSubstr("DXSESSION="));
    // The account travels in the query, so this POST has no body, and its length must still be
    // stated as 0.
    EXPECT_EQ(value(swh, "Content-Length"), "0");

    const auto upgrades = sim.requests("GET", "/client/connector");
    ASSERT_EQ(upgrades.size(), 1u) << "no second handshake for the same account";
    const auto uh = headers_of(upgrades[0]);
    EXPECT_EQ(names(uh), (std::vector<std::string>{"Host", "Cookie", "Origin", "Connection", "Upgrade",
                                                   "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
    EXPECT_EQ(value(uh, "Host"), sim.base_url().substr(7));
    // The upgrade goes out with tracking id 0, while the handle afterwards holds a 36-character
    // id, so the id the client keeps is not the one it asked with.
    EXPECT_THAT(upgrades[0].at("query").get<std::string>(), StartsWith("?X-Atmosphere-tracking-id=0&"));

    const auto written = ws_messages(sim);
    ASSERT_EQ(written.size(), 1u);
    // The account id is part of the setting's name, so the route is saved for account 1001 only.
    // It is the same "SMART" that default_stock_route() returned above.
    EXPECT_EQ(written[0].dump(), R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_1001 STOCK":"SMART"}},"type":"SAVE_USER_SETTINGS"})");
}

// A configured account other than the server's own takes two channels: one opened first, and
// another that names 1002 in its DXACCOUNT cookie. The session returned must join both, taking
// account and route from the second while keeping what only the first one delivered.
TEST_F(DxTradeSession, ConfiguredOtherAccountOpensASecondChannelAndKeepsShortLocates) {
    auto scenario = kesmarin::testing::demo_scenario();
    scenario["faults"] = {{"noShortLocatesAfterSwitch", true}};
    DxTradeSim sim(scenario, dir.path());
    auto session = connect(config(sim, "1002"), fast());
    ASSERT_TRUE(session) << session.error().to_string();
    EXPECT_EQ(session->state.current_account_id(), "1002");
    EXPECT_EQ(sim.requests("GET", "/client/connector").size(), 2u);
    EXPECT_THAT(value(headers_of(sim.requests("GET", "/client/connector").at(1)), "Cookie"), HasSubstr("DXACCOUNT=1002"));
    EXPECT_EQ(session->state.short_locate_destinations, (std::vector<std::string>{"LOCATE-A", "LOCATE-B"}))
        << "carried over from the first channel";
    auto* handle = dynamic_cast<DxTradeHandle*>(session->handle.get());
    EXPECT_EQ(handle->account_id(), "1002");
    EXPECT_EQ(handle->default_stock_route(), "ARCA");
    // The first channel listed the server's own account; the second lists 1002's only.
    ASSERT_EQ(session->other_accounts_orders.size(), 1u);
    EXPECT_EQ(session->other_accounts_orders[0].account_id, "1001");
    std::vector<std::string> ids;
    // An order without an id becomes an empty string, which fails the match below instead of
    // throwing. The match ignores order, so the sequence in which the orders arrive does not
    // matter.
    for (const auto& o : session->other_accounts_orders[0].orders) ids.push_back(o.orderId.value_or(""));
    EXPECT_THAT(ids, ::testing::UnorderedElementsAre("5000", "5001"));
}

// Everything the simulator logged after the first account switch, as text.
std::vector<std::string> logged_after_switch(const DxTradeSim& sim) {
    std::vector<std::string> out;
    bool after = false;
    for (const auto& e : sim.log()) {
        // The append comes before the flag is set, so the switch request itself is left out. That
        // matters because its query names the account, and the caller checks that no returned
        // entry contains that name.
        if (after) out.push_back(e.dump());
        if (e.value("path", "") == "/api/accounts/switch") after = true;
    }
    return out;
}

// A refused switch is fatal when the account was configured; the next test shows the case where it
// is not. Each account gets a fresh simulator, so the log searched below holds one attempt only.
TEST_F(DxTradeSession, RefusedSwitchToAConfiguredAccountFailsTheConnect) {
    auto scenario = kesmarin::testing::demo_scenario();
    scenario["faults"] = {{"switch403", true}};
    for (const std::string account : {"1003", "1002"}) {  // live, then paper
        TempDir other;
        DxTradeSim sim(scenario, other.path());
        ::testing::internal::CaptureStderr();
        auto session = connect(config(sim, account), fast());
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(session) << account;
        // Account 1003 is live and allow_live is false here, yet the error expected is the refused
        // switch and not the live account guard.
        EXPECT_EQ(session.error().to_string(), "HTTP error: Switch to account " + account + " refused: HTTP 403 Forbidden");
        EXPECT_THAT(err, HasSubstr("[auth] switch_account got 403 for account " + account + ": Forbidden\n"));
        // Each entry is searched as a whole, so the account must not turn up in a later path,
        // query, header or channel message.
        for (const std::string& entry : logged_after_switch(sim)) {
            EXPECT_THAT(entry, ::testing::Not(HasSubstr(account))) << "nothing more is sent for the account";
        }
        EXPECT_TRUE(ws_messages(sim).empty()) << "no STOCK route saved";
    }
}

// The same refusal as above, but with no account configured: the switch only re-selects 1001,
// where the server already is, so connect succeeds. A later switch asked for through the handle
// must return the refusal and leave account_id() at 1001.
TEST_F(DxTradeSession, RefusedReselectOfTheServersAccountConnectsAndTheTradersSwitchReportsIt) {
    auto scenario = kesmarin::testing::demo_scenario();
    scenario["faults"] = {{"switch403", true}};
    DxTradeSim sim(scenario, dir.path());
    ::testing::internal::CaptureStderr();
    auto session = connect(config(sim), fast());
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(session) << session.error().to_string();
    EXPECT_EQ(session->state.current_account_id(), "1001");
    auto* handle = dynamic_cast<DxTradeHandle*>(session->handle.get());
    EXPECT_EQ(handle->account_id(), "1001");

    ::testing::internal::CaptureStderr();
    auto refused = handle->switch_account("1002");
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(refused);
    // This is the bare HTTP status. The longer wording that names the account is expected only
    // when connect itself fails.
    EXPECT_EQ(refused.error().to_string(),
              "HTTP error: 403 Forbidden");
    EXPECT_EQ(handle->account_id(), "1001") << "the account requests carry is the one the server kept";
}

TEST_F(DxTradeSession, LoginFailures) {
    auto scenario = kesmarin::testing::demo_scenario();
    // The answer holds the string "true" where a boolean belongs, and that must count as a failed
    // login. The expected message includes the answer, indented by two spaces.
    scenario["faults"] = {{"loginSuccessfulString", true}};
    {
        DxTradeSim sim(scenario, dir / "");
        auto r = connect(config(sim), fast());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "login failed: Login failed: {\n  \"loginInfoTO\": {\n    \"successful\": \"true\"\n  }\n}");
    }
    scenario["faults"] = {{"loginNotJson", true}};
    {
        TempDir other;
        DxTradeSim sim(scenario, other.path());
        auto r = connect(config(sim), fast());
        ASSERT_FALSE(r);
        // An answer that cannot be parsed has another kind than a rejected login, so callers can
        // tell the two apart without reading the message.
        EXPECT_EQ(r.error().kind(), Error::Kind::IoError);
        EXPECT_THAT(r.error().message(), StartsWith("Failed to read JSON: "));
    }
    // The failing path is the page's, not the login's, so the result is a plain HTTP error with
    // status and body rather than LoginFailed.
    scenario["faults"] = {{"http500", {"/"}}};
    {
        TempDir other;
        DxTradeSim sim(scenario, other.path());
        auto r = connect(config(sim), fast());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "HTTP error: 500 Internal Server Error: Internal error");
    }
    // This replaces the login that SetUp stored. SetUp saves the right one again before the next
    // test, so nothing has to be restored here.
    ASSERT_TRUE(save_credentials("someone-else", "wrong"));
    {
        TempDir other;
        DxTradeSim sim(kesmarin::testing::demo_scenario(), other.path());
        auto r = connect(config(sim), fast());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), Error::Kind::LoginFailed);
        EXPECT_THAT(r.error().message(), ::testing::Not(HasSubstr("someone-else")));
        EXPECT_THAT(r.error().message(), HasSubstr("\"username\": \"***\"")) << "the echoed login is masked";
    }
}

// The guard's second argument tells two refusals apart: nullopt when the account's paper flag is
// not known, false when the account is known to be live.
TEST_F(DxTradeSession, LiveAccountGuard) {
    auto scenario = kesmarin::testing::demo_scenario();
    // With the flag gone, account 1001 is neither paper nor live by its data. Unknown must be
    // refused like live, not taken for paper.
    scenario["accounts"][0].erase("paperMoney");
    {
        DxTradeSim sim(scenario, dir.path());
        auto r = connect(config(sim), fast());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), Error::live_account_guard("1001", std::nullopt));
    }
    {
        TempDir other;
        DxTradeSim sim(kesmarin::testing::demo_scenario(), other.path());
        auto r = connect(config(sim, "1003"), fast());
        ASSERT_FALSE(r) << "an accepted switch to a live account";
        EXPECT_EQ(r.error(), Error::live_account_guard("1003", false));
    }
    scenario = kesmarin::testing::demo_scenario();
    scenario["faults"] = {{"noAccounts", true}};
    {
        TempDir other;
        DxTradeSim sim(scenario, other.path());
        auto r = connect(config(sim), fast());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), Error::live_account_guard("unknown", std::nullopt));
        // With no account listed there is nothing to switch to, so the guard has to stop the
        // connect before a switch request is sent.
        EXPECT_TRUE(sim.requests("POST", "/api/accounts/switch").empty());
    }
    {
        TempDir other;
        DxTradeSim sim(scenario, other.path());
        // The third argument sets allow_live. The same empty account list now connects, which
        // shows that the guard alone stopped the case above.
        auto r = connect(config(sim, std::nullopt, true), fast());
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_TRUE(r->state.accounts.empty());
        EXPECT_TRUE(ws_messages(sim).empty()) << "no target, no STOCK route";
    }
}

TEST_F(DxTradeSession, StockRouteAlreadySetOrMissingOrByRest) {
    auto scenario = kesmarin::testing::demo_scenario();
    scenario["userSettings"] = {{"DEFAULT_ORDER_ROUTE_1001 STOCK", "NSDQ"}};
    {
        DxTradeSim sim(scenario, dir.path());
        auto r = connect(config(sim), fast());
        ASSERT_TRUE(r);
        EXPECT_TRUE(ws_messages(sim).empty());
        // The saved "NSDQ" keeps connect from writing a route, but the handle still reports the
        // default route "SMART", not the trader's setting.
        EXPECT_EQ(dynamic_cast<DxTradeHandle*>(r->handle.get())->default_stock_route(), "SMART");
    }
    scenario = kesmarin::testing::demo_scenario();
    // Without any default routes in the scenario, "SMART" is the fallback, and it is both saved on
    // the server and reported by the handle.
    scenario["defaultRoutes"] = nlohmann::json::object();
    {
        TempDir other;
        DxTradeSim sim(scenario, other.path());
        auto r = connect(config(sim), fast());
        ASSERT_TRUE(r);
        EXPECT_EQ(ws_messages(sim).at(0)["body"]["settings"]["DEFAULT_ORDER_ROUTE_1001 STOCK"], "SMART");
        EXPECT_EQ(dynamic_cast<DxTradeHandle*>(r->handle.get())->default_stock_route(), "SMART");
    }
    // The scenario still has its emptied defaultRoutes, so the value sent here is the fallback
    // too. With the channel closed it goes out as a PUT, whose body holds the settings alone,
    // without the "type" and "body" wrapping of the channel message.
    scenario["faults"] = {{"closeDuringDrain", true}};
    {
        TempDir other;
        DxTradeSim sim(scenario, other.path());
        auto r = connect(config(sim), fast());
        ASSERT_TRUE(r) << r.error().to_string();
        const auto put = sim.requests("PUT", "/api/users/settings");
        ASSERT_EQ(put.size(), 1u) << "the closed channel could not take the message";
        EXPECT_EQ(put[0].at("body"), R"({"settings":{"DEFAULT_ORDER_ROUTE_1001 STOCK":"SMART"}})");
        EXPECT_EQ(names(headers_of(put[0])),
                  (std::vector<std::string>{"Host", "User-Agent", "Content-Type", "X-CSRF-Token", "Cookie", "Content-Length"}));
    }
}

// A server that accepts the connection and then says nothing ends the push channel's connect at
// its deadline, over TLS and without.
TEST_F(DxTradeSession, AStalledPeerEndsThePushChannelConnectAtItsDeadline) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The zeroed struct leaves the port at 0, which lets the kernel pick a free one; getsockname
    // below reads back which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);  // the kernel accepts; nobody ever answers
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);
    Timings t = fast();
    t.connect_timeout = std::chrono::milliseconds(300);
    for (const char* scheme : {"https", "http"}) {
        const auto start = std::chrono::steady_clock::now();
        // The handshake is called directly because connect would first request the page over HTTP
        // and never reach the push channel on this peer. With https the wait is for the TLS
        // answer, with http for the upgrade's; both must report the 300 ms limit as "0.3 s".
        auto h = ws::handshake(fmt::format("{}://127.0.0.1:{}", scheme, port), "c=1", t);
        ASSERT_FALSE(h) << scheme;
        EXPECT_EQ(h.error().to_string(), fmt::format("WebSocket error: no answer from 127.0.0.1:{} within 0.3 s", port))
            << scheme;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << scheme;
    }
    ::close(listener);
}

// Every drain phase ends at its deadline: a server that goes quiet after the accounts does not
// hold a read for its whole timeout.
TEST_F(DxTradeSession, DrainsEndAtTheirDeadlinesOnAQuietServer) {
    auto scenario = kesmarin::testing::demo_scenario();
    // Quotes would keep frames coming and wake the reads, which would hide a drain that waits for
    // its read timeout instead of its own deadline.
    scenario["quotes"] = nlohmann::json::object();
    DxTradeSim sim(scenario, dir.path());
    Timings t = fast();
    // Both read timeouts are set to 20 s, twice the 10 s allowed for the whole connect. A single
    // read left to run its full timeout is therefore enough to fail the test.
    t.handshake_read_timeout = std::chrono::seconds(20);
    t.switch_drain_read_timeout = std::chrono::seconds(20);
    const auto start = std::chrono::steady_clock::now();
    auto session = connect(config(sim), t);
    ASSERT_TRUE(session) << session.error().to_string();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
        << "the drains (0.3 s and 0.4 s) waited for a read's 20 s timeout";
}

TEST_F(DxTradeSession, ReaderThreadStreamsIdlesAndEnds) {
    auto scenario = kesmarin::testing::demo_scenario();
    scenario["quotes"] = nlohmann::json::object();  // silence after the snapshot
    DxTradeSim sim(scenario, dir.path());
    auto session = connect(config(sim), fast());
    ASSERT_TRUE(session) << session.error().to_string();
    auto stream = std::move(*session->streamer).start();
    ASSERT_TRUE(stream);
    int idles = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Only Idle events from the reader count, not this loop's own 100 ms timeouts. The 5 s
    // deadline makes a reader that never reports idling fail the check below instead of hanging
    // the test.
    while (idles < 2 && std::chrono::steady_clock::now() < deadline) {
        auto e = stream->events.recv_timeout(std::chrono::milliseconds(100));
        if (e && e->is<BrokerEvent::Idle>()) ++idles;
    }
    EXPECT_EQ(idles, 2) << "one Idle per read timeout";
    { auto dropped = std::move(stream->events); }
    // The line above moves the receiver into a local that dies at its closing brace, while the
    // rest of the stream lives on. The close reaches the log from another thread, so it is polled
    // for, up to 50 times 50 ms, or 2.5 s.
    bool closed = false;
    for (int i = 0; i < 50 && !closed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (auto& e : sim.log()) closed = closed || e.contains("wsClose");
    }
    EXPECT_TRUE(closed) << "the reader sends a close frame once the receiver is gone";
}

// The channel closes while connect is still draining it, yet connect succeeds, and the end only
// shows once the stream is read.
TEST_F(DxTradeSession, ServerClosingEndsTheStream) {
    auto scenario = kesmarin::testing::demo_scenario();
    scenario["faults"] = {{"closeDuringDrain", true}};
    DxTradeSim sim(scenario, dir.path());
    auto session = connect(config(sim), fast());
    ASSERT_TRUE(session);
    auto stream = std::move(*session->streamer).start();
    ASSERT_TRUE(stream);
    // Starting from Empty lets the final check tell a stream that ended from a loop that ran out
    // after 100 waits of 100 ms. Events still queued are read and dropped on the way.
    RecvError end = RecvError::Empty;
    for (int i = 0; i < 100; ++i) {
        auto e = stream->events.recv_timeout(std::chrono::milliseconds(100));
        if (!e && e.error() == RecvError::Disconnected) {
            end = e.error();
            break;
        }
    }
    EXPECT_EQ(end, RecvError::Disconnected);
}

// The handshake follows the redirect by itself: the log shows two upgrade requests, the second
// with the query mark of the redirect target, and the caller gets a tracking id as usual.
TEST_F(DxTradeSession, UpgradeFollowsARedirect) {
    auto scenario = kesmarin::testing::demo_scenario();
    scenario["faults"] = {{"redirectUpgrade", true}};
    DxTradeSim sim(scenario, dir.path());
    auto h = ws::handshake(sim.base_url(), "", fast());
    ASSERT_TRUE(h) << h.error().to_string();
    const auto upgrades = sim.requests("GET", "/client/connector");
    ASSERT_EQ(upgrades.size(), 2u);
    EXPECT_THAT(upgrades[1].at("query").get<std::string>(), HasSubstr("redirected=1"));
    EXPECT_EQ(h->tracking_id.size(), 36u);
}

TEST_F(DxTradeSession, TlsWithTheTestCaAndWithout) {
    const auto ca = kesmarin::testing::make_test_ca(dir.path());
    DxTradeSim sim(kesmarin::testing::demo_scenario(), dir.path(), ca);

    ::unsetenv("SSL_CERT_FILE");
    // OpenSSL takes its default CA file from SSL_CERT_FILE. It is cleared first so that a value
    // from the surrounding environment cannot decide whether the test CA is accepted.
    auto untrusted = connect(config(sim), fast());
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind(), Error::Kind::HttpError);
    EXPECT_THAT(untrusted.error().message(), HasSubstr("certificate"));
    // The push channel is tried on its own because connect already failed on an HTTP request. Its
    // certificate check has to refuse the server too, and reports that as a WebSocketError.
    auto ws_untrusted = ws::open(sim.base_url(), "");
    ASSERT_FALSE(ws_untrusted);
    EXPECT_EQ(ws_untrusted.error().kind(), Error::Kind::WebSocketError);
    EXPECT_THAT(ws_untrusted.error().message(), HasSubstr("certificate verify failed"));

    ::setenv("SSL_CERT_FILE", ca.ca_cert.c_str(), 1);
    // Now HTTP and push channel must both accept the test CA. The variable is removed before the
    // result is checked, so a failing ASSERT cannot leave it set for later tests.
    auto trusted = connect(config(sim), fast());
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(trusted) << trusted.error().to_string();
    EXPECT_EQ(trusted->state.current_account_id(), "1001");
    // One upgrade in total: neither attempt without the CA got far enough to send its request.
    EXPECT_EQ(sim.requests("GET", "/client/connector").size(), 1u);
}

}  // namespace
}  // namespace kesmarin::dxtrade
