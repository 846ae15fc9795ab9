// Flatten, the close and the half-close against the DXtrade simulator, through the real
// connector: the resting sell on the long position is cancelled before the position is closed
// (by a flatten or by its own close), a cancel the server takes but never carries out keeps its
// symbol open, and a half-close is a closing order.

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/app_on_dxtrade_sim.hpp"

namespace kesmarin::tui {
namespace {

using ::testing::HasSubstr;

// The demo scenario with a resting sell for the whole AAPL position (long 100).
nlohmann::json scenario_with_resting_sell() {
    nlohmann::json s = kesmarin::testing::demo_scenario();
    s["orders"]["1001"].push_back({{"account", "1001"}, {"orderId", 5002}, {"orderCode", "O-5002"}, {"version", 1},
                                   {"type", "LIMIT"}, {"instrument", "AAPL"}, {"status", "WORKING"},
                                   {"finalStatus", false}, {"side", "SELL"}, {"timeInForce", "DAY"},
                                   {"orderChainId", 5002}, {"quantity", 100}, {"limitPrice", 199.0},
                                   {"filledQuantity", 0}, {"remainingQuantity", 100},
                                   {"createdTime", 1765810900000}, {"modifiedTime", 1765810900000}});
    return s;
}

struct Flatten : kesmarin::testing::AppOnDxTradeSim {
    void flatten() {
        key('F');
        ASSERT_EQ(app.screen.mode, Mode::Confirm) << app.line.text;
        key('y');
        wait_until([&] { return !app.trading.flatten && app.connection.lanes()->idle(); });  // and its closes went out
    }
};

TEST_F(Flatten, TheRestingSellIsCancelledBeforeTheClose) {
    connect(scenario_with_resting_sell(), 3, 2);
    flatten();
    EXPECT_TRUE(said(20).contains("Flatten DEMO-1001: 2 cancels confirmed; closing AAPL, TSLA\n")) << said(20);
    const auto cancels = at("/api/orders/cancel");
    const auto closes = at("/api/positions/close");
    ASSERT_EQ(cancels.size(), 2u);
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_LT(cancels.back(), closes.front()) << "every cancel before the first close";
    wait_until([&] { return app.state.positions.empty() || app.state.positions[0].quantity == 0.0; });
}

TEST_F(Flatten, AnUnconfirmedCancelLeavesItsSymbolOpen) {
    nlohmann::json s = scenario_with_resting_sell();
    s["faults"]["cancelIgnored"] = {5002};
    connect(s, 3, 2);
    app.trading.safety.flatten_wait = std::chrono::milliseconds(300);
    flatten();
    EXPECT_EQ(app.line.text, "Flatten DEMO-1001: 1 of 2 cancels confirmed; closing TSLA; NOT closed (cancel not confirmed): AAPL");
    ASSERT_EQ(sim->requests("POST", "/api/positions/close").size(), 1u);
    EXPECT_THAT(sim->requests("POST", "/api/positions/close")[0].at("body").get<std::string>(), HasSubstr("TSLA"));
}

// x on a position with a resting sell of it: the question says the sell goes first, its cancel is
// confirmed before the close is sent, and a cancel not confirmed keeps the position open.
TEST_F(Flatten, AClosedPositionsRestingSellIsCancelledFirst) {
    connect(scenario_with_resting_sell(), 3, 2);
    app.screen.positions_table.selected = 0;  // AAPL, long 100
    update(app);
    key('x');
    ASSERT_EQ(app.screen.mode, Mode::Confirm) << app.line.text;
    EXPECT_EQ(app.screen.confirmation->question,
              "Sell 100 AAPL on DEMO-1001 to close, cancelling 1 working sell order of AAPL first?");
    key('y');
    wait_until([&] { return !app.trading.flatten && app.connection.lanes()->idle() && !at("/api/positions/close").empty(); });
    const auto cancels = at("/api/orders/cancel");
    const auto closes = at("/api/positions/close");
    ASSERT_EQ(cancels.size(), 1u) << "the resting sell only: MSFT's buy and TSLA's position are left alone";
    EXPECT_THAT(sim->requests("DELETE", "/api/orders/cancel")[0].at("query").get<std::string>(), HasSubstr("5002"));
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_LT(cancels[0], closes[0]);
    EXPECT_THAT(sim->requests("POST", "/api/positions/close")[0].at("body").get<std::string>(), HasSubstr("AAPL"));
}

TEST_F(Flatten, AClosedPositionWhoseSellIsNotCancelledStaysOpen) {
    nlohmann::json s = scenario_with_resting_sell();
    s["faults"]["cancelIgnored"] = {5002};
    connect(s, 3, 2);
    app.trading.safety.flatten_wait = std::chrono::milliseconds(300);
    app.screen.positions_table.selected = 0;
    update(app);
    key('x');
    ASSERT_EQ(app.screen.mode, Mode::Confirm) << app.line.text;
    key('y');
    wait_until([&] { return !app.trading.flatten && app.connection.lanes()->idle(); });
    EXPECT_EQ(app.line.text, "Close AAPL on DEMO-1001: 0 of 1 cancel confirmed; NOT closed (cancel not confirmed): AAPL");
    EXPECT_TRUE(sim->requests("POST", "/api/positions/close").empty());
}

// The half-close hotkey's order is a closing one: it reduces the position, and its realised P&L
// is shown once it fills.
TEST_F(Flatten, TheHalfCloseOrderClosesAndShowsItsProfit) {
    app.config.hotkeys = {{"Shift+C", "close_half", std::nullopt, std::nullopt}};
    connect(kesmarin::testing::demo_scenario(), 2, 2);
    app.screen.positions_table.selected = 0;  // AAPL, long 100
    wait_until([&] { return app.screen.active_symbol == "AAPL" && app.state.quotes.contains("AAPL"); });
    key(term::KeyEvent::of('C', {.shift = true}));
    ASSERT_EQ(app.screen.mode, Mode::Confirm) << app.line.text;
    key('y');
    wait_until([&] { return !sim->requests("POST", "/api/orders/single").empty(); });
    const auto body = nlohmann::json::parse(sim->requests("POST", "/api/orders/single")[0].at("body").get<std::string>());
    EXPECT_EQ(body["legs"][0]["positionEffect"], "CLOSING");
    EXPECT_EQ(body["orderSide"], "SELL");
    wait_until([&] {
        const SessionView view = update(app);
        for (const PackedOrder* o : view.orders) {
            if (o->get<&Order::side>() == "SELL" && o->get<&Order::instrument>() == "AAPL" &&
                view.pnl->contains(order_key(*o).value_or(""))) {
                return true;
            }
        }
        return false;
    });
}

// Long 101 AAPL: the half-close sells 50, the half rounded down to whole shares (the instrument's
// lot is 1), never 50.5; long 0.5 TSLA (left by a fractional fill) holds no whole share to sell,
// and nothing is asked or sent.
TEST_F(Flatten, TheHalfCloseOfAnOddPositionSellsWholeShares) {
    app.config.hotkeys = {{"Shift+C", "close_half", std::nullopt, std::nullopt}};
    nlohmann::json s = kesmarin::testing::demo_scenario();
    s["positions"]["1001"][0]["quantity"] = 101;
    s["positions"]["1001"][1]["quantity"] = 0.5;
    connect(s, 2, 2);
    app.screen.positions_table.selected = 0;
    wait_until([&] { return app.screen.active_symbol == "AAPL" && app.state.quotes.contains("AAPL"); });
    key(term::KeyEvent::of('C', {.shift = true}));
    ASSERT_EQ(app.screen.mode, Mode::Confirm) << app.line.text;
    EXPECT_EQ(app.screen.confirmation->question, "Sell 50 of 101 AAPL on DEMO-1001?");
    key('y');
    wait_until([&] { return !sim->requests("POST", "/api/orders/single").empty(); });
    const std::string body = sim->requests("POST", "/api/orders/single")[0].at("body").get<std::string>();
    EXPECT_THAT(body, HasSubstr(R"("quantity":-50,)"));

    app.screen.positions_table.selected = 1;
    app.screen.selected_position_key.reset();
    wait_until([&] { return app.screen.active_symbol == "TSLA" && app.state.quotes.contains("TSLA"); });
    key(term::KeyEvent::of('C', {.shift = true}));
    EXPECT_EQ(app.screen.mode, Mode::Normal);
    EXPECT_EQ(app.line.text, "0.5 TSLA is less than a whole share — nothing to send");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sim->requests("POST", "/api/orders/single").size(), 1u);
}

}  // namespace
}  // namespace kesmarin::tui
