#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input/hotkeys.hpp"
#include "input/keymap.hpp"
#include "app/main_loop.hpp"
#include "input/commands.hpp"
#include "session/lifecycle.hpp"
#include "trading/order_change.hpp"
#include "popups/confirmation.hpp"
#include "popups/order_entry_dialog.hpp"
#include "screen/render.hpp"
#include "support/builders.hpp"
#include "support/temp_dir.hpp"
#include "support/lanes.hpp"
#include "support/scripted_broker.hpp"
#include "trading/fresh_quotes.hpp"

namespace kesmarin::tui {
namespace {

using kesmarin::testing::position;
using kesmarin::testing::ScriptedHandle;
using term::KeyCode;
using term::KeyEvent;
using term::NamedKey;

struct KeyHandling : ::testing::Test {
    App app{Config{}};
    std::shared_ptr<ScriptedHandle> broker = std::make_shared<ScriptedHandle>();

    void SetUp() override {
        // In the regular session: market orders and stops go without the outside-hours question.
        app.seams.clock = &kesmarin::testing::in_regular_session();
        kesmarin::testing::attach_lanes(app, broker);
        app.state.current_account = kesmarin::testing::account("A1", true);
        app.state.positions = {position("AAPL").quantity(5).uid("u1"), position("TSLA").quantity(-10), position("ONE").quantity(1)};
        app.state.quotes["AAPL"] = {189.5, 189.6, 190.0, std::nullopt, std::nullopt, "AAPL"};
        app.state.quotes["TSLA"] = {400.0, 400.2, std::nullopt, std::nullopt, std::nullopt, "TSLA"};
        app.state.quotes["ONE"] = {std::nullopt, std::nullopt, 7.0, std::nullopt, std::nullopt, "ONE"};
        // The scripted broker takes orders but never lists them: a close would wait for them.
        app.trading.safety.listing_wait = std::chrono::milliseconds(0);
    }
    // Each key, then every broker call it made, to its outcome.
    void press(KeyEvent k) {
        normal_key(app, build_session_view(app), k);
        kesmarin::testing::finish_calls(app);
    }
    void answer(KeyEvent k) {
        confirmation_key(app, k);
        kesmarin::testing::finish_calls(app);
    }
    void dialog(KeyEvent k) {
        order_entry_key(app, k);
        kesmarin::testing::finish_calls(app);
    }
};

// With nothing selected, moving counts from the first of the three rows: Down gives row 1, and Up
// wraps round to row 2. The selection is reset in between so that both start from the same place.
TEST_F(KeyHandling, MovingWrapsAndCommandLettersIgnoreModifiers) {
    press(KeyEvent::of(NamedKey::Down));
    EXPECT_EQ(app.screen.positions_table.selected, 1u);
    app.screen.positions_table.selected.reset();
    press(KeyEvent::of(NamedKey::Up));
    EXPECT_EQ(app.screen.positions_table.selected, 2u);

    App idle{Config{}};
    // The connector fails at once, so nothing this unconnected app does can open a real session.
    idle.seams.connector = [](Config, ConnectProgress) -> Result<BrokerSession> { return fail(Error::http("x")); };
    EXPECT_FALSE(normal_key(idle, build_session_view(idle), KeyEvent::of('B', {.shift = true})));
    EXPECT_EQ(idle.screen.mode, Mode::Normal) << "B goes to the hotkeys, not the order dialog";
}

// A Control or Alt chord never runs the plain letter's command; Ctrl+C quits and Ctrl+Z asks for
// a suspend, in every mode.
TEST_F(KeyHandling, ChordsAreNotPlainCommands) {
    app.screen.positions_table.selected = 0;
    struct Case {
        KeyEvent key;
        bool quits, suspends, closes, disconnects, opens_dialog;
    };
    // Plain d comes last because it ends the session; the dialog checks after the loop connect
    // again before they go on.
    const Case cases[] = {
        {KeyEvent::of('x'), false, false, true, false, false},  // asks to close
        {KeyEvent::of('x', {.ctrl = true}), false, false, false, false, false},
        {KeyEvent::of('x', {.alt = true}), false, false, false, false, false},
        {KeyEvent::of('d', {.ctrl = true}), false, false, false, false, false},
        {KeyEvent::of('b', {.alt = true}), false, false, false, false, false},
        {KeyEvent::of('q', {.alt = true}), false, false, false, false, false},
        {KeyEvent::of('c', {.ctrl = true}), true, false, false, false, false},
        {KeyEvent::of('z', {.ctrl = true}), false, true, false, false, false},
        {KeyEvent::of('b'), false, false, false, false, true},
        {KeyEvent::of('d'), false, false, false, true, false},
    };
    for (const Case& c : cases) {
        // Restores account, positions and quotes after the previous case. SetUp does not touch the
        // screen, the suspend flag or the broker's records, so those are put back by hand on the
        // lines that follow.
        SetUp();
        app.screen.positions_table.selected = 0;
        app.screen.mode = Mode::Normal;
        app.suspend_requested = false;
        broker->closed.clear();
        broker->disconnected = false;
        SCOPED_TRACE(::testing::Message() << term::to_utf8(*c.key.code.ch) << " ctrl=" << c.key.mods.ctrl
                                          << " alt=" << c.key.mods.alt);
        // The result of handle_key is whether the program should quit. A suspend is reported
        // through a flag instead, so that the loop goes on running.
        EXPECT_EQ(handle_key(app, build_session_view(app), c.key), c.quits);
        EXPECT_EQ(app.suspend_requested, c.suspends);
        EXPECT_EQ(app.screen.mode == Mode::Confirm, c.closes) << "the close question";
        EXPECT_EQ(broker->disconnected.load(), c.disconnects);
        EXPECT_EQ(app.screen.mode == Mode::OrderEntry, c.opens_dialog);
    }
    // In the dialog a chord types nothing; Ctrl+C still quits.
    kesmarin::testing::connect_app(app, broker);
    app.screen.mode = Mode::OrderEntry;
    app.screen.order_entry = OrderEntry{};
    EXPECT_FALSE(handle_key(app, build_session_view(app), KeyEvent::of('a', {.alt = true})));
    EXPECT_EQ(app.screen.order_entry.symbol, "");
    EXPECT_TRUE(handle_key(app, build_session_view(app), KeyEvent::of('c', {.ctrl = true})));
}

TEST_F(KeyHandling, HotkeysPlaceLimitOrdersAtTheQuote) {
    struct Case {
        std::string symbol;
        KeyEvent key;
        std::string side;
        double quantity;
        double price;
        std::string status;
    };
    const Case cases[] = {
        {"AAPL", KeyEvent::of('!'), "BUY", 1, 189.6, "BUY 1 AAPL @ 189.60 → order ORD-1 accepted"},
        {"AAPL", KeyEvent::of('!', {.shift = true}), "BUY", 1, 189.6, "BUY 1 AAPL @ 189.60 → order ORD-1 accepted"},
        {"AAPL", KeyEvent::of('1', {.alt = true}), "SELL", 1, 189.55, "SELL 1 AAPL @ 189.55 → order ORD-1 accepted"},
        {"ONE", KeyEvent::of('@'), "BUY", 2, 7.0, "BUY 2 ONE @ 7.00 → order ORD-1 accepted"},
        {"ONE", KeyEvent::of('2', {.alt = true}), "SELL", 2, 7.05, "SELL 2 ONE @ 7.05 → order ORD-1 accepted"},
        // Half of 5 rounds down to whole shares; half of 1 share is that share.
        {"AAPL", KeyEvent::of('C', {.shift = true}), "SELL", 2, 189.5, "SELL 2 AAPL @ 189.50 → order ORD-1 accepted"},
        {"ONE", KeyEvent::of('C', {.shift = true}), "SELL", 1, 7.0, "SELL 1 ONE @ 7.00 → order ORD-1 accepted"},
        {"TSLA", KeyEvent::of('C', {.shift = true}), "BUY", 5, 400.2, "BUY 5 TSLA @ 400.20 → order ORD-1 accepted"},
    };
    for (const auto& c : cases) {
        app.screen.active_symbol = c.symbol;
        broker->placed.clear();
        press(c.key);
        if (app.screen.mode == Mode::Confirm) answer(KeyEvent::of('y'));  // the half-close asks
        if (c.quantity == 0) {
            EXPECT_TRUE(broker->placed.empty()) << c.status;
            EXPECT_EQ(app.screen.mode, Mode::Normal) << "nothing asked";
            EXPECT_EQ(app.line.text, c.status);
            continue;
        }
        ASSERT_EQ(broker->placed.size(), 1u) << c.status;
        const auto& o = broker->placed[0];
        EXPECT_EQ(o.symbol, c.symbol);
        EXPECT_EQ(o.side, c.side) << c.status;
        EXPECT_EQ(o.quantity, c.quantity) << c.status;
        EXPECT_EQ(o.type, "LIMIT");
        EXPECT_NEAR(*o.limit, c.price, 1e-9) << c.status;
        EXPECT_FALSE(o.stop);
        EXPECT_EQ(o.tif, "DAY");
        EXPECT_EQ(app.line.text, c.status);
    }
}

// Walks through the reasons a hotkey sends nothing, from no symbol, to no quote, to no position,
// to an action nobody knows. Each step supplies what the one before it lacked, so the next reason
// comes up.
TEST_F(KeyHandling, HotkeyRefusals) {
    app.screen.active_symbol.reset();
    // A selected position can supply the symbol too, so the rows go along with the active symbol.
    app.state.positions.clear();
    press(KeyEvent::of('!'));
    EXPECT_EQ(app.line.text, "No active symbol — navigate to a position or order first");
    app.screen.active_symbol = "MSFT";
    press(KeyEvent::of('!'));
    EXPECT_EQ(app.line.text, "No quote for MSFT — press r");
    press(KeyEvent::of('X', {.shift = true}));
    EXPECT_EQ(app.line.text, "No open position in MSFT");
    // Set directly in the configuration in memory, so an unknown action gets as far as the key
    // press. The new list replaces the default hotkeys.
    app.config.hotkeys = {{"F9", "limit_buy", 1.0, std::nullopt}, {"Ctrl+k", "dance", std::nullopt, std::nullopt}};
    press(KeyEvent::of('k', {.ctrl = true}));
    EXPECT_EQ(app.line.text, "Unknown hotkey action: dance") << "Ctrl+k is a chord: the hotkey, not the k command";
    // Emptied because the next press is expected to give the very same text; without this the old
    // line would satisfy the check.
    app.line.text.clear();
    app.config.hotkeys = {{"Ctrl+y", "dance", std::nullopt, std::nullopt}};
    press(KeyEvent::of('y', {.ctrl = true}));
    EXPECT_EQ(app.line.text, "Unknown hotkey action: dance");
    EXPECT_TRUE(broker->placed.empty());

    // The hotkey still names an unknown action, yet the answer is about the connection: that is
    // checked first.
    app.connection.reset();
    press(KeyEvent::of('y', {.ctrl = true}));
    EXPECT_EQ(app.line.text, "Not connected — press c to connect") << "a hotkey says why it sent nothing";

    // Every key a terminal can send by name, and nothing else.
    EXPECT_FALSE(parse_hotkey("Shift+"));
    EXPECT_FALSE(parse_hotkey("é"));
    EXPECT_FALSE(parse_hotkey("Meta+Space")) << "no such modifier";
    EXPECT_FALSE(parse_hotkey("F13"));
    EXPECT_EQ(parse_hotkey("F9")->code, KeyCode::f(9));
    EXPECT_EQ(parse_hotkey("Ctrl+PageDown")->code, KeyCode::key(NamedKey::PageDown));
    EXPECT_TRUE(parse_hotkey("Ctrl+PageDown")->mods.ctrl);
    // The last plus is the key itself and the one before it the separator, so "Shift++" parses
    // while "Shift+", which has no key after its separator, does not.
    EXPECT_EQ(parse_hotkey("Shift++")->code, KeyCode::character('+'));
    // Cuts towards zero, so -2.9 gives -2. Not-a-number becomes 0 and 1e300 stops at the largest
    // long long, since C++ leaves a plain cast of either undefined.
    EXPECT_EQ(whole(2.9), 2);
    EXPECT_EQ(whole(-2.9), -2);
    EXPECT_EQ(whole(std::nan("")), 0);
    EXPECT_EQ(whole(1e300), std::numeric_limits<long long>::max());
}

// Hotkeys stay one key on a paper account; on a live one (allow_live) every order asks first, and
// the answer is bound to the account.
TEST_F(KeyHandling, OrdersToALiveAccountAsk) {
    app.config.account.allow_live = true;
    // The second argument says whether this is a paper account. False makes it live, and
    // allow_live above lets orders to it through once they are confirmed.
    app.state.current_account = kesmarin::testing::account("L1", false);
    app.screen.active_symbol = "AAPL";
    press(KeyEvent::of('!'));
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    EXPECT_EQ(app.screen.confirmation->question, "BUY 1 AAPL @ 189.60 on L1 — a LIVE account?");
    answer(KeyEvent::of(NamedKey::Esc));
    EXPECT_EQ(app.line.text, "Cancelled — nothing sent");
    EXPECT_TRUE(broker->placed.empty());
    press(KeyEvent::of('!'));
    // The question was asked for L1 and the answer comes while L2 is current, so the yes is
    // refused instead of sending the order to an account the trader was not asked about. The press
    // after that asks afresh, for L2.
    app.state.current_account = kesmarin::testing::account("L2", false);
    answer(KeyEvent::of('y'));
    EXPECT_EQ(app.line.text, "Refused: the account changed since the question");
    EXPECT_TRUE(broker->placed.empty());
    press(KeyEvent::of('!'));
    answer(KeyEvent::of('y'));
    EXPECT_EQ(app.line.text, "BUY 1 AAPL @ 189.60 → order ORD-1 accepted");
    ASSERT_EQ(broker->placed.size(), 1u);

    // The dialog asks too, and answers in the dialog.
    app.screen.order_entry = OrderEntry{.symbol = "AAPL", .quantity = "3", .price = "189.00", .price_edited = true};
    app.screen.mode = Mode::OrderEntry;
    dialog(KeyEvent::of(NamedKey::Enter));
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    EXPECT_EQ(app.screen.confirmation->question, "BUY 3 AAPL @ 189.00 on L2 — a LIVE account?");
    answer(KeyEvent::of('n'));
    // An order from the dialog comes back to the dialog whether it is sent or not, and its outcome
    // goes to the dialog's own message rather than to the status line.
    EXPECT_EQ(app.screen.mode, Mode::OrderEntry);
    EXPECT_EQ(app.screen.order_entry.message, "Cancelled — nothing sent");
    dialog(KeyEvent::of(NamedKey::Enter));
    // Enter answers yes, just as y does.
    answer(KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(app.screen.mode, Mode::OrderEntry);
    EXPECT_EQ(app.screen.order_entry.message, "BUY 3 AAPL @ 189.00 → order ORD-1 accepted");
    EXPECT_EQ(broker->placed.back().quantity, 3);
}

// Every dialog order takes the hotkeys' path to the wire: the questions it needs one after the
// other, the account judged at the key, a client reference, and CLOSING when it reduces a position.
TEST_F(KeyHandling, DialogOrdersTakeTheOnePathToTheWire) {
    auto send = [&](std::string symbol, Side side, std::string quantity, std::string price) {
        app.screen.order_entry = OrderEntry{.symbol = std::move(symbol), .quantity = std::move(quantity),
                                     .price = std::move(price), .side = side, .price_edited = true};
        app.screen.mode = Mode::OrderEntry;
        dialog(KeyEvent::of(NamedKey::Enter));
    };
    // A limit with no quote to judge it by asks (it was sent unchecked); a no sends nothing.
    send("NVDA", Side::Buy, "1", "100");
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    EXPECT_EQ(app.screen.confirmation->question, "BUY 1 NVDA @ 100.00 on A1 — no quote to judge its price by: send anyway?");
    answer(KeyEvent::of('n'));
    EXPECT_EQ(app.screen.order_entry.message, "Cancelled — nothing sent");
    EXPECT_TRUE(broker->placed.empty());

    // A delayed quote asks in the dialog as it does for a hotkey; a yes sends.
    app.state.quotes["AAPL"].delayed = true;
    send("AAPL", Side::Sell, "5", "189.50");
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    EXPECT_EQ(app.screen.confirmation->question, "SELL 5 AAPL @ 189.50 on A1 — priced off a DELAYED quote?");
    answer(KeyEvent::of('y'));
    ASSERT_EQ(broker->placed.size(), 1u);
    EXPECT_EQ(broker->placed[0].account, "A1");
    EXPECT_FALSE(broker->placed[0].client_ref.empty());
    EXPECT_EQ(broker->placed[0].effect, "CLOSING") << "selling the long position's 5 shares reduces it";
    // A close's own question says so too, and is the only question of a half-close.
    app.screen.mode = Mode::Normal;
    app.screen.positions_table.selected = 0;
    app.screen.active_symbol = "AAPL";
    press(KeyEvent::of('C', {.shift = true}));
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    EXPECT_EQ(app.screen.confirmation->question, "Sell 2 of 5 AAPL on A1 — priced off a DELAYED quote?");
    answer(KeyEvent::of('y'));
    EXPECT_EQ(app.screen.mode, Mode::Normal) << "no second question";
    ASSERT_EQ(broker->placed.size(), 2u);
    EXPECT_EQ(broker->placed[1].effect, "CLOSING");
    app.trading.closes_in_flight.clear();
    app.state.quotes["AAPL"].delayed = false;

    struct Case {
        std::string symbol;
        Side side;
        std::string quantity;
        const char* effect;
    };
    const Case cases[] = {
        {"AAPL", Side::Sell, "6", "OPENING"},   // more than the long holds: it turns short
        {"AAPL", Side::Buy, "1", "OPENING"},    // adds to the long
        {"TSLA", Side::Buy, "10", "CLOSING"},   // buys the short back
    };
    for (const Case& c : cases) {
        send(c.symbol, c.side, c.quantity, c.symbol == "AAPL" ? "189.50" : "400.00");
        EXPECT_EQ(broker->placed.back().effect, c.effect) << c.symbol << " " << c.quantity;
    }
    EXPECT_EQ(broker->placed.size(), 5u);
    std::set<std::string> refs;
    for (const auto& o : broker->placed) refs.insert(o.client_ref);
    EXPECT_EQ(refs.size(), broker->placed.size()) << "every order its own reference";
}

// A table the level 2 panel hides (at 80 columns it takes the orders table's place) takes no keys.
TEST_F(KeyHandling, AHiddenTableTakesNoKeys) {
    Order working;
    working.orderId = "W1";
    working.status = "WORKING";
    app.state.session_orders.merge(working);
    app.screen.focus = Focus::Orders;
    app.screen.orders_table.selected = 0;
    app.screen.level2_shown = true;
    // The same order stays selected throughout and just the screen size changes, so the refusal at
    // 80 columns and the cancel at 160 come from the layout alone. It keeps a key from acting on a
    // row the trader cannot see.
    app.screen.size = term::Rect{0, 0, 80, 24};
    press(KeyEvent::of('x'));
    EXPECT_EQ(app.line.text, "The orders table is hidden by the level 2 panel — l hides it");
    EXPECT_TRUE(broker->cancelled.empty());
    app.screen.size = term::Rect{0, 0, 160, 45};  // wide enough for both
    press(KeyEvent::of('x'));
    EXPECT_EQ(broker->cancelled.size(), 1u);
}

// DXtrade answers a cancel it carried out at once with the order's end; the list that confirms it
// later (a reconnect's, when the push was lost) says it no more.
TEST_F(KeyHandling, ACancelAnsweredWithItsEndIsSaidOnce) {
    broker->cancel_reply = "Order W1 cancelled";
    Order working;
    working.orderId = "W1";
    working.instrument = "AAPL";
    working.side = "BUY";
    working.quantity = 1;
    working.status = "WORKING";
    app.state.session_orders.merge(working);
    app.screen.focus = Focus::Orders;
    app.screen.orders_table.selected = 0;
    app.screen.size = term::Rect{0, 0, 160, 45};
    press(KeyEvent::of('x'));
    ASSERT_EQ(app.line.text, "Order W1 cancelled");
    Order cancelled = working;
    cancelled.status = "CANCELLED";
    app.say("Reconnected to DXtrade");
    take_orders(app, BrokerEvent::Orders{"A1", {cancelled}});
    int said = 0;
    for (const auto& line : app.line.log.lines()) said += line.text.starts_with("Order W1 cancelled") ? 1 : 0;
    EXPECT_EQ(said, 1);
}

// One long session through cancelling, closing, quitting and refreshing. The close part follows a
// single rule: a position with a close under way takes no second one until the first is known to
// be through.
TEST_F(KeyHandling, CancelCloseAndRefresh) {
    Order filled;
    filled.orderChainId = "C1";
    filled.status = "COMPLETED";  // DXtrade's word: the row and the line say FILLED
    filled.transactionTime = "2";
    Order working;
    working.orderId = "W1";
    working.status = "WORKING";
    working.transactionTime = "1";
    // Rows run from the latest transaction time to the earliest, so the completed order (time 2)
    // is row 0 and W1 (time 1) is row 1, whatever the order of merging. The completed order has a
    // chain id and no order id.
    app.state.session_orders.merge({filled, working});
    app.screen.focus = Focus::Orders;
    press(KeyEvent::of('x'));
    EXPECT_EQ(app.line.text, "No order selected — use ↑↓ to select") << "only a drawn selection is acted on";
    EXPECT_TRUE(broker->cancelled.empty());
    app.screen.orders_table.selected = 0;
    press(KeyEvent::of('x'));
    EXPECT_EQ(app.line.text, "Order already FILLED");
    app.screen.orders_table.selected = 1;
    press(KeyEvent::of('x'));
    EXPECT_EQ(app.line.text, "Cancel of order W1 requested");
    ASSERT_EQ(broker->cancelled.size(), 1u);
    // A selection beyond the two rows counts as none, so a list that has shrunk cannot make a key
    // act on some other order.
    app.screen.orders_table.selected = 5;
    press(KeyEvent::of('x'));
    EXPECT_EQ(app.line.text, "No order selected — use ↑↓ to select");

    // Closing asks first; n sends nothing, y sends, a position that changed meanwhile is refused.
    app.screen.focus = Focus::Positions;
    app.screen.positions_table.selected = 0;
    press(KeyEvent::of('x'));
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    EXPECT_EQ(app.screen.confirmation->question, "Sell 5 AAPL on A1 to close?");
    // The key that opened the question does not answer it, so pressing x twice by accident sells
    // nothing.
    answer(KeyEvent::of('x'));
    EXPECT_EQ(app.screen.mode, Mode::Confirm) << "other keys are ignored";
    answer(KeyEvent::of('n'));
    EXPECT_EQ(app.screen.mode, Mode::Normal);
    EXPECT_EQ(app.line.text, "Cancelled — nothing sent");
    EXPECT_TRUE(broker->closed.empty());
    press(KeyEvent::of('x'));
    answer(KeyEvent::of('y'));
    EXPECT_EQ(app.line.text, "Close of AAPL accepted: order 77") << "the line names the closing order";
    EXPECT_EQ(broker->closed.back(), (std::pair<std::string, std::string>{"u1", "AAPL"}));
    const CloseRequest& sent = broker->close_requests.back();
    EXPECT_EQ(sent.quantity, 5);
    // The request carries the reference price and the collar along with it, so the connector has
    // the same numbers the risk check here uses.
    EXPECT_EQ(sent.reference_price, 189.5) << "the bid: a long position closes by selling";
    EXPECT_EQ(sent.collar_percent, app.config.risk.price_collar_percent);
    EXPECT_EQ(sent.account, "A1") << "the account judged at the key";
    EXPECT_FALSE(sent.client_ref.empty());

    // While that close is in flight (the position as it was), a second one is refused unasked.
    press(KeyEvent::of('x'));
    EXPECT_EQ(app.screen.mode, Mode::Normal);
    EXPECT_EQ(app.line.text, "Refused: a close of AAPL is already in flight");
    // A changed quantity is no proof that the close went through: the 2 extra shares come from
    // another order, while order 77 could still sell its 5. A second close sent now might take the
    // account short.
    app.state.positions[0].quantity = 7;  // another order's fill: the close's order is not listed yet
    press(KeyEvent::of('x'));
    EXPECT_EQ(app.line.text, "Refused: a close of AAPL is already in flight");
    Order listed;
    listed.orderId = "77";
    listed.status = "WORKING";
    app.state.session_orders.merge(listed);  // listed, and the position moved: seen through
    press(KeyEvent::of('x'));
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    EXPECT_EQ(app.screen.confirmation->question, "Sell 7 AAPL on A1 to close?");
    // The question named 7 shares and the position now holds 9. The answer is checked against the
    // position as it was asked about, so it is refused rather than sent for either number.
    app.state.positions[0].quantity = 9;  // a fill between the question and the answer
    answer(KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(app.line.text, "Refused: AAPL changed since the question");
    EXPECT_EQ(broker->closed.size(), 1u);
    press(KeyEvent::of('X', {.shift = true}));  // the close hotkey asks too
    EXPECT_EQ(app.screen.mode, Mode::Confirm);
    // The position is unchanged since this question, so what stops the answer is the account
    // alone.
    app.state.current_account = kesmarin::testing::account("B2", true);
    answer(KeyEvent::of('y'));
    EXPECT_EQ(app.line.text, "Refused: the account changed since the question");
    EXPECT_EQ(broker->closed.size(), 1u);

    // A close stays in flight however long it takes, until its outcome is known: its order
    // (77) ended without a fill, so a close the broker took but never carried out does not lock
    // the position for good.
    app.state.current_account = kesmarin::testing::account("A1", true);
    // Sends the close of 9 that was refused before. Order 77 is named again and still listed as
    // working, and the quantity has not moved, so the next x is refused.
    press(KeyEvent::of('x'));
    answer(KeyEvent::of('y'));
    EXPECT_EQ(broker->closed.size(), 2u);
    press(KeyEvent::of('x'));
    EXPECT_EQ(app.line.text, "Refused: a close of AAPL is already in flight");
    Order close_order;
    close_order.orderId = "77";
    close_order.status = "CANCELLED";
    // The same id updates the row already listed instead of adding one. An ended order cannot sell
    // anything more, so the position may be closed again even though its quantity never changed.
    app.state.session_orders.merge(close_order);
    press(KeyEvent::of('x'));
    EXPECT_EQ(app.screen.mode, Mode::Confirm) << "the close's order was cancelled";
    answer(KeyEvent::of('n'));

    // Quitting with working orders asks; without, it does not.
    EXPECT_FALSE(handle_key(app, build_session_view(app), KeyEvent::of('q'))) << "W1 is working";
    EXPECT_EQ(app.screen.confirmation->question, "Quit with 1 working order? They stay on the book.");
    EXPECT_TRUE(handle_key(app, build_session_view(app), KeyEvent::of('y')));
    // Puts the app back as if quitting had not been confirmed. With the orders cleared there is
    // nothing left to ask about, and q quits at once.
    app.screen.mode = Mode::Normal;
    app.quit_requested = false;
    app.state.session_orders.clear();
    EXPECT_TRUE(handle_key(app, build_session_view(app), KeyEvent::of('q')));

    // A broker whose lists are pushed: a refresh asks for today's orders and replaces nothing.
    const auto before = app.state.positions;
    press(KeyEvent::of('r'));
    EXPECT_EQ(app.line.text, "Refreshed: today's orders asked for again");
    EXPECT_EQ(app.state.positions, before);
    // A broker whose lists are fetched: a failure replaces nothing, a success replaces both.
    broker->fetches = true;
    broker->positions_error = Error::http("down");
    press(KeyEvent::of('r'));
    EXPECT_EQ(app.line.text, "Refresh failed: HTTP error: down");
    EXPECT_EQ(app.state.positions, before);
    broker->positions_error.reset();
    press(KeyEvent::of('r'));
    // The scripted broker's lists are empty, and an empty list that arrived without an error is
    // taken at its word, unlike the failed request above.
    EXPECT_EQ(app.line.text, "Refreshed: 0 positions, 0 orders");
    EXPECT_TRUE(app.state.positions.empty()) << "the broker's (empty) list replaced the state's";
}

// A hotkey priced off delayed data asks first; the answer sends it.
TEST_F(KeyHandling, ADelayedQuoteAsksBeforeAHotkeySends) {
    app.config.hotkeys = {{"Shift+!", "limit_buy", 1.0, std::nullopt}};
    app.state.quotes["AAPL"].delayed = true;
    // No symbol has been made active in this test, so the hotkey takes AAPL from the selected row.
    app.screen.positions_table.selected = 0;
    press(KeyEvent::of('!', {.shift = true}));
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    EXPECT_EQ(app.screen.confirmation->question, "BUY 1 AAPL @ 189.60 on A1 — priced off a DELAYED quote?");
    EXPECT_TRUE(broker->placed.empty());
    answer(KeyEvent::of('y'));
    ASSERT_EQ(broker->placed.size(), 1u);
    // The hotkey has no price offset, so the limit is the ask itself, as the question showed it.
    EXPECT_EQ(broker->placed[0].limit, 189.6);
}

// Orders off a 41-second-old quote wait (the time moved on by hand here) and then ask; what the
// wait binds: the half-close asks after its close question, an account switched meanwhile sends
// nothing, and a question open when a wait ends is never replaced — that wait ends after it, and
// sends nothing once it is over a second late.
TEST_F(KeyHandling, OrdersOffAnOldQuoteWaitThenAskAndKeepWhatTheyBind) {
    using std::chrono::seconds;
    const auto wall = std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 57));
    FixedClock clock(wall);
    app.seams.clock = &clock;
    app.feed.quote_times["AAPL"] = wall - seconds(41);
    app.config.hotkeys = {{"Shift+!", "limit_buy", 1.0, std::nullopt}, {"Shift+C", "close_half", std::nullopt, std::nullopt}};
    app.screen.positions_table.selected = 0;
    const auto time_up = [&](seconds late = seconds(0)) {
        (void)resume_quote_waits(app, std::chrono::steady_clock::now() + seconds(2) + late);
        kesmarin::testing::finish_calls(app);
    };

    press(KeyEvent::of('C', {.shift = true}));
    EXPECT_EQ(app.screen.confirmation->question, "Sell 2 of 5 AAPL on A1?");
    answer(KeyEvent::of('y'));
    EXPECT_EQ(app.line.text, "AAPL's quote is 41 s old — waiting for a fresh one…");
    time_up();
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    EXPECT_EQ(app.screen.confirmation->question, "AAPL's quote is 41 s old: send at 189.50?");
    answer(KeyEvent::of('y'));
    ASSERT_EQ(broker->placed.size(), 1u);
    EXPECT_EQ(broker->placed[0].limit, 189.5);
    EXPECT_EQ(broker->placed[0].effect, "CLOSING");

    press(KeyEvent::of('!', {.shift = true}));
    app.state.current_account = kesmarin::testing::account("A2", true);
    time_up();
    EXPECT_EQ(app.line.text, "BUY 1 AAPL @ 189.60 not sent: the account changed while it waited for a fresh quote");
    app.state.current_account = kesmarin::testing::account("A1", true);

    press(KeyEvent::of('!', {.shift = true}));
    press(KeyEvent::of('!', {.shift = true}));
    time_up();
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    const std::string first = app.screen.confirmation->question;
    time_up();
    EXPECT_EQ(app.screen.confirmation->question, first) << "the second wait gives way to the open question";
    EXPECT_EQ(app.trading.quote_waits.size(), 1u);
    answer(KeyEvent::of('y'));
    EXPECT_EQ(broker->placed.size(), 2u);
    time_up(seconds(2));
    EXPECT_EQ(app.line.text, "BUY 1 AAPL @ 189.60 not sent: another question held it past its wait for a fresh quote");
    EXPECT_EQ(broker->placed.size(), 2u);
    EXPECT_TRUE(app.trading.quote_waits.empty());
}

TEST_F(KeyHandling, OrderEntryDialog) {
    app.screen.positions_table.selected = 0;
    press(KeyEvent::of('s'));
    ASSERT_EQ(app.screen.mode, Mode::OrderEntry);
    EXPECT_EQ(app.screen.order_entry.symbol, "AAPL");
    EXPECT_EQ(app.screen.order_entry.price, "189.50");
    EXPECT_EQ(app.screen.order_entry.focused, OrderEntry::Field::Quantity);
    EXPECT_TRUE(app.feed.subscriptions.wanted(Feed::Quote).contains("AAPL")) << "the dialog's symbol streams";

    auto type = [&](std::string_view text) {
        for (char c : text) dialog(KeyEvent::of(static_cast<char32_t>(c)));
    };
    type("1.5x");
    EXPECT_EQ(app.screen.order_entry.quantity, "1.5");
    EXPECT_EQ(app.screen.order_entry.message, "“x” refused: digits and one point only") << "never silent";
    dialog(KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(app.screen.order_entry.message, "Refused: quantity 1.5 is not a whole number of shares");
    EXPECT_TRUE(broker->placed.empty());
    EXPECT_EQ(app.screen.order_entry.quantity, "1.5") << "kept, to be corrected";
    dialog(KeyEvent::of(NamedKey::Backspace));
    dialog(KeyEvent::of(NamedKey::Backspace));
    dialog(KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(app.screen.order_entry.message, "SELL 1 AAPL @ 189.50 → order ORD-1 accepted");
    EXPECT_EQ(broker->placed.back().side, "SELL");
    EXPECT_EQ(broker->placed.back().quantity, 1);
    EXPECT_EQ(broker->placed.back().limit, 189.5);
    EXPECT_EQ(app.screen.order_entry.symbol, "AAPL") << "the symbol and price stay";
    EXPECT_EQ(app.screen.order_entry.quantity, "") << "the quantity does not: a second Enter sends nothing";
    dialog(KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(app.screen.order_entry.message, "Enter valid quantity");
    EXPECT_EQ(broker->placed.size(), 1u);

    app.screen.order_entry.quantity = "2";
    app.screen.order_entry.price = "0.00";
    dialog(KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(app.screen.order_entry.message, "Enter valid price");

    // The price belongs to the trader once edited: erase it, type 185, the order carries 185.
    app.screen.order_entry.focused = OrderEntry::Field::Price;
    for (int i = 0; i < 4; ++i) dialog(KeyEvent::of(NamedKey::Backspace));
    EXPECT_EQ(app.screen.order_entry.price, "") << "not refilled from the quote";
    type("185");
    dialog(KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(app.screen.order_entry.message, "SELL 2 AAPL @ 185.00 → order ORD-1 accepted");
    EXPECT_EQ(broker->placed.back().limit, 185.0);
    app.screen.order_entry.quantity = "2";
    app.screen.order_entry.price = "150";
    dialog(KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(app.screen.order_entry.message, "Refused: limit 150.00 is 20.8% from the quote 189.50, beyond the 10% collar");
    EXPECT_EQ(broker->placed.size(), 2u);

    app.screen.order_entry.focused = OrderEntry::Field::Type;
    dialog(KeyEvent::of(U' '));
    EXPECT_EQ(app.screen.order_entry.order_type, OrderType::Market);
    app.screen.order_entry.price.clear();
    app.screen.order_entry.quantity = "2";
    dialog(KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(app.screen.order_entry.message, "SELL 2 AAPL at market → order ORD-1 accepted");
    EXPECT_EQ(broker->placed.back().type, "MARKET");
    EXPECT_FALSE(broker->placed.back().limit);
    app.state.quotes.clear();
    app.screen.order_entry.quantity = "2";
    dialog(KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(app.screen.order_entry.message, "Refused: no quote to check a market order against — wait for a quote");
    EXPECT_EQ(broker->placed.size(), 3u);

    // Another symbol brings its own price, when the trader has not typed one.
    SetUp();  // the quotes back
    press(KeyEvent::of('b'));
    app.screen.order_entry.focused = OrderEntry::Field::Symbol;
    for (int i = 0; i < 4; ++i) dialog(KeyEvent::of(NamedKey::Backspace));
    type("tsla");
    dialog(KeyEvent::of(NamedKey::Tab));
    EXPECT_EQ(app.screen.order_entry.price, "400.20") << "TSLA's ask, not AAPL's";

    app.screen.order_entry = OrderEntry{};
    type("aapl ");
    EXPECT_EQ(app.screen.order_entry.symbol, "AAPL ");
    dialog(KeyEvent::of(NamedKey::BackTab, {.shift = true}));
    EXPECT_EQ(app.screen.order_entry.focused, OrderEntry::Field::TimeInForce) << "Shift+Tab from the symbol";
    dialog(KeyEvent::of(NamedKey::Esc));
    EXPECT_EQ(app.screen.mode, Mode::Normal);

    app.connection.reset();
    press(KeyEvent::of('b'));
    EXPECT_EQ(app.line.text, "Not connected — press c to connect");
    EXPECT_EQ(app.screen.mode, Mode::Normal);
}

// d leaves working orders at the broker with no one watching them here: it asks first, as q does.
TEST_F(KeyHandling, DisconnectingWithWorkingOrdersAsks) {
    app.state.apply(BrokerEvent::Orders{"A1", {kesmarin::testing::order("W1").status("WORKING").instrument("AAPL"),
                                               kesmarin::testing::order("F1").status("FILLED").instrument("AAPL")}});
    press(KeyEvent::of('d'));
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    EXPECT_EQ(app.screen.confirmation->question, "Disconnect with 1 working order? They stay on the book.");
    answer(KeyEvent::of('n'));
    EXPECT_FALSE(broker->disconnected.load());
    EXPECT_TRUE(app.connection.handle());
    press(KeyEvent::of('d'));
    answer(KeyEvent::of('y'));
    EXPECT_TRUE(broker->disconnected.load());
    EXPECT_EQ(app.line.text, "Disconnected");
}

// An exit fill takes AAPL's row and the cursor drops to TSLA's: the x that follows by reflex only
// says so; the next x asks about TSLA. A question opened on AAPL is refused once AAPL is gone.
TEST_F(KeyHandling, XAfterTheSelectedPositionWentSaysSoOnce) {
    auto key = [&](KeyEvent k) {
        handle_key(app, settle(app), k);
        kesmarin::testing::finish_calls(app);
    };
    auto aapl_fills = [&] {
        app.state.apply(BrokerEvent::Positions{"A1", {position("TSLA").quantity(-10), position("ONE").quantity(1)}});
    };
    auto fresh = [&] {
        SetUp();
        app.screen = ScreenState{};
        app.screen.positions_table.selected = 0;
    };
    app.screen.positions_table.selected = 0;
    (void)settle(app);
    aapl_fills();
    key(KeyEvent::of('x'));
    EXPECT_EQ(app.screen.mode, Mode::Normal) << "no question";
    EXPECT_EQ(app.line.text, "The selected position AAPL is gone — x again acts on TSLA");
    key(KeyEvent::of('x'));
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    EXPECT_EQ(app.screen.confirmation->question, "Buy 10 TSLA on A1 to close?");
    key(KeyEvent::of('n'));

    // The trader moved the cursor after the row went: the row is chosen, x asks at once.
    fresh();
    (void)settle(app);
    aapl_fills();
    key(KeyEvent::of('j'));
    key(KeyEvent::of('x'));
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    EXPECT_EQ(app.screen.confirmation->question, "Sell 1 ONE on A1 to close?");
    key(KeyEvent::of('n'));

    fresh();
    key(KeyEvent::of('x'));
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    aapl_fills();
    key(KeyEvent::of('y'));
    EXPECT_EQ(app.line.text, "Refused: AAPL is no longer open");
    EXPECT_TRUE(broker->closed.empty() && broker->placed.empty());
}

// The quote line's symbol is the dialog's: a symbol chosen with / stays active while the cursor
// rests on another row, and b or s neither trade the row's symbol nor make it active again.
TEST_F(KeyHandling, TheDialogTradesTheSymbolOnTheQuoteLine) {
    app.screen.positions_table.selected = 0;  // AAPL
    (void)settle(app);
    ASSERT_EQ(app.screen.active_symbol, "AAPL");
    app.screen.active_symbol = "TSLA";  // as / TSLA Enter leaves it
    for (const KeyEvent key : {KeyEvent::of('s'), KeyEvent::of('b')}) {
        app.screen.mode = Mode::Normal;
        handle_key(app, settle(app), key);
        ASSERT_EQ(app.screen.mode, Mode::OrderEntry);
        EXPECT_EQ(app.screen.order_entry.symbol, "TSLA");
        EXPECT_EQ(app.screen.order_entry.price, key.code.is_char('b') ? "400.20" : "400.00") << "TSLA's quote";
        EXPECT_EQ(settle(app).active_symbol, "TSLA");
        EXPECT_EQ(app.screen.active_symbol, "TSLA") << "opening the dialog changes no active symbol";
    }
    for (char c : std::string("20")) dialog(KeyEvent::of(static_cast<char32_t>(c)));
    dialog(KeyEvent::of(NamedKey::Enter));
    ASSERT_EQ(broker->placed.size(), 1u) << app.screen.order_entry.message;
    EXPECT_EQ(broker->placed[0].symbol, "TSLA");
    dialog(KeyEvent::of(NamedKey::Esc));
    EXPECT_EQ(settle(app).active_symbol, "TSLA");

    handle_key(app, settle(app), KeyEvent::of('j'));  // the trader moves the cursor: its symbol
    EXPECT_EQ(settle(app).active_symbol, "TSLA") << "the second row is TSLA's position";
    handle_key(app, settle(app), KeyEvent::of('j'));
    EXPECT_EQ(settle(app).active_symbol, "ONE");
    handle_key(app, settle(app), KeyEvent::of('b'));
    EXPECT_EQ(app.screen.order_entry.symbol, "ONE");
}

// Stops from the dialog: the Stop field always follows Price; the type cycles LMT, MKT, STP,
// STP LMT with →, back with ←; a sell stop stands below the bid (189.50).
TEST_F(KeyHandling, StopOrdersFromTheDialog) {
    app.screen.positions_table.selected = 0;
    press(KeyEvent::of('s'));
    auto type = [&](std::string_view text) {
        for (char c : text) dialog(KeyEvent::of(static_cast<char32_t>(c)));
    };
    type("10");
    // From Quantity one Tab reaches Price and a second reaches Stop. Two more pass Side and arrive
    // at Type.
    dialog(KeyEvent::of(NamedKey::Tab));
    dialog(KeyEvent::of(NamedKey::Tab));
    EXPECT_EQ(app.screen.order_entry.focused, OrderEntry::Field::Stop) << "right after Price, whatever the type";
    type("185");
    for (int i = 0; i < 2; ++i) dialog(KeyEvent::of(NamedKey::Tab));
    ASSERT_EQ(app.screen.order_entry.focused, OrderEntry::Field::Type);
    // The order is still a limit when ← is first pressed. One step back wraps to the stop-limit
    // and the next gives the stop-market, which is what gets sent.
    dialog(KeyEvent::of(NamedKey::Left));
    EXPECT_EQ(app.screen.order_entry.order_type, OrderType::StopLimit) << "← from LMT wraps to STP LMT";
    dialog(KeyEvent::of(NamedKey::Left));
    EXPECT_EQ(app.screen.order_entry.order_type, OrderType::StopMarket);
    dialog(KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(app.screen.order_entry.message, "SELL 10 AAPL stop 185.00 → order ORD-1 accepted");
    EXPECT_EQ(broker->placed.back().type, "STOP_MARKET");
    EXPECT_EQ(broker->placed.back().stop, 185.0);
    EXPECT_FALSE(broker->placed.back().limit) << "a stop-market's price field is not used";

    dialog(KeyEvent::of(NamedKey::Right));
    EXPECT_EQ(app.screen.order_entry.order_type, OrderType::StopLimit);
    type("10");  // the quantity was cleared by the send; Type has the focus: digits are not taken
    app.screen.order_entry.quantity = "10";
    // Once a sell stop triggers at 185, a limit of 186 asks for more than the price that triggered
    // it, so the order could stay unfilled just when it was meant to protect. At 184.50 it has
    // 0.50 of room below the stop.
    app.screen.order_entry.price = "186";
    dialog(KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(app.screen.order_entry.message,
              "Refused: a sell stop-limit's limit 186.00 is above its stop 185.00");
    app.screen.order_entry.price = "184.5";
    dialog(KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(app.screen.order_entry.message, "SELL 10 AAPL stop 185.00 limit 184.50 → order ORD-1 accepted");
    EXPECT_EQ(broker->placed.back().type, "STOP_LIMIT");
    EXPECT_EQ(broker->placed.back().limit, 184.5);
    EXPECT_EQ(broker->placed.back().stop, 185.0);

    app.screen.order_entry.quantity = "10";
    // A sell stop waits for the price to fall to it. At 190 the bid of 189.50 is already below it,
    // so it would go off the moment it arrived.
    app.screen.order_entry.stop = "190";
    dialog(KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(app.screen.order_entry.message,
              "Refused: a sell stop 190.00 would trigger at once (the market is 189.50)");
    app.screen.order_entry.stop.clear();
    dialog(KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(app.screen.order_entry.message, "Enter valid stop price");
    // The stop-market and the corrected stop-limit. The three refusals in between left nothing
    // with the broker.
    EXPECT_EQ(broker->placed.size(), 2u);
}

// A protective stop from a hotkey: 0.20 below the bid (189.50) for the long position's size; a
// buy stop with nothing short to protect and no quantity of its own says so.
TEST_F(KeyHandling, StopHotkeysProtectThePosition) {
    // No quantity is given in either hotkey, so the size has to come from the position. The last
    // value is an offset from the quote: 189.50 - 0.20 = 189.30 for the sale.
    app.config.hotkeys = {{"Shift+S", "stop_sell", std::nullopt, -0.20}, {"Shift+B", "stop_buy", std::nullopt, 0.20}};
    app.screen.positions_table.selected = 0;  // AAPL
    const double held = app.state.positions[0].quantity.value_or(0.0);
    press(KeyEvent::of('S', {.shift = true}));
    ASSERT_FALSE(broker->placed.empty()) << app.line.text;
    EXPECT_EQ(broker->placed.back().type, "STOP_MARKET");
    EXPECT_EQ(broker->placed.back().side, "SELL");
    EXPECT_EQ(broker->placed.back().stop, 189.3);
    EXPECT_EQ(broker->placed.back().quantity, std::abs(held));
    // AAPL is held long, and a buy stop protects a short. With no size to borrow from a position,
    // the hotkey sends nothing instead of making one up.
    press(KeyEvent::of('B', {.shift = true}));
    EXPECT_EQ(app.line.text, "No short position in AAPL to protect — give the hotkey a quantity");
    EXPECT_EQ(broker->placed.size(), 1u);
}

// What the quantity field makes of typed text, and whether Enter then sends.
TEST_F(KeyHandling, NumericFieldsRefuseCharactersVisibly) {
    struct Case {
        std::string typed, field;
        bool refusal_shown, sends;
    };
    const Case cases[] = {
        // A fraction of a share is refused on Enter.
        {"1.5x", "1.5", true, false},  {"1e308", "1308", true, true},  {"-5", "5", true, true},
        {"1,5", "15", true, true},    {".", ".", false, false},        {"", "", false, false},
        {"1.2.3", "1.23", true, false}, {"999999999999999999999", "999999999999999999999", false, false},  // the size limit
    };
    for (const Case& c : cases) {
        app.screen.positions_table.selected = 0;
        press(KeyEvent::of('b'));
        const std::size_t placed = broker->placed.size();
        for (char ch : c.typed) dialog(KeyEvent::of(static_cast<char32_t>(ch)));
        EXPECT_EQ(app.screen.order_entry.quantity, c.field) << c.typed;
        EXPECT_EQ(app.screen.order_entry.message.find("refused") != std::string::npos, c.refusal_shown) << c.typed;
        dialog(KeyEvent::of(NamedKey::Enter));
        EXPECT_EQ(broker->placed.size() > placed, c.sends) << c.typed << ": " << app.screen.order_entry.message;
        dialog(KeyEvent::of(NamedKey::Esc));
    }
}

// A change on a broker without a modify request: `e` fills the dialog from the order, Enter
// cancels it; only the cancel's confirmation places the new order. A refused cancel, a fill
// meanwhile, an account switch and a confirmation that never comes place nothing, and say why.
// A nudge that waits for a fresh quote, and the trader cancels the order meanwhile: the change
// then brings nothing back (a replacement would work again what was cancelled), and `+` on an
// order whose cancel is on its way changes nothing.
TEST_F(KeyHandling, AChangeWaitingWhileItsOrderIsCancelledChangesNothing) {
    const auto wall = app.seams.clock->now();
    const Order working = kesmarin::testing::order("S1").id("S1").account("A1").instrument("AAPL").side("BUY").type("LIMIT")
                              .status("WORKING").quantity(10).limit(188.5);
    app.state.apply(BrokerEvent::Orders{"A1", {working}});
    app.screen.focus = Focus::Orders;
    app.screen.orders_table.selected = 0;
    app.feed.quote_times["AAPL"] = wall - std::chrono::seconds(41);
    press(KeyEvent::of('+'));
    ASSERT_EQ(app.trading.quote_waits.size(), 1u) << app.line.text;
    press(KeyEvent::of('x'));
    ASSERT_EQ(broker->cancelled.size(), 1u);
    app.feed.quote_times["AAPL"] = wall;
    (void)resume_quote_waits(app);
    kesmarin::testing::finish_calls(app);
    EXPECT_EQ(app.line.text, "Order S1 is being cancelled — nothing changed");
    EXPECT_EQ(broker->cancelled.size(), 1u) << "no replace's cancel";
    EXPECT_TRUE(broker->placed.empty());
    press(KeyEvent::of('+'));
    EXPECT_EQ(app.line.text, "Order S1 is being cancelled — nothing changed");
    EXPECT_TRUE(app.trading.quote_waits.empty());
}

TEST_F(KeyHandling, AChangeIsAReplaceThatWaitsForTheCancel) {
    enum class End { Cancelled, PartFilled, CancelRefused, NeverConfirmed, Disconnected };
    const std::pair<End, const char*> cases[] = {
        {End::Cancelled, "BUY 10 AAPL @ 189.00 (replacing order S1) → order ORD-1 accepted"},
        {End::PartFilled, "Replace of order S1 stopped: 4 of it filled before its cancel — nothing placed"},
        {End::CancelRefused, "Replace of order S1 stopped: cancel failed: HTTP error: 409 — nothing placed"},
        {End::NeverConfirmed,
         "Replace of order S1 stopped: its cancel was not confirmed (the order may still be working) — nothing placed"},
        {End::Disconnected, "Replace of order S1 dropped: disconnected — nothing placed"},  // last: it ends the session
    };
    for (const auto& [end, line] : cases) {
        SCOPED_TRACE(line);
        broker->placed.clear();
        broker->cancelled.clear();
        broker->cancel_error.reset();
        app.trading.cancels_in_flight.clear();  // each case's S1 is another order
        if (end == End::CancelRefused) broker->cancel_error = Error::http("409");
        const Order working = kesmarin::testing::order("S1").id("S1").account("A1").instrument("AAPL").side("BUY").type("LIMIT")
                                  .status("WORKING").quantity(10).limit(188.5);
        app.state.session_orders.clear();
        app.state.apply(BrokerEvent::Orders{"A1", {working}});
        app.screen.focus = Focus::Orders;
        app.screen.orders_table.selected = 0;
        press(KeyEvent::of('e'));
        ASSERT_EQ(app.screen.mode, Mode::OrderEntry) << app.line.text;
        EXPECT_EQ(app.screen.order_entry.focused, OrderEntry::Field::Price);
        EXPECT_EQ(app.screen.order_entry.quantity, "10");
        EXPECT_EQ(app.screen.order_entry.price, "188.50");
        app.screen.order_entry.focused = OrderEntry::Field::Symbol;
        dialog(KeyEvent::of('S'));
        EXPECT_EQ(app.screen.order_entry.symbol, "AAPL");
        EXPECT_EQ(app.screen.order_entry.message, "A change keeps the order's symbol and side — Esc, then b/s for a new order");
        app.screen.order_entry.message.clear();
        dialog(KeyEvent::of(NamedKey::Backspace));
        EXPECT_EQ(app.screen.order_entry.symbol, "AAPL") << "Backspace edits no symbol either";
        EXPECT_EQ(app.screen.order_entry.message, "A change keeps the order's symbol and side — Esc, then b/s for a new order");
        app.screen.order_entry.focused = OrderEntry::Field::Side;
        dialog(KeyEvent::of(U' '));
        EXPECT_EQ(app.screen.order_entry.side, Side::Buy);
        app.screen.order_entry.focused = OrderEntry::Field::Price;
        for (int i = 0; i < 6; ++i) dialog(KeyEvent::of(NamedKey::Backspace));
        for (char c : std::string("189")) dialog(KeyEvent::of(static_cast<char32_t>(c)));
        dialog(KeyEvent::of(NamedKey::Enter));
        EXPECT_EQ(app.screen.mode, Mode::Normal);
        ASSERT_EQ(broker->cancelled.size(), 1u);
        EXPECT_TRUE(broker->placed.empty()) << "nothing before the cancel is confirmed";
        Order after = working;
        switch (end) {
            case End::Cancelled: after.status = "CANCELLED"; break;
            case End::PartFilled: after = kesmarin::testing::order("S1").id("S1").account("A1").instrument("AAPL").side("BUY").type("LIMIT")
                                              .status("CANCELLED").quantity(10).limit(188.5).filled(188.5, 4);
                break;
            case End::NeverConfirmed: (void)expire_replaces(app, std::chrono::steady_clock::now() + std::chrono::seconds(11)); break;
            case End::CancelRefused: break;
            case End::Disconnected: do_disconnect(app); break;
        }
        if (end == End::Cancelled || end == End::PartFilled) take_orders(app, BrokerEvent::Orders{"A1", {after}});
        kesmarin::testing::finish_calls(app);
        std::vector<std::string> said;
        for (const auto& l : app.line.log.lines()) said.push_back(l.text);
        EXPECT_THAT(said, ::testing::Contains(line));
        EXPECT_EQ(broker->placed.size(), end == End::Cancelled ? 1u : 0u);
        if (!broker->placed.empty()) {
            EXPECT_EQ(broker->placed[0].symbol, "AAPL");
        }
        EXPECT_TRUE(app.trading.replaces.empty());
    }
}

// The change dialog of an order that ends while it is open closes and says why: its Enter could
// change nothing. A partial fill leaves it open, the rest still to change.
TEST_F(KeyHandling, TheChangeDialogOfAnOrderThatEndedClosesAndSaysWhy) {
    const auto s1 = [] {
        return kesmarin::testing::order("S1").id("S1").account("A1").instrument("AAPL").side("BUY").type("LIMIT").quantity(10)
            .limit(188.5);
    };
    const std::pair<Order, const char*> cases[] = {
        {s1().status("FILLED").filled(188.5, 10), "Order S1 filled — nothing left to change"},
        {s1().status("COMPLETED").filled(188.5, 10), "Order S1 filled — nothing left to change"},
        {s1().status("CANCELLED").filled(188.5, 4), "Order S1 cancelled — nothing left to change"},
        {s1().status("REJECTED"), "Order S1 rejected — nothing left to change"},
    };
    for (const auto& [ended, line] : cases) {
        SCOPED_TRACE(line);
        app.state.session_orders.clear();
        app.state.apply(BrokerEvent::Orders{"A1", {s1().status("WORKING")}});
        app.screen.focus = Focus::Orders;
        app.screen.orders_table.selected = 0;
        press(KeyEvent::of('e'));
        ASSERT_EQ(app.screen.mode, Mode::OrderEntry) << app.line.text;
        take_orders(app, BrokerEvent::Orders{"A1", {s1().status("WORKING").filled(188.5, 4)}});
        EXPECT_EQ(app.screen.mode, Mode::OrderEntry) << "part filled, the rest can still change";
        take_orders(app, BrokerEvent::Orders{"A1", {ended}});
        EXPECT_EQ(app.screen.mode, Mode::Normal);
        EXPECT_EQ(app.line.text, line);
    }
    EXPECT_TRUE(broker->cancelled.empty());
    EXPECT_TRUE(broker->placed.empty());
}

// The watchlist: w shows it and gives it the cursor, W adds the active symbol, the file keeps the
// list, the cursor in it makes its symbol active, x removes the row.
TEST_F(KeyHandling, TheWatchlistIsEditedFromTheKeysAndKeptInTheFile) {
    kesmarin::testing::TempDir dir;
    // Points the app at a file in a temporary directory, so that saving the watchlist does not
    // touch a real configuration.
    app.config_path = (dir / "config.toml").string();
    press(KeyEvent::of('w'));
    EXPECT_TRUE(app.screen.watchlist_shown);
    EXPECT_EQ(app.screen.focus, Focus::Watchlist);
    app.screen.active_symbol = "NVDA";
    press(KeyEvent::of('W', {.shift = true}));
    EXPECT_EQ(app.line.text, "NVDA added to the watchlist");
    press(KeyEvent::of('W', {.shift = true}));
    EXPECT_EQ(app.line.text, "NVDA is already on the watchlist");
    app.screen.active_symbol = "TSLA";
    press(KeyEvent::of('W', {.shift = true}));
    // Read back from disk and parsed, which shows that the key saved the list at once and that the
    // order of adding is kept.
    auto saved = Config::parse(kesmarin::testing::slurp(dir / "config.toml"));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->watchlist.symbols, (std::vector<std::string>{"NVDA", "TSLA"}));

    SessionView view = build_session_view(app);
    // Puts the cursor on a drawn row, as the main loop would between keys. Without it the
    // watchlist has no selection for j to move.
    keep_selections(app, view);
    EXPECT_EQ(view.cursor_symbol, "NVDA") << "the first row takes the cursor";
    press(KeyEvent::of('j'));
    view = build_session_view(app);
    EXPECT_EQ(view.active_symbol, "TSLA");
    // The same key closes a position or cancels an order in the other tables, so it has to go by
    // the focus. The last check on the broker proves that nothing was traded.
    press(KeyEvent::of('x'));
    EXPECT_EQ(app.line.text, "TSLA removed from the watchlist");
    saved = Config::parse(kesmarin::testing::slurp(dir / "config.toml"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->watchlist.symbols, std::vector<std::string>{"NVDA"});
    EXPECT_TRUE(broker->closed.empty() && broker->cancelled.empty()) << "x on the watchlist trades nothing";

    // The level 2 panel takes the watchlist's place. Focus moves back to the positions so that
    // keys do not go to a table no longer shown.
    press(KeyEvent::of('l'));
    EXPECT_FALSE(app.screen.watchlist_shown) << "one panel at a time";
    EXPECT_EQ(app.screen.focus, Focus::Positions);
}

TEST_F(KeyHandling, OrderEntryDrawing) {
    app.screen.active_symbol = "AAPL";
    press(KeyEvent::of('b'));
    term::Buffer buf({0, 0, 100, 20});
    render(app, buf);
    // The dialog is nine rows high, so in 20 rows it starts at row 5. Across, (100 - 86) / 2 puts
    // its left border in column 7 and its contents from column 8 on.
    const int top = (20 - 9) / 2;
    EXPECT_THAT(buf.row_text(top), ::testing::HasSubstr("┌ Order Entry ─"));
    EXPECT_EQ(buf.at(7, top).symbol, "┌") << "86 columns centred in 100";
    EXPECT_THAT(buf.row_text(top + 1), ::testing::HasSubstr("│  AAPL  Bid 189.50  Ask 189.60  Last 190.00"));
    EXPECT_THAT(buf.row_text(top + 3), ::testing::HasSubstr("│  Symbol AAPL         Qty ▌   Price 189.60       Stop            "));
    EXPECT_THAT(buf.row_text(top + 4), ::testing::HasSubstr("  Side  BUY | SELL     Type  LMT | MKT | STP | STP LMT "));
    EXPECT_THAT(buf.row_text(top + 5), ::testing::HasSubstr("  TIF   DAY | GTC      SEND ")) << "no IOC on DXtrade";
    EXPECT_THAT(buf.row_text(top + 6), ::testing::HasSubstr("  Bracket: an Interactive Brokers feature")) << "DXtrade links no orders";
    EXPECT_THAT(buf.row_text(top + 7), ::testing::HasSubstr("  Tab:next field   ←→ Space:toggle   Enter:send   Esc:back"));
    // Offsets count from column 8, after the border: in "  Side  BUY | SELL" offset 9 falls on the
    // U of BUY and offset 14 on the S of SELL.
    EXPECT_EQ(buf.at(8 + 9, top + 4).bg, term::Color::Green) << "the chosen side";
    EXPECT_EQ(buf.at(8 + 14, top + 4).fg, term::Color::Gray) << "the other side, its field not focused";

    // Changing the broker's name alone is enough to bring in IOC, trading outside hours and the
    // bracket fields, so the dialog offers what this broker can take.
    app.connection.broker_name = "ibkr";
    render(app, buf);
    EXPECT_THAT(buf.row_text(top + 5), ::testing::HasSubstr("  TIF   DAY | GTC | IOC     Outside hours  NO | YES      SEND "));
    EXPECT_THAT(buf.row_text(top + 6), ::testing::HasSubstr("  Stop loss              Take profit              price or ±offset"));

    term::Buffer narrow({0, 0, 50, 20});
    render(app, narrow);  // width 0 popup: nothing drawn, nothing fails
}

// The keymap is the one source: no key runs two commands, and every key it has is in the
// README's key table.
TEST(Keymap, EachKeyOnceAndEveryKeyInTheReadme) {
    const std::string readme = kesmarin::testing::slurp(std::filesystem::path(KESMARIN_SOURCE_DIR) / "README.md");
    const auto from = readme.find("\n## Keys\n");
    ASSERT_NE(from, std::string::npos);
    // Cuts out the section up to the next heading of the same level. The search for it starts one
    // character on, or it would find this section's own heading. If none follows, the rest of the
    // file is taken.
    const std::string keys = readme.substr(from, readme.find("\n## ", from + 1) - from);
    std::vector<KeyCode> seen;
    for (const KeyCommand& command : normal_keymap()) {
        EXPECT_THAT(keys, ::testing::HasSubstr(std::string(command.readme))) << "the README's key table";
        for (const KeyCode& code : command.keys) {
            // Codes are collected across all commands, so a key listed twice fails, be it within
            // one command or between two.
            EXPECT_EQ(std::count(seen.begin(), seen.end(), code), 0) << command.readme;
            seen.push_back(code);
            // Compares addresses, so the lookup has to return the entry of this same table and not
            // a copy of it.
            EXPECT_EQ(normal_command(code), &command);
        }
    }
    EXPECT_EQ(normal_command(KeyCode::character('z')), nullptr);

    // Every action the configuration accepts has its row, and no row is one it refuses.
    ASSERT_EQ(hotkey_actions().size(), kHotkeyActions.size());
    for (std::string_view name : kHotkeyActions) EXPECT_NE(hotkey_action(name), nullptr) << name;
}

}  // namespace
}  // namespace kesmarin::tui
