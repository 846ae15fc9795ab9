// Stops, changes of working orders and brackets through the whole program, against both
// simulators: a stop rests until the quote reaches it, then fills; DXtrade's change is a replace
// (the cancel, its confirmation, then the new order; a fill meanwhile places nothing); TWS's is
// the same order id placed again, repeating what TWS holds of it; an IB bracket's entry resized
// takes its children along, and a take-profit fill takes its shares off the stop by the OCA.

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/app_on_dxtrade_sim.hpp"
#include "support/app_on_tws_sim.hpp"
#include "support/builders.hpp"
#include "trading/order_sending.hpp"

namespace kesmarin::tui {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

void select_order(App& app, const std::string& id) {
    app.screen.focus = Focus::Orders;
    app.screen.selected_order_key = id;
}

// ---- DXtrade ----

struct DxChange : kesmarin::testing::AppOnDxTradeSim {
    // Stops and market orders go without the outside-hours question.
    DxChange() { app.seams.clock = &kesmarin::testing::in_regular_session(); }
    // The demo, its quotes every 50 ms; AAPL's falling a cent each time when `falling`.
    static nlohmann::json scenario(bool falling = false) {
        nlohmann::json s = kesmarin::testing::demo_scenario();
        s["quoteIntervalMs"] = 50;
        s["quotes"]["MSFT"]["step"] = 0;
        if (falling) s["quotes"]["AAPL"]["step"] = -0.01;
        return s;
    }
    void wait_for_quote(const std::string& symbol) {
        app.feed.subscriptions.want("test", symbol, Feed::Quote, std::chrono::steady_clock::now());
        wait_until([&] { return app.state.quotes.contains(symbol); });
    }
    // `e` on working order 5001 (BUY 10 MSFT @ 405.00), its price typed over, Enter.
    void change_5001_to(const std::string& price) {
        wait_for_quote("MSFT");
        select_order(app, "5001");
        key('e');
        ASSERT_EQ(app.screen.mode, Mode::OrderEntry) << app.line.text;
        ASSERT_EQ(app.screen.order_entry.focused, OrderEntry::Field::Price);
        ASSERT_EQ(app.screen.order_entry.price, "405.00");
        app.screen.order_entry.price.clear();
        for (char c : price) key(c);
        key(term::KeyEvent::of(term::NamedKey::Enter));
    }
};

TEST_F(DxChange, ASellStopRestsUntilTheBidReachesItThenFills) {
    connect(scenario(true), 2, 2);
    wait_for_quote("AAPL");
    const double bid = *app.state.quotes.at("AAPL").bid;
    OrderRequest stop = kesmarin::testing::order_request("", "AAPL", Side::Sell, 10, OrderType::StopMarket, std::nullopt);
    // Twenty falling quotes (a second) away: time enough to see it rest, on a slow machine too.
    stop.stop_price = bid - 0.20;
    submit_order(app, stop);
    wait_until([&] { return app.line.text.find("accepted") != std::string::npos; });
    const std::string id = app.line.text.substr(app.line.text.find("order ") + 6, 4);
    ASSERT_EQ(sim->requests("POST", "/api/orders/single").size(), 1u);
    const std::string body = sim->requests("POST", "/api/orders/single")[0].at("body").get<std::string>();
    EXPECT_THAT(body, HasSubstr(R"("orderType":"STOP_MARKET","quantity":-10)"));
    EXPECT_THAT(body, HasSubstr(fmt::format(R"("stopPrice":{})", round_to_tick(bid - 0.20, 0.01))));
    // The answer to the request may come before the order's first update on the push channel.
    wait_until([&] { return app.state.session_orders.contains(id); });
    EXPECT_EQ(order_status(app.state.session_orders.find(id)->status), OrderStatus::Working) << "not triggered yet";
    wait_until([&] { return order_status(app.state.session_orders.find(id)->status) == OrderStatus::Filled; });
    EXPECT_LE(*app.state.session_orders.find(id)->averagePrice, bid - 0.20 + 1e-9);
    EXPECT_EQ(app.line.text, fmt::format("Order {} filled 10 @ {:.2f}", id, *app.state.session_orders.find(id)->averagePrice));
}

TEST_F(DxChange, AReplaceCancelsWaitsForTheConfirmationThenPlaces) {
    connect(scenario(), 2, 2);
    change_5001_to("406");
    EXPECT_EQ(app.screen.mode, Mode::Normal);
    key('x');  // the replace's cancel is on its way: no second one
    EXPECT_EQ(app.line.text, "Cancel of 5001 already sent — waiting for DXtrade");
    wait_until([&] { return app.line.text.find("replacing order 5001) → order") != std::string::npos; });
    const auto cancels = at("/api/orders/cancel");
    const auto places = at("/api/orders/single");
    ASSERT_EQ(cancels.size(), 1u);
    ASSERT_EQ(places.size(), 1u);
    EXPECT_LT(cancels[0], places[0]) << "the cancel first";
    EXPECT_THAT(sim->requests("POST", "/api/orders/single")[0].at("body").get<std::string>(),
                HasSubstr(R"("limitPrice":406.0,"orderSide":"BUY","orderType":"LIMIT","quantity":10)"));
    EXPECT_EQ(order_status(app.state.session_orders.find("5001")->status), OrderStatus::Cancelled);
    std::vector<std::string> lines;
    for (const auto& l : app.line.log.lines()) lines.push_back(l.text);
    EXPECT_THAT(lines, ::testing::Contains("Replacing order 5001 with BUY 10 MSFT @ 406.00: cancelling it first…"));
    EXPECT_THAT(lines, ::testing::Contains("Order 5001 cancelled — placing its replacement"));
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains("Order 5001 cancelled"))) << "its cancel is said once";
}

// Two quick nudges: the second comes while the first's cancel is under way and moves the
// replacement still to be placed; the selection then follows the replacement, so a third moves it.
TEST_F(DxChange, QuickNudgesMoveTheReplacementAndTheSelectionFollowsIt) {
    connect(scenario(), 2, 2);
    wait_for_quote("MSFT");
    select_order(app, "5001");
    (void)update(app);
    key('+');
    key('+');
    wait_until([&] { return app.line.text.find("replacing order 5001) → order") != std::string::npos; });
    const auto placed = sim->requests("POST", "/api/orders/single");
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_THAT(placed[0].at("body").get<std::string>(), HasSubstr(R"("limitPrice":405.02)"));
    const std::string replacement = app.line.text.substr(app.line.text.find("→ order ") + std::string("→ order ").size(), 4);
    wait_until([&] { return app.screen.selected_order_key == replacement; });
    key('+');
    wait_until([&] { return app.line.text.find(fmt::format("replacing order {}) → order", replacement)) != std::string::npos; });
    EXPECT_THAT(sim->requests("POST", "/api/orders/single").back().at("body").get<std::string>(),
                HasSubstr(R"("limitPrice":405.03)"));
}

// A fill that races the cancel: whole or in part, the old order did trade, and nothing is placed.
TEST_F(DxChange, AFillDuringTheReplacePlacesNothing) {
    const std::pair<const char*, const char*> cases[] = {
        {"all", "Replace of order 5001 stopped: it filled (filled 10 @ 405.00) before its cancel — nothing placed"},
        {"part", "Replace of order 5001 stopped: 5 of it filled before its cancel — nothing placed"},
    };
    for (const auto& [fault, line] : cases) {
        SCOPED_TRACE(fault);
        nlohmann::json s = scenario();
        s["faults"]["fillOnCancel"] = fault;
        connect(s, 2, 2);
        change_5001_to("406");
        wait_until([&, line = line] { return app.line.text == line; });
        std::this_thread::sleep_for(200ms);
        (void)update(app);
        EXPECT_TRUE(sim->requests("POST", "/api/orders/single").empty()) << "never both orders";
        do_disconnect(app);
        sim.reset();
        std::filesystem::remove(dir / "sim-requests.jsonl");
    }
}

// ---- Interactive Brokers ----

struct IbChange : kesmarin::testing::AppOnTwsSim {
    IbChange() { app.seams.clock = &kesmarin::testing::in_regular_session(); }
    // The demo with quotes every 50 ms, AAPL moving by `step` each time; `more` adds to it.
    void connect(double step, const std::function<void(nlohmann::json&)>& more = {}) {
        nlohmann::json s = kesmarin::testing::tws_demo_scenario();
        s["tickIntervalMs"] = 50;
        s["contracts"][0]["step"] = step;
        for (auto& c : s["contracts"]) c["liquidHours"] = "20261215:0930-20261215:1600";  // the clock's day
        if (more) more(s);
        AppOnTwsSim::connect(s, 44);
        app.feed.subscriptions.want("test", "AAPL", Feed::Quote, std::chrono::steady_clock::now());
        wait_until([&] { return app.state.quotes.contains("AAPL") && app.state.quotes.at("AAPL").bid; });
    }
    // The line that said what became of the order sent ("… → order N accepted"), and N.
    std::string sent_line() {
        std::string found;
        wait_until([&] {
            for (const auto& l : app.line.log.lines()) {
                if (l.text.find("→ order ") != std::string::npos) found = l.text;
            }
            return !found.empty();
        });
        return found;
    }
    std::string accepted_id() {
        const std::string line = sent_line();
        const auto at = line.find("→ order ") + std::string("→ order ").size();
        return line.substr(at, line.find(' ', at) - at);
    }
    OrderStatus status_of(const std::string& id) {
        const auto o = app.state.session_orders.find(id);
        return o ? order_status(o->status) : OrderStatus::Other;
    }
    double quantity_of(const std::string& id) {
        const auto o = app.state.session_orders.find(id);
        return o ? o->quantity.value_or(0.0) : 0.0;
    }
    // The orders placed (and placed again) so far, once there are `count` of them (nulls short of it).
    std::vector<nlohmann::json> placed(std::size_t count) {
        std::vector<nlohmann::json> found;
        wait_until([&] { return (found = sim->placed_orders()).size() >= count; });
        found.resize(std::max(found.size(), count));
        return found;
    }
    // Selects order `id` once the table shows it.
    void select(const std::string& id) {
        wait_until([&] { return app.state.session_orders.find(id).has_value(); });
        select_order(app, id);
    }
    // `e` on working order `id`, its quantity typed over when `quantity` is not empty, Enter.
    void change(const std::string& id, const std::string& quantity = "") {
        select(id);
        key('e');
        ASSERT_EQ(app.screen.mode, Mode::OrderEntry) << app.line.text;
        if (!quantity.empty()) {
            app.screen.order_entry.quantity.clear();
            app.screen.order_entry.focused = OrderEntry::Field::Quantity;
            for (char c : quantity) key(c);
        }
        key(term::KeyEvent::of(term::NamedKey::Enter));
    }
    // A market buy of 10 AAPL with a stop loss 0.50 under and a take profit 0.05 over (or an
    // entry limited at `limit`); returns the entry's id.
    std::string place_bracket(const std::string& quantity = "10", const std::string& limit = "") {
        key('b');
        EXPECT_EQ(app.screen.mode, Mode::OrderEntry);
        OrderEntry& oe = app.screen.order_entry;
        oe.symbol = "AAPL";
        oe.quantity = quantity;
        oe.order_type = limit.empty() ? OrderType::Market : OrderType::Limit;
        oe.price = limit;
        oe.stop_loss = "-0.50";
        oe.take_profit = "+0.05";
        key(term::KeyEvent::of(term::NamedKey::Enter));
        const std::string id = accepted_id();
        key(term::KeyEvent::of(term::NamedKey::Esc));
        return id;
    }
};

// A bracket an earlier session left: entry 903 (BUY 5 AAPL @ 180.00, resting) and its children,
// a take profit 904 and a stop loss 905 of one OCA group; and 901 (SELL 50 AAPL @ 195.00) allowed
// outside regular hours.
void add_earlier_bracket(nlohmann::json& s) {
    s["openOrders"][0].update({{"outsideRth", true}, {"limitPrice", 195}});
    const nlohmann::json entry = {{"orderId", 903}, {"account", "DU1234567"}, {"symbol", "AAPL"}, {"action", "BUY"},
                                  {"quantity", 5}, {"orderType", "LMT"}, {"limitPrice", 180}, {"tif", "DAY"},
                                  {"status", "Submitted"}, {"filled", 0}, {"remaining", 5}, {"avgFillPrice", 0},
                                  {"clientId", 44}, {"orderRef", "kt-earlier-1"}};
    nlohmann::json take_profit = entry;
    take_profit.update({{"orderId", 904}, {"action", "SELL"}, {"limitPrice", 200}, {"status", "PreSubmitted"},
                        {"parentId", 903}, {"ocaGroup", "bracket 903 kt-earlier-1"}, {"ocaType", 2},
                        {"orderRef", "kt-earlier-1-tp"}});
    nlohmann::json stop_loss = take_profit;
    stop_loss.update({{"orderId", 905}, {"orderType", "STP"}, {"auxPrice", 170}, {"orderRef", "kt-earlier-1-sl"}});
    stop_loss.erase("limitPrice");
    for (const auto& o : {entry, take_profit, stop_loss}) s["openOrders"].push_back(o);
}

// TWS reads a change's quantity as the order's new total: order 902 (BUY 20 MSFT, 5 filled)
// keeps its total when nudged, and a quantity typed in the dialog is what stays open on top of
// the 5 filled.
TEST_F(IbChange, AChangeOfAPartlyFilledOrderSendsItsTotalWithTheFills) {
    connect(0);
    app.feed.subscriptions.want("test", "MSFT", Feed::Quote, std::chrono::steady_clock::now());
    wait_until([&] { return app.state.quotes.contains("MSFT") && app.state.quotes.at("MSFT").bid; });
    select("902");
    key('+');
    EXPECT_EQ(placed(1).back().at("quantity"), "20") << "the nudge keeps BUY 20, 5 of them filled";
    wait_until([&] { return app.line.text == "Order 902 changed: BUY 15 MSFT @ 300.01"; });
    wait_until([&] { return app.state.session_orders.find("902")->limitPrice == 300.01; });
    change("902", "10");
    EXPECT_EQ(placed(2).back().at("quantity"), "15") << "10 more on top of the 5 filled";
    wait_until([&] { return app.state.session_orders.find("902")->remainingQuantity == 10.0; });
    EXPECT_EQ(quantity_of("902"), 15);
}

// A fill while the change dialog is open: the quantity it showed (10 open, none filled) is kept
// as the order's total, not sent as 10 more on top of the fill.
TEST_F(IbChange, AFillWhileTheDialogIsOpenLeavesTheTotalItShowed) {
    connect(0.01, [](nlohmann::json& s) { s["faults"]["restingFillShares"] = 4; });
    const double bid = *app.state.quotes.at("AAPL").bid;
    submit_order(app, kesmarin::testing::order_request("", "AAPL", Side::Sell, 10, OrderType::Limit,
                                                       round_to_tick(bid + 0.10, 0.01)));
    const std::string id = accepted_id();
    wait_until([&] { return status_of(id) == OrderStatus::Working; });
    select(id);
    key('e');
    ASSERT_EQ(app.screen.order_entry.quantity, "10");
    wait_until([&] { return app.state.session_orders.find(id)->filledQuantity == 4.0; });
    key(term::KeyEvent::of(term::NamedKey::Enter));
    EXPECT_EQ(placed(2).back().at("quantity"), "10");
}

// A change sends again what TWS holds of the order besides what changed: outside regular hours
// (901), and a bracket child's parent and OCA group (904, placed by an earlier session).
TEST_F(IbChange, AChangeKeepsOutsideHoursAndABracketChildsFamily) {
    connect(0, add_earlier_bracket);
    wait_until([&] { return app.state.session_orders.find("904").has_value(); });
    EXPECT_TRUE(app.state.session_orders.find("901")->outsideRegularHours);
    select("901");
    key('-');
    EXPECT_EQ(placed(1).back().at("outsideRth"), true) << "a nudge";
    wait_until([&] { return app.state.session_orders.find("901")->limitPrice == 194.99; });
    select_order(app, "901");
    key('e');
    EXPECT_TRUE(app.screen.order_entry.outside_rth) << "the dialog shows the order's own choice";
    key(term::KeyEvent::of(term::NamedKey::Enter));
    EXPECT_EQ(placed(2).back().at("outsideRth"), true) << "the dialog";
    select_order(app, "904");
    key('+');
    const auto child = placed(3).back();
    EXPECT_EQ(child.at("orderId"), 904);
    EXPECT_EQ(child.at("limitPrice"), "200.01");
    EXPECT_EQ(child.at("parentId"), 903);
    EXPECT_EQ(child.at("ocaGroup"), "bracket 903 kt-earlier-1");
    EXPECT_EQ(child.at("ocaType"), 2);
    EXPECT_EQ(child.at("outsideRth"), false);
}

// A bracket's entry made 5 → 8 takes its stop loss and take profit to 8 in the same step: once
// it fills, all 8 shares are covered. The same for a bracket an earlier session left.
TEST_F(IbChange, ABracketEntrysNewQuantityResizesItsChildren) {
    connect(0, add_earlier_bracket);
    const std::string entry = place_bracket("5", "185.00");
    auto sent = placed(3);
    const std::string take_profit = sent[1].at("orderId").dump();
    const std::string stop_loss = sent[2].at("orderId").dump();
    wait_until([&] { return status_of(stop_loss) == OrderStatus::Pending && status_of(entry) == OrderStatus::Working; });
    change(entry, "8");
    sent = placed(6);
    for (std::size_t i : {3u, 4u, 5u}) EXPECT_EQ(sent[i].at("quantity"), "8") << sent[i].dump();
    EXPECT_EQ(sent[3].at("orderId").dump(), entry) << "the entry first";
    EXPECT_EQ(sent[4].at("parentId").dump(), entry);
    EXPECT_EQ(sent[5].at("auxPrice"), sent[2].at("auxPrice")) << "the stop stays where it was";
    wait_until([&] { return quantity_of(take_profit) == 8 && quantity_of(stop_loss) == 8; });
    EXPECT_EQ(app.line.text,
              fmt::format("Order {} changed: BUY 8 AAPL @ 185.00 (TP {}, SL {} now 8)", entry, take_profit, stop_loss));
    change("903", "7");
    wait_until([&] { return quantity_of("904") == 7 && quantity_of("905") == 7; });
    EXPECT_EQ(sim->placed_orders().size(), 9u);
}

// The take profit fills 4 of 10 and the market goes no further: the stop loss covers the 6 left
// (TWS takes the fill off it), where cancelling the whole of it would leave them unprotected.
TEST_F(IbChange, APartialFillOfTheTakeProfitLeavesTheStopForTheRest) {
    connect(0.01, [](nlohmann::json& s) { s["faults"]["restingFillShares"] = 4; });
    const std::string entry = place_bracket();
    const auto sent = placed(3);
    EXPECT_EQ(sent[1].at("ocaType"), 2);
    const std::string take_profit = sent[1].at("orderId").dump();
    const std::string stop_loss = sent[2].at("orderId").dump();
    wait_until([&] {
        const auto tp = app.state.session_orders.find(take_profit);
        return tp && tp->filledQuantity == 4.0;
    });
    wait_until([&] { return quantity_of(stop_loss) == 6; });
    EXPECT_EQ(status_of(stop_loss), OrderStatus::Working);
    EXPECT_EQ(status_of(take_profit), OrderStatus::Working);
    EXPECT_EQ(status_of(entry), OrderStatus::Filled);
}

TEST_F(IbChange, ANudgeIsTheSameOrderIdPlacedAgainAtTheNextTick) {
    connect(0);
    submit_order(app, kesmarin::testing::order_request("", "AAPL", Side::Buy, 10, OrderType::Limit, 185.0));
    const std::string id = accepted_id();
    wait_until([&] { return status_of(id) == OrderStatus::Working; });
    select_order(app, id);
    key('+');
    wait_until([&] { return app.line.text == fmt::format("Order {} changed: BUY 10 AAPL @ 185.01", id); });
    const auto placed = sim->placed_orders();
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[1].at("orderId"), placed[0].at("orderId"));
    EXPECT_EQ(placed[1].at("limitPrice"), "185.01");
    EXPECT_EQ(placed[1].at("orderRef"), placed[0].at("orderRef")) << "the change keeps the order's reference";
    wait_until([&] { return app.state.session_orders.find(id)->limitPrice == 185.01; });
    key('-');
    key('-');  // moves on from the change in flight, not from the price shown
    wait_until([&] { return app.state.session_orders.find(id)->limitPrice == 184.99; });
    EXPECT_EQ(sim->placed_orders().size(), 4u);
}

TEST_F(IbChange, AStopRestsUntilTheQuoteReachesItThenFills) {
    connect(-0.01);
    const double bid = *app.state.quotes.at("AAPL").bid;
    OrderRequest stop = kesmarin::testing::order_request("", "AAPL", Side::Sell, 10, OrderType::StopMarket, std::nullopt);
    stop.stop_price = bid - 0.05;
    submit_order(app, stop);
    const std::string id = accepted_id();
    EXPECT_EQ(sim->placed_orders().at(0).at("orderType"), "STP");
    EXPECT_EQ(sim->placed_orders().at(0).at("auxPrice"), fmt::format("{}", round_to_tick(bid - 0.05, 0.01)));
    wait_until([&] { return status_of(id) == OrderStatus::Filled; });
    EXPECT_LE(*app.state.session_orders.find(id)->averagePrice, bid - 0.05 + 1e-9);
}

// Buy 10 at market with a stop loss 0.50 under and a take profit 0.05 over; the price rises: the
// take profit fills, and TWS cancels the stop loss of the same OCA group.
TEST_F(IbChange, ABracketsTakeProfitFillsAndItsStopIsCancelledByTheOca) {
    connect(0.01);
    key('b');
    ASSERT_EQ(app.screen.mode, Mode::OrderEntry);
    OrderEntry& oe = app.screen.order_entry;
    oe.symbol = "AAPL";
    oe.quantity = "10";
    oe.order_type = OrderType::Market;
    oe.stop_loss = "-0.50";
    oe.take_profit = "+0.05";
    key(term::KeyEvent::of(term::NamedKey::Enter));
    const std::string parent = accepted_id();
    EXPECT_THAT(sent_line(), HasSubstr("BUY 10 AAPL at market with SL "));
    const auto placed = sim->placed_orders();
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0].at("transmit"), false);
    EXPECT_EQ(placed[1].at("orderType"), "LMT");
    EXPECT_EQ(placed[1].at("transmit"), false);
    EXPECT_EQ(placed[2].at("orderType"), "STP");
    EXPECT_EQ(placed[2].at("transmit"), true) << "the last child transmits the family";
    for (int child : {1, 2}) {
        EXPECT_EQ(placed[child].at("parentId").dump(), parent);
        EXPECT_EQ(placed[child].at("action"), "SELL");
        EXPECT_EQ(placed[child].at("ocaGroup"), placed[1].at("ocaGroup"));
    }
    const std::string take_profit = placed[1].at("orderId").dump();
    const std::string stop_loss = placed[2].at("orderId").dump();
    wait_until([&] { return status_of(take_profit) == OrderStatus::Filled; });
    wait_until([&] { return status_of(stop_loss) == OrderStatus::Cancelled; });
    EXPECT_EQ(status_of(parent), OrderStatus::Filled);
}

TEST_F(IbChange, ABracketOnTheWrongSideIsRefusedInTheDialog) {
    connect(0);
    key('b');
    OrderEntry& oe = app.screen.order_entry;
    oe.symbol = "AAPL";
    oe.quantity = "10";
    oe.price = "190.00";
    oe.stop_loss = "190.50";
    oe.take_profit = "+1";
    key(term::KeyEvent::of(term::NamedKey::Enter));
    EXPECT_EQ(app.screen.order_entry.message, "Refused: a buy's stop loss 190.50 must be below its entry 190.00");
    EXPECT_TRUE(sim->placed_orders().empty());
}

}  // namespace
}  // namespace kesmarin::tui
