/*
 * Carries out the keys of the normal screen and of the account picker. A key press is looked up in
 * one table of commands, which also supplies the help line, and the row found runs its function on
 * the app and the session view; a key without a row goes on to the hotkeys. Commands that talk to
 * the broker first ask whether they may send, then queue work on a lane: that work uses the broker
 * handle and returns a second function, which applies the answer to the app. Because the account
 * or the order may have changed by then, the answer is checked against the state of that moment.
 */
#include "input/commands.hpp"

#include <algorithm>
#include <utility>

#include "session/broker_calls.hpp"
#include "popups/confirmation.hpp"
#include "session/connection_state.hpp"
#include "app/debug_log.hpp"
#include "input/hotkeys.hpp"
#include "input/watchlist_edit.hpp"
#include "input/keymap.hpp"
#include "session/lifecycle.hpp"
#include "popups/locate_desk.hpp"
#include "popups/message_log_view.hpp"
#include "popups/order_entry_dialog.hpp"
#include "popups/symbol_prompt.hpp"
#include "trading/cancels_in_flight.hpp"
#include "trading/order_change.hpp"
#include "trading/order_recheck.hpp"
#include "trading/order_ends.hpp"
#include "trading/order_sending.hpp"
#include "session/reconnect.hpp"
#include "screen/render.hpp"
#include "trading/panic.hpp"
#include "trading/held_elsewhere.hpp"

namespace kesmarin::tui {

using term::is_chord;
using term::KeyEvent;
using term::NamedKey;

namespace {

// The number of rows the cursor can move over. It must name the same table as focused_table for
// each focus, since the selection is wrapped by this count and stored there.
std::size_t focused_length(const App& app) {
    switch (app.screen.focus) {
        case Focus::Orders: return app.state.session_orders.size();
        case Focus::Watchlist: return app.config.watchlist.symbols.size();
        case Focus::Positions: break;
    }
    // Positions leave the switch by break, so the function still returns a value after it.
    return app.state.positions.size();
}

term::TableState& focused_table(ScreenState& screen) {
    switch (screen.focus) {
        case Focus::Orders: return screen.orders_table;
        case Focus::Watchlist: return screen.watchlist_table;
        case Focus::Positions: break;
    }
    return screen.positions_table;
}

// The trader moved the focused table's selection by row: its identity is taken afresh from there.
void forget_focused_identity(ScreenState& screen) {
    switch (screen.focus) {
        case Focus::Orders: screen.selected_order_key.reset(); break;
        case Focus::Watchlist: screen.selected_watch_symbol.reset(); break;
        case Focus::Positions: screen.selected_position_key.reset(); break;
    }
}

// Moves the selection one row up and wraps at the top: with 3 rows, 2 goes to 1 and 0 goes to 2.
// No selection counts as row 0, so the first press lands on the last row.
void move_up(App& app) {
    const std::size_t n = focused_length(app);
    // An empty table returns before the remembered identity is cleared.
    if (n == 0) return;
    forget_focused_identity(app.screen);
    auto& sel = focused_table(app.screen).selected;
    const std::size_t from = sel.value_or(0);
    sel = (from == 0 ? n : from) - 1;
}

void move_down(App& app) {
    const std::size_t n = focused_length(app);
    if (n == 0) return;
    forget_focused_identity(app.screen);
    auto& sel = focused_table(app.screen).selected;
    // Without a selection the cursor counts as being on row 0 and moves to row 1; the remainder
    // brings that back to 0 in a table of one row. With 3 rows, 2 goes to 0.
    sel = (sel ? *sel + 1 : 1) % n;
}

// Home: the first row (the newest order), End: the last (the oldest).
void move_to_end(App& app, bool last) {
    const std::size_t n = focused_length(app);
    // With no rows, n - 1 would wrap round to the largest size_t.
    if (n == 0) return;
    forget_focused_identity(app.screen);
    focused_table(app.screen).selected = last ? n - 1 : 0;
}

// Positions, orders, then the watchlist while it shows.
void toggle_focus(App& app) {
    Focus& focus = app.screen.focus;
    switch (focus) {
        case Focus::Positions: focus = Focus::Orders; break;
        case Focus::Orders: focus = app.screen.watchlist_shown ? Focus::Watchlist : Focus::Positions; break;
        case Focus::Watchlist: focus = Focus::Positions; break;
    }
    // `focus` refers into app.screen, so this already finds the newly focused table. It gets a
    // first selection here, while a selection it had before is kept.
    auto& table = focused_table(app.screen);
    if (!table.selected && focused_length(app) > 0) table.selected = 0;
}

// Opens the picker only when a request may be sent and there is at least one account, so Enter has
// something to act on.
void open_account_picker(App& app) {
    if (auto why = refusal(app, Sending::Request)) {
        app.say(*why);
        return;
    }
    const auto& accounts = app.state.accounts;
    if (accounts.empty()) {
        app.say("No accounts available");
        return;
    }
    if (const auto current = app.state.current_account_id()) {
        auto it = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == *current; });
        // The picker opens on the current account, or on the first when that one is no longer
        // listed. Without a current account the index stays where it was last.
        app.screen.account_picker_index = it == accounts.end() ? 0 : static_cast<std::size_t>(it - accounts.begin());
    }
    app.screen.mode = Mode::AccountPicker;
}

// Starts a connection only when none exists or is under way. The order of the tests matters: a
// lost link still counts as connected, so it has to be caught before the plain "Already connected"
// answer.
void connect_key(App& app) {
    if (app.connection.connected() && connection_state(app.connection) == ConnectionState::Lost) {
        app.say(fmt::format("Connection lost: {} — TWS reconnects by itself; d disconnects", app.connection.link().reason));
        return;
    }
    if (app.connection.connecting()) {
        app.say("Connecting…");
        return;
    }
    if (app.connection.reconnecting()) {
        // While a reconnect is pending, the key asks for it now instead of starting a separate
        // connection.
        reconnect_now(app);
        return;
    }
    if (app.connection.connected()) {
        app.say("Already connected — press d to disconnect");
        return;
    }
    start_connect(app);
}

// Working orders stay at the broker without anyone watching them here: the trader says so first.
void disconnect_key(App& app) {
    // Only the fully disconnected state is turned away; an attempt still under way can be ended
    // with this key too.
    if (std::holds_alternative<Disconnected>(app.connection.now)) {
        app.say("Not connected");
        return;
    }
    const std::size_t working = working_order_count(app);
    // With nothing working at the broker there is nothing to warn about, so no question is asked.
    if (working == 0) {
        do_disconnect(app);
        return;
    }
    ask(app, {fmt::format("Disconnect with {} working order{}? They stay on the book.", working, working == 1 ? "" : "s"),
              nullptr, [](App& now) {
                  // The connection may have ended by itself while the question was on screen, so
                  // the state is looked at again before disconnecting.
                  if (!std::holds_alternative<Disconnected>(now.connection.now)) do_disconnect(now);
              }});
}

// What a refresh brought back, applied to the account it was asked for: both lists when the
// broker lets them be fetched, or why it failed.
struct Refreshed {
    // Set together with `orders` or not at all; the code that reads one relies on the other being
    // there.
    std::optional<std::vector<Position>> positions;
    std::optional<std::vector<Order>> orders;
    // When set, the lists are empty and nothing of this refresh is applied.
    std::optional<std::string> failure;
    // The answer to asking for today's orders. It can hold an error while the lists are good, and
    // is then passed on instead of failing the refresh.
    Result<std::vector<Order>> history = std::vector<Order>{};
    // Whether the broker lets the lists be fetched, recorded for take_history.
    bool listed = false;
};

std::string refreshed_line(const Refreshed& r) {
    // Without lists, all the refresh did was ask for the order history, so there are no counts to
    // give.
    if (!r.positions) return "Refreshed: today's orders asked for again";
    return fmt::format("Refreshed: {} positions, {} orders", r.positions->size(), r.orders->size());
}

// Applies a finished refresh to the app, or drops it. Both lists go in as broker events under the
// account's id.
void take_refresh(App& app, const std::optional<std::string>& account, Refreshed r) {
    // The lists belong to the account that was current when the key was pressed; applied after a
    // switch, they would show one account's positions under another.
    if (app.state.current_account_id() != account) {
        app.say("Refresh dropped: the account changed meanwhile");
        return;
    }
    if (r.failure) {
        app.say(fmt::format("Refresh failed: {}", *r.failure));
        // Today's orders are marked as answered without success here, because this path never
        // reaches take_history.
        history_answered(app.trading, false);
        return;
    }
    // Built before the lists are moved out below, since the line needs their sizes.
    const std::string line = refreshed_line(r);
    const std::string id = account.value_or("");
    if (r.positions) {
        app.state.apply(BrokerEvent::Positions{id, std::move(*r.positions)});
        take_orders(app, BrokerEvent::Orders{id, std::move(*r.orders)});
    }
    app.say(line);
    take_history(app, id, r.listed, std::move(r.history));
}

// Fetches what the broker lets fetch (both lists, or neither: a half refresh would mix two
// moments), then asks for today's orders again. A failure replaces nothing.
Refreshed fetch_refresh(BrokerHandle& h, std::int64_t from, std::int64_t to) {
    // The outcome is one of three: both lists with the history's answer, the history's answer
    // alone, or a failure.
    Refreshed r;
    if (h.fetches_snapshots()) {
        auto positions = h.get_positions();
        // Orders are requested only after the positions arrived. Otherwise the positions' error
        // stands in for them and the broker is spared the second call.
        auto orders = positions ? h.get_orders() : Result<std::vector<Order>>(fail(positions.error()));
        if (!positions || !orders) {
            r.failure = (positions ? orders.error() : positions.error()).to_string();
            return r;
        }
        r.positions = std::move(*positions);
        r.orders = std::move(*orders);
    }
    r.listed = h.fetches_snapshots();
    r.history = h.request_order_history(from, to);
    // A refused history fails the refresh only when there are no lists to show for it.
    if (!r.history && !r.positions) r.failure = r.history.error().to_string();
    return r;
}

// Asks the broker for a fresh picture of the current account. The account is noted at the key
// press and travels with the request, so that take_refresh can tell whether it is still the
// current one.
void refresh(App& app) {
    if (refusal(app, Sending::Request)) {
        app.say(fmt::format("Refresh failed: {}", unavailable(connection_state(app.connection))));
        return;
    }
    const std::optional<std::string> account = app.state.current_account_id();
    app.say("Refreshing…");
    recheck_orders(app, "refresh");
    auto [from, to] = today_order_range_ms();
    on_data_lane(app, {[account, from, to](BrokerHandle& h) -> Outcome {
                           // The fetch runs here, while the capture is initialised and the broker
                           // handle is at hand; the returned function merely applies the result.
                           // It is mutable so that it can move `r` out.
                           return [account, r = fetch_refresh(h, from, to)](App& now) mutable {
                               take_refresh(now, account, std::move(r));
                           };
                       },
                       [](std::string why) -> Outcome {
                           return [why](App& now) { now.say(fmt::format("Refresh failed: {}", why)); };
                       },
                       std::nullopt});
}

// Sends a cancel for the order under the cursor once every reason against it has been ruled out:
// sending refused, no order, already ended, no id, held elsewhere, or a cancel already on its way.
// Each of these says why and sends nothing.
void cancel_selected_order(App& app, const SessionView& view) {
    // Cancels are asked about as risk-reducing, a different class from the plain requests of
    // refresh and the account picker.
    if (auto why = refusal(app, Sending::RiskReducing)) {
        app.say(*why);
        return;
    }
    const std::optional<Order>& order = view.selected_order;
    if (!order) {
        app.say("No order selected — use ↑↓ to select");
        return;
    }
    if (is_terminal_status(order->status)) {
        app.say(fmt::format("Order already {}", status_word(order->status)));
        return;
    }
    const auto id = order_key(*order);
    if (!id) {
        app.say("No order ID");
        return;
    }
    // A copy, because the functions queued below run after this key's view may be gone.
    const std::string order_id = *id;
    if (auto why = held_elsewhere(app, order_id)) {
        app.say(std::move(*why));
        return;
    }
    if (auto sent = cancel_already_sent(app, order_id)) {
        app.say(std::move(*sent));
        return;
    }
    // IB cancels by order id alone: the account named is the order's own, never assumed.
    const std::string account = order->account.value_or(app.state.current_account_id().value_or(""));
    app.say(fmt::format("Cancelling {}…", order_id));
    // Noted before the request is queued, so a second press before the broker answers meets the
    // cancel_already_sent test above.
    note_cancel_sent(app, order_id);
    on_cancel_lane(app, {[account, order_id](BrokerHandle& h) -> Outcome {
                              auto r = h.cancel_order(account, order_id);
                              return [order_id, r = std::move(r)](App& now) {
                                  if (!r) {
                                      // Takes back the note made at the key press; left standing,
                                      // a failed cancel would still count as under way.
                                      note_cancel_ended(now, order_id);
                                      now.say(fmt::format("Cancel of {} failed: {}", order_id, r.error()));
                                      return;
                                  }
                                  // Its update may have come first: then the order's end is the
                                  // line, said once.
                                  const auto order = now.state.session_orders.find(order_id);
                                  // An empty line means the order is unknown here or has no end to
                                  // report yet, so the broker's own answer is said instead.
                                  const std::string ended = order ? order_update_line(*order) : std::string();
                                  if (ended.empty()) {
                                      now.say(*r);
                                      // DXtrade answers a cancel it carried out with the order's
                                      // end: the update that confirms it says it no more.
                                      if (*r == fmt::format("Order {} cancelled", order_id)) now.trading.ends.said.insert(order_id);
                                  } else {
                                      say_end_now_known(now, order_id);
                                      // The order's end is already known, so there is nothing left
                                      // to follow or to wait for.
                                      return;
                                  }
                                  // The broker took the cancel but no end has been seen. The order
                                  // is followed, with a deadline of now plus cancel_confirm_wait;
                                  // assigning rather than inserting lets a later cancel of the
                                  // same order replace an older deadline.
                                  now.trading.followed_orders.insert_or_assign(order_id, "cancel");
                                  now.trading.unconfirmed_cancels.insert_or_assign(
                                      order_id, std::chrono::steady_clock::now() + now.trading.safety.cancel_confirm_wait);
                                  note_cancel_sent(now, order_id);
                              };
                          },
                          [order_id](std::string why) -> Outcome {
                              // `why` completes the sentence "Cancel of … …", so it has to read as
                              // a verb phrase. The note is taken back here too.
                              return [order_id, why](App& now) {
                                  note_cancel_ended(now, order_id);
                                  now.say(fmt::format("Cancel of {} {}", order_id, why));
                              };
                          },
                          std::nullopt});
}

// Leads to a question and never sends the close itself; ask_to_close binds the position as it is
// shown now.
void close_selected_position(App& app, const SessionView& view) {
    if (auto why = refusal(app, Sending::RiskReducing)) {
        app.say(*why);
        return;
    }
    if (view.selected_position == nullptr) {
        app.say("No position selected — use ↑↓ to select");
        return;
    }
    // Refers into the view, so it holds only while this key is being handled.
    const Position& p = *view.selected_position;
    // x pressed by reflex after the position closed would close the next one: this key only says so.
    if (const auto gone = std::exchange(app.screen.position_gone, std::nullopt); gone && *gone != position_symbol(p)) {
        // Reading the note above also cleared it, so the warning comes once and the next x goes
        // through. If the row now selected has the same symbol as the one that went, there is no
        // warning.
        app.say(fmt::format("The selected position {} is gone — x again acts on {}", *gone, position_symbol(p)));
        return;
    }
    if (position_symbol(p).empty()) {
        app.say("No symbol for position");
        return;
    }
    // False asks for the whole position rather than half of it.
    ask_to_close(app, p, false);
}

}  // namespace

namespace {

// Below: the normal screen's commands as the keymap runs them.

bool run_move_up(App& app, const SessionView&) { return move_up(app), false; }
// These wrappers give the commands the one signature the keymap needs. The comma runs the command
// and then yields false, meaning the program goes on.
bool run_move_down(App& app, const SessionView&) { return move_down(app), false; }
bool run_move_first(App& app, const SessionView&) { return move_to_end(app, false), false; }
bool run_move_last(App& app, const SessionView&) { return move_to_end(app, true), false; }
bool run_toggle_focus(App& app, const SessionView&) { return toggle_focus(app), false; }
bool run_settings(App& app, const SessionView&) {
    // The fields are filled from the configuration on every opening, before the mode changes, so
    // edits abandoned earlier do not come back.
    app.screen.editor = ConfigEditor::from_config(app.config);
    app.screen.mode = Mode::ConfigEditor;
    return false;
}
bool run_accounts(App& app, const SessionView&) { return open_account_picker(app), false; }
bool run_connect(App& app, const SessionView&) { return connect_key(app), false; }
bool run_disconnect(App& app, const SessionView&) { return disconnect_key(app), false; }
bool run_buy(App& app, const SessionView& view) { return open_order_entry(app, view, Side::Buy), false; }
bool run_sell(App& app, const SessionView& view) { return open_order_entry(app, view, Side::Sell), false; }
// Its result is passed through: among the keymap's commands this is the one that can end the
// program.
bool run_quit(App& app, const SessionView&) { return quit_or_ask(app); }
bool run_symbol_prompt(App& app, const SessionView&) { return open_symbol_prompt(app), false; }
bool run_locates(App& app, const SessionView& view) { return open_locate_desk(app, view), false; }
bool run_refresh(App& app, const SessionView&) { return refresh(app), false; }
bool run_messages(App& app, const SessionView&) { return open_message_log(app), false; }
// The level 2 panel and the watchlist share their place: showing one hides the other.
bool run_level2(App& app, const SessionView&) {
    app.screen.level2_shown = !app.screen.level2_shown;
    if (app.screen.level2_shown) app.screen.watchlist_shown = false;
    // Where the two panels do not both fit, the one just asked for wins and the chart goes.
    if (app.screen.level2_shown && !chart_and_level2_fit(app)) app.screen.chart_shown = false;
    // Focus must not stay on a table that was just hidden, or the arrows and x would act on rows
    // nobody sees.
    if (app.screen.focus == Focus::Watchlist) app.screen.focus = Focus::Positions;
    return false;
}
// Shown, the watchlist takes the cursor.
bool run_watchlist(App& app, const SessionView&) {
    app.screen.watchlist_shown = !app.screen.watchlist_shown;
    if (app.screen.watchlist_shown) app.screen.level2_shown = app.screen.chart_shown = false;
    // Hiding the watchlist puts the focus on the positions, even if the orders had it before the
    // watchlist was shown.
    app.screen.focus = app.screen.watchlist_shown ? Focus::Watchlist : Focus::Positions;
    auto& table = app.screen.watchlist_table;
    // The first showing selects the first symbol; later ones keep the row that was selected.
    if (!table.selected && !app.config.watchlist.symbols.empty()) table.selected = 0;
    return false;
}
// The chart shares the level 2 panel's place where both fit; elsewhere it takes it.
bool run_chart(App& app, const SessionView&) {
    app.screen.chart_shown = !app.screen.chart_shown;
    // Hiding the chart changes nothing else: panels that made way for it do not return.
    if (!app.screen.chart_shown) return false;
    app.screen.watchlist_shown = false;
    if (app.screen.focus == Focus::Watchlist) app.screen.focus = Focus::Positions;
    if (!chart_and_level2_fit(app)) app.screen.level2_shown = false;
    return false;
}
bool run_chart_scale(App& app, const SessionView&) {
    // Switches between 1 and 5; the setting can be changed while the chart is hidden.
    app.screen.chart_minutes = app.screen.chart_minutes == 1 ? 5 : 1;
    app.say(fmt::format("Chart in {}-minute bars", app.screen.chart_minutes));
    return false;
}
bool run_watch_active(App& app, const SessionView& view) {
    if (!view.active_symbol) {
        app.say("No active symbol — / finds one");
    } else {
        add_to_watchlist(app, *view.active_symbol);
    }
    return false;
}
// What hides the orders table, in the words that say how to show it again.
std::string_view orders_hidden_by(const App& app) {
    return app.screen.watchlist_shown ? "The orders table is hidden by the watchlist — w hides it"
                                      : "The orders table is hidden by the level 2 panel — l hides it";
}
// A key acts only on the order the trader sees.
bool orders_hidden(App& app) {
    // Lets the key through when another table has the focus, leaving the rest to the command. Only
    // a focused orders table that is not drawn stops it, with a line saying which panel is in the
    // way.
    if (app.screen.focus != Focus::Orders || table_drawn(app, true)) return false;
    app.say(std::string(orders_hidden_by(app)));
    return true;
}
bool run_change(App& app, const SessionView& view) {
    if (!orders_hidden(app)) open_order_change(app, view);
    return false;
}
bool run_nudge_up(App& app, const SessionView& view) {
    if (!orders_hidden(app)) nudge_selected_order(app, view, 1);
    return false;
}
bool run_nudge_down(App& app, const SessionView& view) {
    if (!orders_hidden(app)) nudge_selected_order(app, view, -1);
    return false;
}
bool run_cancel_all(App& app, const SessionView&) { return ask_cancel_all(app), false; }
bool run_flatten(App& app, const SessionView&) { return ask_flatten(app), false; }
bool run_close_or_cancel(App& app, const SessionView& view) {
    // What x does depends on the focus: it removes a symbol, cancels an order or asks to close a
    // position.
    switch (app.screen.focus) {
        case Focus::Watchlist:
            // No selection is passed as SIZE_MAX, an index beyond the end of the list.
            if (app.screen.watchlist_shown) remove_from_watchlist(app, app.screen.watchlist_table.selected.value_or(SIZE_MAX));
            break;
        case Focus::Orders:
            // A key acts only on what the trader sees.
            if (!orders_hidden(app)) cancel_selected_order(app, view);
            break;
        case Focus::Positions:
            // The flag picks the table: false asks about the positions, true about the orders.
            if (!table_drawn(app, false)) {
                app.say("The positions table is not shown — enlarge the terminal");
            } else {
                close_selected_position(app, view);
            }
            break;
    }
    return false;
}

}  // namespace

// The one list of normal-screen keys, read by both the lookup and the help line. It is built on
// the first call and lives until the program ends, so pointers to its rows stay valid.
const std::vector<KeyCommand>& normal_keymap() {
    using term::KeyCode;
    // These masks decide only where a command appears in the help line. The lookup ignores them,
    // so a key works in every connection state and its command must check for itself.
    constexpr unsigned kLive = kShownConnected;
    constexpr unsigned kIdle = kShownDisconnected;
    constexpr unsigned kAll = kShownConnected | kShownConnecting | kShownDisconnected;
    // The order of the rows is the order of the help line. A row with empty help has its key
    // described elsewhere or not at all: "↑↓/jk:select" speaks for the row below it as well.
    // Capitals are keys of their own, so k moves up while K asks to cancel all orders.
    static const std::vector<KeyCommand> keymap = {
        {{KeyCode::key(NamedKey::Up), KeyCode::character('k')}, "↑↓/jk:select", kLive, "`k`", run_move_up},
        {{KeyCode::key(NamedKey::Down), KeyCode::character('j')}, "", kShownNever, "`j`", run_move_down},
        {{KeyCode::key(NamedKey::Home)}, "", kShownNever, "Home", run_move_first},
        {{KeyCode::key(NamedKey::End)}, "", kShownNever, "End", run_move_last},
        {{KeyCode::key(NamedKey::Tab)}, "Tab:focus", kLive, "Tab", run_toggle_focus},
        {{KeyCode::character('/')}, "/:symbol", kLive, "`/`", run_symbol_prompt},
        {{KeyCode::character('b')}, "b:buy", kLive, "`b`", run_buy},
        {{KeyCode::character('s')}, "s:sell", kLive, "`s`", run_sell},
        {{KeyCode::character('l')}, "l:level 2", kLive, "`l`", run_level2},
        {{KeyCode::character('w')}, "w:watchlist", kLive, "`w`", run_watchlist},
        {{KeyCode::character('g')}, "g:chart", kLive, "`g`", run_chart},
        {{KeyCode::character('G')}, "", kShownNever, "`G`", run_chart_scale},
        {{KeyCode::character('W')}, "", kShownNever, "`W`", run_watch_active},
        {{KeyCode::character('L')}, "", kShownNever, "`L`", run_locates},
        {{KeyCode::character('x')}, "x:close/cancel", kLive, "`x`", run_close_or_cancel},
        {{KeyCode::character('e')}, "e:change", kLive, "`e`", run_change},
        {{KeyCode::character('+'), KeyCode::character('=')}, "+/-:nudge", kLive, "`+`", run_nudge_up},
        {{KeyCode::character('-')}, "", kShownNever, "`-`", run_nudge_down},
        {{KeyCode::character('K')}, "K:cancel all", kLive, "`K`", run_cancel_all},
        {{KeyCode::character('F')}, "F:flatten", kLive, "`F`", run_flatten},
        {{KeyCode::character('a')}, "a:accounts", kLive, "`a`", run_accounts},
        {{KeyCode::character('c')}, "c:connect", kIdle, "`c`", run_connect},
        {{KeyCode::character('d')}, "", kShownNever, "`d`", run_disconnect},
        {{KeyCode::character('r')}, "r:refresh", kLive, "`r`", run_refresh},
        {{KeyCode::character('m')}, "m:messages", kAll, "`m`", run_messages},
        {{KeyCode::key(NamedKey::Esc)}, "Esc:config", kLive | kIdle, "Esc", run_settings},
        {{KeyCode::character('q')}, "q:quit", kAll, "`q`", run_quit},
    };
    return keymap;
}

// Gives the first row that lists the key, or null when none does.
const KeyCommand* normal_command(const term::KeyCode& code) {
    for (const KeyCommand& command : normal_keymap()) {
        if (std::find(command.keys.begin(), command.keys.end(), code) != command.keys.end()) return &command;
    }
    return nullptr;
}

std::string help_line(const App& app) {
    // Exactly one bit is set, with a usable handle taking precedence over an attempt under way.
    const unsigned now = app.connection.handle() ? kShownConnected : app.connection.connecting() ? kShownConnecting : kShownDisconnected;
    std::string line = now == kShownConnecting ? " connecting…" : "";
    for (const KeyCommand& command : normal_keymap()) {
        if ((command.shown & now) == 0 || command.help.empty()) continue;
        // An empty line starts with one space and later entries are set off by two: " ↑↓/jk:select
        // Tab:focus". While connecting, the line already has text, so its first command gets two
        // as well.
        line += line.empty() ? " " : "  ";
        line += command.help;
    }
    return line;
}

// Handles one key press on the normal screen and returns true when the program shall quit.
bool normal_key(App& app, const SessionView& view, const KeyEvent& key) {
    // A Control or Alt chord is never the plain key's command: Ctrl+X must not close a position.
    const KeyCommand* command = is_chord(key) ? nullptr : normal_command(key.code);
    bool quit = false;
    if (command != nullptr) {
        quit = command->run(app, view);
    } else {
        // Chords land here too, since they are kept from the table above; a hotkey can therefore
        // use Control or Alt.
        run_hotkey(app, view, key);
    }
    // A row that went before this key has been seen: from the next key on, the row selected is chosen.
    app.screen.position_gone.reset();
    return quit;
}

// Moves through the accounts with wrapping, chooses one or leaves. The index is kept in the screen
// state, so it survives between key presses.
void account_picker_key(App& app, const KeyEvent& key) {
    const auto& code = key.code;
    if (is_chord(key)) return;
    const std::size_t n = app.state.accounts.size();
    // Leaves without switching accounts; q closes the picker here and does not quit the program.
    if (code.is(NamedKey::Esc) || code.is_char('q')) {
        app.screen.mode = Mode::Normal;
    } else if (code.is(NamedKey::Up) || code.is_char('k')) {
        // With 3 accounts, index 0 goes to 2. With none the index is left alone, as it is for
        // moving down, where the remainder would divide by zero.
        if (n > 0) app.screen.account_picker_index = (app.screen.account_picker_index == 0 ? n : app.screen.account_picker_index) - 1;
    } else if (code.is(NamedKey::Down) || code.is_char('j')) {
        if (n > 0) app.screen.account_picker_index = (app.screen.account_picker_index + 1) % n;
    } else if (code.is(NamedKey::Enter)) {
        switch_to_picked_account(app);
    }
}

}  // namespace kesmarin::tui
