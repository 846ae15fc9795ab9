// Orders against a DXtrade simulator that answers them late: the screen's loop never waits for a
// broker call, each key makes exactly its own order, a cancel is not held up by a stalled order,
// and an order whose answer never came is found, not reported as an error.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/app_on_dxtrade_sim.hpp"

namespace kesmarin::tui {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

nlohmann::json slow_orders(int delay_ms) {
    nlohmann::json s = kesmarin::testing::demo_scenario();
    s["faults"]["orderReplyDelayMs"] = delay_ms;
    return s;
}

struct SlowBroker : kesmarin::testing::AppOnDxTradeSim {
    // The cursor on AAPL (the first position), whose quote the hotkeys price from.
    void on_aapl() {
        wait_until([&] { return app.screen.active_symbol == "AAPL" && app.state.quotes.contains("AAPL"); });
    }
};

TEST_F(SlowBroker, KeysGoOnWhileAnOrderWaitsAndEachKeyIsOneOrder) {
    connect(slow_orders(4000), 2, 2);
    on_aapl();
    const auto before = std::chrono::steady_clock::now();
    key('!');
    key('!');
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "the keys never wait for the broker";
    EXPECT_THAT(app.line.text, HasSubstr("Sending BUY 1 AAPL @ "));
    key(term::KeyEvent::of(term::NamedKey::Tab));
    EXPECT_TRUE((app.screen.focus == Focus::Orders)) << "other keys work meanwhile";

    // A cancel of the working MSFT order goes out and ends while the orders still wait.
    app.screen.orders_table.selected = 0;
    key('x');
    wait_until([&] { return app.line.text == "Order 5001 cancelled"; });
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s) << "the cancel ended while the orders still wait";
    wait_until([&] { return sim->requests("POST", "/api/orders/single").size() == 2u; }, 3s);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3500ms) << "the second order did not wait for the first";

    wait_until([&] { return app.line.text.find(" → order ") != std::string::npos; }, 10s);  // an order's outcome
    std::this_thread::sleep_for(300ms);
    (void)update(app);
    EXPECT_EQ(sim->requests("POST", "/api/orders/single").size(), 2u) << "two keys, two orders, nothing replayed";
}

TEST_F(SlowBroker, AnOrderWhoseAnswerNeverCameIsFoundNotReportedAsAnError) {
    timings.order_answer_timeout = 500ms;
    connect(slow_orders(1500), 2, 2);
    on_aapl();
    key('!');
    wait_until([&] { return app.line.text.find("outcome unknown — checking") != std::string::npos ||
                            app.line.text.find("(found after checking)") != std::string::npos; });
    EXPECT_THAT(app.line.text, ::testing::Not(HasSubstr("failed")));
    wait_until([&] { return app.line.text.find("(found after checking)") != std::string::npos; });
    EXPECT_THAT(app.line.text, ::testing::MatchesRegex("BUY 1 AAPL @ [0-9.]+ → order 9000 filled 1 @ [0-9.]+ \\(found after checking\\)"));
}

// A pre-check slower than the order's second: the order is not sent, and the screen says so.
TEST_F(SlowBroker, AnOrderThePreCheckHeldPastItsSecondIsNotSent) {
    auto scenario = kesmarin::testing::demo_scenario();
    scenario["faults"]["precheckDelayMs"] = 3000;
    connect(scenario, 2, 2);
    on_aapl();
    key('!');
    wait_until([&] { return app.line.text.find("not sent") != std::string::npos; }, 5s);
    EXPECT_THAT(app.line.text, ::testing::MatchesRegex("BUY 1 AAPL @ [0-9.]+ not sent: the server took over 1 s \\(pre-check\\)"));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(sim->requests("POST", "/api/orders/single").empty());
}

// A server that reads the order and drops the connection unanswered: one POST, "outcome unknown —
// checking", then the order found by its client reference.
TEST_F(SlowBroker, AnOrderWhoseConnectionDroppedIsSentOnceAndFound) {
    auto scenario = kesmarin::testing::demo_scenario();
    scenario["faults"]["orderHangUp"] = true;
    connect(scenario, 2, 2);
    on_aapl();
    key('!');
    wait_until([&] { return app.line.text.find("(found after checking)") != std::string::npos; });
    EXPECT_THAT(app.line.log.lines().back().text, HasSubstr("(found after checking)"));
    bool unknown_said = false;
    for (const auto& line : app.line.log.lines()) unknown_said |= line.text.find("outcome unknown — checking") != std::string::npos;
    EXPECT_TRUE(unknown_said);
    EXPECT_EQ(sim->requests("POST", "/api/orders/single").size(), 1u);
}

}  // namespace
}  // namespace kesmarin::tui
