// Keys pressed in one burst (a macro, or a program behind on its input) reach the broker in the
// order they were pressed. On TWS's one socket a slow answer to one order does not hold back the
// bytes of the next; over HTTP each order waits for the server's answer to the one before.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/app_on_dxtrade_sim.hpp"
#include "support/app_on_tws_sim.hpp"

namespace kesmarin::tui {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The default hotkeys: buy 1, buy 2, sell 1, sell 2 of the active symbol.
const term::KeyEvent kBurst[] = {term::KeyEvent::of('!'), term::KeyEvent::of('@'), term::KeyEvent::of('1', {.alt = true}),
                                 term::KeyEvent::of('2', {.alt = true})};

template <class Driver>
void press_burst(Driver& d) {
    for (const term::KeyEvent& k : kBurst) (void)handle_key(d.app, build_session_view(d.app), k);
}

struct KeyOrderOnTws : kesmarin::testing::AppOnTwsSim {
    std::vector<std::string> orders_sent() {
        std::vector<std::string> out;
        for (const auto& o : sim->placed_orders()) out.push_back(fmt::format("{} {}", o.value("action", ""), o.value("quantity", "")));
        return out;
    }
};

// Each order's answer takes 2 s: all four are on TWS's socket, in key order, long before the
// first answer comes.
TEST_F(KeyOrderOnTws, ABurstOfFourKeysArrivesInKeyOrderWhileTheAnswersAreSlow) {
    auto scenario = kesmarin::testing::tws_demo_scenario();
    scenario["faults"]["placeOrderDelayMs"] = 2000;
    connect(scenario, 44);
    wait_until([&] { return app.screen.active_symbol == "AAPL" && app.state.quotes.contains("AAPL"); });
    const auto pressed = std::chrono::steady_clock::now();
    press_burst(*this);
    wait_until([&] { return orders_sent().size() == 4u; }, 5s);
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1500ms) << "none waited for an answer";
    EXPECT_THAT(orders_sent(), ElementsAre("BUY 1", "BUY 2", "SELL 1", "SELL 2"));
    std::vector<int> ids;
    for (const auto& o : sim->placed_orders()) ids.push_back(o.value("orderId", 0));
    EXPECT_TRUE(std::ranges::is_sorted(ids)) << "their ids rise in the order they were written";
    wait_until([&] { return app.connection.lanes()->idle(); }, 10s);
}

struct KeyOrderOnDxTrade : kesmarin::testing::AppOnDxTradeSim {
    std::vector<std::string> orders_sent() {
        std::vector<std::string> out;
        for (const auto& r : sim->requests("POST", "/api/orders/single")) {
            const auto body = nlohmann::json::parse(r.at("body").get<std::string>());
            out.push_back(fmt::format("{} {}", body.value("orderSide", ""), std::abs(body.value("quantity", 0.0))));
        }
        return out;
    }
};

// Answers of 150 ms each: the four orders reach the server one after the other, in key order,
// all within their second.
TEST_F(KeyOrderOnDxTrade, ABurstOfFourKeysArrivesInKeyOrder) {
    auto scenario = kesmarin::testing::demo_scenario();
    scenario["faults"]["orderReplyDelayMs"] = 150;
    connect(scenario, 2, 2);
    app.screen.positions_table.selected = 0;
    wait_until([&] { return app.screen.active_symbol == "AAPL" && app.state.quotes.contains("AAPL"); });
    press_burst(*this);
    wait_until([&] { return orders_sent().size() == 4u; }, 5s);
    EXPECT_THAT(orders_sent(), ElementsAre("BUY 1", "BUY 2", "SELL 1", "SELL 2")) << app.line.text;
    wait_until([&] { return app.connection.lanes()->idle(); }, 10s);
}

}  // namespace
}  // namespace kesmarin::tui
