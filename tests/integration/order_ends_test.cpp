// Every end of an order this session knows is said once, against both simulators: a bracket's
// stop loss and take profit and the OCA cancel of the other, a close, a fill while the link was
// down (after the reconnect, once), a fill on an account left by a switch, and a cancel after a
// partial fill, which names what filled first.

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kesmarin/journal/sqlite.hpp"
#include "support/app_on_dxtrade_sim.hpp"
#include "support/app_on_tws_sim.hpp"
#include "support/builders.hpp"
#include "trading/order_sending.hpp"

namespace kesmarin::tui {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The lines of the message log that begin "Order `id` ", oldest first (from line `from` on).
std::vector<std::string> lines_of(const App& app, const std::string& id, std::size_t from = 0) {
    std::vector<std::string> out;
    const auto& lines = app.line.log.lines();
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].text.starts_with("Order " + id + " ")) out.push_back(lines[i].text);
    }
    return out;
}

std::int64_t journal_rows(const std::filesystem::path& db, const std::string& where) {
    auto journal = journal::sqlite::open(db.string(), SQLITE_OPEN_READONLY);
    if (!journal) return -1;
    auto count = journal::sqlite::prepare(journal->get(), "SELECT count(*) FROM orders WHERE " + where);
    if (!count || sqlite3_step(count->get()) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(count->get(), 0);
}

struct IbEnds : kesmarin::testing::AppOnTwsSim {
    IbEnds() { app.seams.clock = &kesmarin::testing::in_regular_session(); }
    // The demo with quotes every 50 ms, AAPL moving by `step` each time; `more` adds to it.
    void connect(double step, const std::function<void(nlohmann::json&)>& more = {}) {
        scenario = kesmarin::testing::tws_demo_scenario();
        scenario["tickIntervalMs"] = 50;
        scenario["contracts"][0]["step"] = step;
        for (auto& c : scenario["contracts"]) c["liquidHours"] = "20261215:0930-20261215:1600";  // the clock's day
        if (more) more(scenario);
        AppOnTwsSim::connect(scenario, 45);
        app.feed.subscriptions.want("test", "AAPL", Feed::Quote, std::chrono::steady_clock::now());
        wait_until([&] { return app.state.quotes.contains("AAPL") && app.state.quotes.at("AAPL").bid; });
    }
    // The id of the order the last "… → order N …" line named.
    std::string accepted_id() {
        std::string found;
        wait_until([&] {
            for (const auto& l : app.line.log.lines()) {
                if (const auto at = l.text.find("→ order "); at != std::string::npos) found = l.text.substr(at + 10);
            }
            return !found.empty();
        });
        return found.substr(0, found.find(' '));
    }
    OrderStatus status_of(const std::string& id) {
        const auto o = app.state.session_orders.find(id);
        return o ? order_status(o->status) : OrderStatus::Other;
    }
    double average_of(const std::string& id) { return app.state.session_orders.find(id)->averagePrice.value_or(0.0); }
    nlohmann::json scenario;
};

// A market buy of 10 AAPL with a stop loss 0.50 under and a take profit 0.05 over. The price
// rises: the take profit fills and TWS cancels the stop; or it falls: the stop loss fills (a
// stop-out) and the take profit is cancelled. Each end is one line naming its role, in the order
// it happened, and each fill one bell.
TEST_F(IbEnds, ABracketsChildrenAreSaidWithTheirRole) {
    for (const double step : {0.01, -0.02}) {
        SCOPED_TRACE(step);
        const std::size_t from = app.line.log.lines().size();
        app.bells.rung.clear();
        connect(step);
        key('b');
        ASSERT_EQ(app.screen.mode, Mode::OrderEntry);
        OrderEntry& oe = app.screen.order_entry;
        oe.symbol = "AAPL";
        oe.quantity = "10";
        oe.order_type = OrderType::Market;
        oe.stop_loss = "-0.50";
        oe.take_profit = "+0.05";
        key(term::KeyEvent::of(term::NamedKey::Enter));
        const std::string entry = accepted_id();
        key(term::KeyEvent::of(term::NamedKey::Esc));
        const std::string take_profit = std::to_string(std::stoi(entry) + 1);
        const std::string stop_loss = std::to_string(std::stoi(entry) + 2);
        const bool up = step > 0;
        const std::string& filled = up ? take_profit : stop_loss;
        const std::string& cancelled = up ? stop_loss : take_profit;
        wait_until([&] { return status_of(filled) == OrderStatus::Filled && status_of(cancelled) == OrderStatus::Cancelled; });
        for (int i = 0; i < 20; ++i) {
            (void)update(app);
            std::this_thread::sleep_for(5ms);
        }
        const std::string role = up ? "take profit" : "stop loss";
        const std::string other = up ? "stop loss" : "take profit";
        EXPECT_EQ(lines_of(app, filled, from), std::vector<std::string>{fmt::format("Order {} filled 10 @ {:.2f} — {} of {}", filled,
                                                                               average_of(filled), role, entry)});
        EXPECT_EQ(lines_of(app, cancelled, from), std::vector<std::string>{fmt::format("Order {} cancelled — {} of {}", cancelled, other, entry)});
        const auto& log = app.line.log.lines();
        const auto at = [&](const std::string& id) {
            return std::find_if(log.begin() + static_cast<std::ptrdiff_t>(from), log.end(),
                                [&](const auto& l) { return l.text.starts_with("Order " + id + " "); }) - log.begin();
        };
        EXPECT_LT(at(filled), at(cancelled)) << "the fill, then the cancel it caused";
        EXPECT_TRUE(app.bells.rung.contains(filled));
        EXPECT_TRUE(app.bells.rung.contains(entry));
        EXPECT_FALSE(app.bells.rung.contains(cancelled));
        do_disconnect(app);
        sim.reset();
    }
}

// x on the AAPL long (its resting sell 901 cancelled first): the cancel and the close's fill are
// each said, the close's as such.
TEST_F(IbEnds, ACloseIsSaidWhenItFills) {
    connect(0);
    app.screen.focus = Focus::Positions;
    app.screen.positions_table.selected = 0;
    (void)update(app);
    ASSERT_EQ(position_symbol(app.state.positions.at(0)), "AAPL");
    key('x');
    ASSERT_EQ(app.screen.mode, Mode::Confirm) << app.line.text;
    key('y');
    std::string close;
    wait_until([&] {
        for (const auto& l : app.line.log.lines()) {
            if (!l.text.starts_with("Close of AAPL accepted")) continue;
            const auto at = l.text.find(" order ") + 7;
            close = l.text.substr(at, l.text.find(' ', at) - at);
        }
        return !close.empty() && status_of(close) == OrderStatus::Filled;
    });
    for (int i = 0; i < 20; ++i) {
        (void)update(app);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(lines_of(app, "901"), std::vector<std::string>{"Order 901 cancelled"}) << said(30);
    EXPECT_EQ(lines_of(app, close),
              std::vector<std::string>{fmt::format("Order {} filled 100 @ {:.2f} — close of AAPL", close, average_of(close))})
        << said(30);
    EXPECT_TRUE(app.bells.rung.contains(close));
}

// A resting sell fills 4 of 10 (the quote crosses it once), then x cancels the rest: the partial
// fill is said, and the cancel says what had filled.
TEST_F(IbEnds, ACancelNamesWhatFilledFirst) {
    connect(0.01, [](nlohmann::json& s) { s["faults"]["restingFillShares"] = 4; });
    const double bid = *app.state.quotes.at("AAPL").bid;
    submit_order(app, kesmarin::testing::order_request("", "AAPL", Side::Sell, 10, OrderType::Limit,
                                                       round_to_tick(bid + 0.10, 0.01)));
    const std::string id = accepted_id();
    wait_until([&] { return app.state.session_orders.find(id)->filledQuantity == 4.0; });
    const double price = average_of(id);
    app.screen.focus = Focus::Orders;
    app.screen.selected_order_key = id;
    key('x');
    if (app.screen.mode == Mode::Confirm) key('y');
    wait_until([&] { return status_of(id) == OrderStatus::Cancelled; });
    (void)update(app);
    EXPECT_EQ(lines_of(app, id), (std::vector<std::string>{fmt::format("Order {} filled 4 of 10 @ {:.2f}", id, price),
                                                           fmt::format("Order {} cancelled — 4 of 10 filled @ {:.2f}", id, price)}));
}

// TWS filled the AAPL sell 901 while the link was down: after the reconnect it is said, with its
// bell, once; a second reconnect that lists it again says nothing more.
TEST_F(IbEnds, AFillWhileTheLinkWasDownIsSaidOnceAfterTheReconnect) {
    app.seams.reconnect_timings = {50ms, 50ms, 0.0};
    connect(0);
    wait_until([&] { return status_of("901") == OrderStatus::Working; });
    sim->stop();
    wait_until([&] { return app.connection.lost() != nullptr; });
    auto& orders = scenario["openOrders"];
    for (auto it = orders.begin(); it != orders.end(); ++it) {
        if ((*it)["orderId"] != 901) continue;
        nlohmann::json filled = *it;
        filled.update({{"status", "Filled"}, {"filled", filled["quantity"]}, {"remaining", 0}, {"avgFillPrice", 195.5}});
        scenario["completedOrders"].push_back(filled);
        orders.erase(it);
        break;
    }
    sim->restart(scenario);
    wait_until([&] { return !app.connection.lost() && app.connection.handle() && status_of("901") == OrderStatus::Filled; });
    EXPECT_THAT(lines_of(app, "901"), ::testing::ElementsAre(StartsWith("Order 901 filled 50")));
    EXPECT_TRUE(app.bells.rung.contains("901"));
    const auto bells = app.bells.owed;
    sim->stop();
    wait_until([&] { return app.connection.lost() != nullptr; });
    sim->restart(scenario);
    wait_until([&] { return !app.connection.lost() && app.connection.handle(); });
    for (int i = 0; i < 40; ++i) {
        (void)update(app);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(lines_of(app, "901").size(), 1u) << said();
    EXPECT_EQ(app.bells.owed, bells);
}

// An order sent on the paper account, then a switch to the other: its fill there is still said,
// naming the account, and journaled, without switching back.
TEST_F(IbEnds, AFillOnTheAccountLeftIsSaid) {
    app.config.account.allow_live = true;
    connect(0.01);
    const double bid = *app.state.quotes.at("AAPL").bid;
    submit_order(app, kesmarin::testing::order_request("", "AAPL", Side::Sell, 10, OrderType::Limit,
                                                       round_to_tick(bid + 0.15, 0.01)));
    const std::string id = accepted_id();
    wait_until([&] { return status_of(id) == OrderStatus::Working; });
    key('a');
    ASSERT_EQ(app.screen.mode, Mode::AccountPicker);
    app.screen.account_picker_index = 1;  // U7654321
    key(term::KeyEvent::of(term::NamedKey::Enter));
    if (app.screen.mode == Mode::Confirm) key('y');
    wait_until([&] { return app.state.current_account_id() == "U7654321"; });
    wait_until([&] { return !lines_of(app, id).empty(); });
    EXPECT_THAT(lines_of(app, id),
                ::testing::ElementsAre(::testing::MatchesRegex("Order " + id + " filled 10 @ [0-9.]+ \\(on DU1234567\\)")))
        << said(20);
    EXPECT_TRUE(app.bells.rung.contains(id));
    EXPECT_EQ(finish_journal(app, 10s), std::nullopt);
    EXPECT_EQ(journal_rows(app.seams.journal_path,
                           fmt::format("order_chain_id = '{}' AND account_id = 'DU1234567' AND status = 'FILLED'", id)),
              1);
}

// ---- DXtrade ----

struct DxEnds : kesmarin::testing::AppOnDxTradeSim {
    // x on the first position, answered yes: the position's symbol.
    std::string close_first_position() {
        app.screen.focus = Focus::Positions;
        app.screen.positions_table.selected = 0;
        (void)update(app);
        const std::string symbol = position_symbol(app.state.positions.at(0));
        key('x');
        EXPECT_EQ(app.screen.mode, Mode::Confirm) << app.line.text;
        key('y');
        return symbol;
    }
    // The line that says the close of `symbol` filled, once it is said.
    std::string close_fill_said(const std::string& symbol) {
        std::string found;
        wait_until([&] {
            for (const auto& l : app.line.log.lines()) {
                if (l.text.ends_with("— close of " + symbol) && l.text.find(" filled ") != std::string::npos) found = l.text;
            }
            return !found.empty();
        });
        return found;
    }
};

// x on AAPL: the close fills at once, before the server's answer names it; its fill is said as a
// close's all the same, known by the close's reference.
TEST_F(DxEnds, ACloseIsSaidWhenItFills) {
    connect(kesmarin::testing::demo_scenario(), 2, 2);
    const std::string symbol = close_first_position();
    EXPECT_THAT(close_fill_said(symbol), ::testing::MatchesRegex("Order [0-9]+ filled [0-9]+ @ [0-9.]+ — close of " + symbol));
}

// x on AAPL, and the server drops the connection before its answer: the close's outcome is unknown,
// yet its order, listed filled, carries the close's reference and is said as the close's fill.
TEST_F(DxEnds, ACloseWhoseAnswerWasLostIsSaidWhenItFills) {
    nlohmann::json s = kesmarin::testing::demo_scenario();
    s["faults"]["closeHangUp"] = true;
    connect(s, 2, 2);
    const std::string symbol = close_first_position();
    EXPECT_THAT(close_fill_said(symbol), ::testing::MatchesRegex("Order [0-9]+ filled [0-9]+ @ [0-9.]+ — close of " + symbol));
    EXPECT_THAT(said(10), HasSubstr("Close of " + symbol + ": outcome unknown — watch the position"));
}

// An AAPL sell on DEMO-1001, then a switch to DEMO-1002, and the quote rises through it. DXtrade
// pushes nothing of an account but the one the session is on: its fill is said (once) as the
// switch back brings the account's orders, against what they were when it was left.
TEST_F(DxEnds, AFillOnTheAccountLeftIsSaidOnTheWayBack) {
    nlohmann::json s = kesmarin::testing::demo_scenario();
    s["quoteIntervalMs"] = 50;
    s["quotes"]["AAPL"]["step"] = 0.02;
    connect(s, 2, 2);
    app.feed.subscriptions.want("test", "AAPL", Feed::Quote, std::chrono::steady_clock::now());
    wait_until([&] { return app.state.quotes.contains("AAPL") && app.state.quotes.at("AAPL").bid; });
    const double bid = *app.state.quotes.at("AAPL").bid;
    submit_order(app, kesmarin::testing::order_request("", "AAPL", Side::Sell, 10, OrderType::Limit,
                                                       round_to_tick(bid + 0.40, 0.01)));
    std::string id;
    wait_until([&] {
        for (const auto& l : app.line.log.lines()) {
            if (const auto at = l.text.find("→ order "); at != std::string::npos) id = l.text.substr(at + 10);
        }
        return !id.empty();
    });
    id = id.substr(0, id.find(' '));
    auto pick = [&](std::size_t index, const std::string& shown) {
        key('a');
        ASSERT_EQ(app.screen.mode, Mode::AccountPicker);
        app.screen.account_picker_index = index;
        key(term::KeyEvent::of(term::NamedKey::Enter));
        wait_until([&] { return app.line.text == "Switched to " + shown; });
    };
    pick(1, "DEMO-1002");
    std::this_thread::sleep_for(1500ms);  // the quote passes the sell's limit
    for (int i = 0; i < 20; ++i) {
        (void)update(app);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(lines_of(app, id).empty()) << "the server said nothing of DEMO-1001 meanwhile";
    pick(0, "DEMO-1001");
    wait_until([&] { return !lines_of(app, id).empty(); });
    for (int i = 0; i < 40; ++i) {
        (void)update(app);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_THAT(lines_of(app, id), ::testing::ElementsAre(StartsWith("Order " + id + " filled 10 @ "))) << said(20);
    EXPECT_TRUE(app.bells.rung.contains(id));
}

}  // namespace
}  // namespace kesmarin::tui
