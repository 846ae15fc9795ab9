/*
 * Turns a pressed key into a trading action on the view's active symbol. The key is compared with
 * the configured bindings, and the first match is looked up in a table of actions, checked for a
 * refusal and run. Limit and stop actions price an order off the current quote and pass it to
 * submit_order, while the close actions go through ask_to_close first. A full close is queued as a
 * job on the trading lane, whose result comes back as a function applied to the App. Both kinds of
 * close share app.trading.closes_in_flight, keyed by position identity: the entry is made before
 * sending and dropped when the close is known not to stand.
 */
#include "input/hotkeys.hpp"

#include <cmath>

#include "session/broker_calls.hpp"
#include "screen/cells.hpp"
#include "trading/closes_in_flight.hpp"
#include "trading/order_ends.hpp"
#include "popups/confirmation.hpp"
#include "session/connection_state.hpp"
#include "app/debug_log.hpp"
#include "kesmarin/order_check.hpp"
#include "trading/order_sending.hpp"
#include "session/ticks.hpp"

namespace kesmarin::tui {

using term::KeyCode;
using term::NamedKey;

// Tries a single character first, then the table of names, then function keys. Gives nothing when
// read_key_text cannot read the text.
std::optional<HotkeySpec> parse_hotkey(std::string_view text) {
    const auto read = read_key_text(text);
    if (!read) return std::nullopt;
    HotkeySpec spec;
    spec.mods = {read->shift, read->ctrl, read->alt};
    if (read->character) {
        // Going through unsigned char keeps a byte above 127 from turning negative where char is
        // signed.
        spec.code = KeyCode::character(static_cast<unsigned char>(*read->character));
        return spec;
    }
    static const std::pair<std::string_view, KeyCode> named[] = {
        {"Enter", KeyCode::key(NamedKey::Enter)},   {"Esc", KeyCode::key(NamedKey::Esc)},
        {"Tab", KeyCode::key(NamedKey::Tab)},       {"Backspace", KeyCode::key(NamedKey::Backspace)},
        {"Delete", KeyCode::key(NamedKey::Delete)}, {"Insert", KeyCode::key(NamedKey::Insert)},
        {"Home", KeyCode::key(NamedKey::Home)},     {"End", KeyCode::key(NamedKey::End)},
        {"PageUp", KeyCode::key(NamedKey::PageUp)}, {"PageDown", KeyCode::key(NamedKey::PageDown)},
        {"Up", KeyCode::key(NamedKey::Up)},         {"Down", KeyCode::key(NamedKey::Down)},
        {"Left", KeyCode::key(NamedKey::Left)},     {"Right", KeyCode::key(NamedKey::Right)},
        {"Space", KeyCode::character(' ')},
    };
    // A name not found here is taken for a function key: "F5" loses its first letter and the rest
    // is read as 5. std::stoi throws when no digits follow, so any new name that read_key_text may
    // return needs a row in the table above.
    for (const auto& [name, code] : named) {
        if (read->name == name) {
            spec.code = code;
            return spec;
        }
    }
    // "F1" to "F12": the only names left that the configuration reads.
    spec.code = KeyCode::f(std::stoi(read->name.substr(1)));
    return spec;
}

// Ctrl and alt must agree exactly, but a binding that asks for shift also accepts the key without
// it, since terminals often report a capital letter as the character alone. It does not work the
// other way: a binding without shift does not match a key that arrives with shift set.
bool hotkey_matches(const HotkeySpec& spec, const term::KeyEvent& key) {
    if (spec.code != key.code) return false;
    term::Modifiers with_shift = key.mods;
    with_shift.shift = true;
    return spec.mods == key.mods || spec.mods == with_shift;
}

// The offset is added with its own sign for both sides: at a reference of 100.00, -0.05 gives
// 99.95 whether buying or selling. No offset means the reference price itself.
std::optional<double> get_limit_price(const App& app, const std::string& symbol, bool buy, std::optional<double> offset) {
    const auto reference = reference_price(app.state, symbol, buy ? Side::Buy : Side::Sell);
    if (!reference) return std::nullopt;
    return *reference + offset.value_or(0.0);
}

namespace {

// The first position in the symbol, or null. The pointer leads into app.state.positions, so it
// must not be kept across a change to that list.
const Position* position_in(const App& app, const std::string& symbol) {
    for (const Position& p : app.state.positions) {
        if (p.symbol == symbol) return &p;
    }
    return nullptr;
}

// Whether the broker emptied the side an order of `side` is priced off (no ask to buy at).
bool emptied_side(const App& app, const std::string& symbol, Side side) {
    // A symbol with no quote entry at all gives false, which leads the caller to the "No quote"
    // message instead of the one about a missing side.
    const auto quote = app.state.quotes.find(symbol);
    return quote != app.state.quotes.end() && (side == Side::Buy ? quote->second.no_ask : quote->second.no_bid);
}

// limit_buy, limit_sell and close_half: a day limit order at the reference price plus `offset`
// (a stop there, for the stop actions); absent (and the status says why) without a quote.
std::optional<OrderRequest> limit_at_quote(App& app, const std::string& symbol, Side side, double quantity,
                                           std::optional<double> offset, OrderType type = OrderType::Limit) {
    auto price = get_limit_price(app, symbol, side == Side::Buy, offset);
    if (!price) {
        const char* missing = side == Side::Buy ? "ask" : "bid";
        app.say(emptied_side(app, symbol, side) ? fmt::format("No {} for {} now — nothing sent", missing, symbol)
                                                : fmt::format("No quote for {} — press r", symbol));
        return std::nullopt;
    }
    OrderRequest order;
    order.symbol = symbol;
    order.side = side;
    order.type = type;
    order.quantity = quantity;
    (type == OrderType::StopMarket ? order.stop_price : order.limit_price) = *price;
    // Before the open or after the close a limit that may not fill there waits, priced off a
    // quote that will be old by then.
    order.outside_regular_hours = type == OrderType::Limit && !in_regular_session(app, symbol);
    return order;
}

// The price of `limit_at_quote` again, off the fresh quote an order waited for.
std::function<void(OrderRequest&, double)> at_quote(std::optional<double> offset, OrderType type = OrderType::Limit) {
    // The offset and type are captured by value because the function is called after this one has
    // returned. The sum must stay the same as in get_limit_price, or a repriced order would land
    // elsewhere: with an offset of -0.05, a fresh reference of 101.00 gives 100.95.
    return [offset, type](OrderRequest& order, double reference) {
        (type == OrderType::StopMarket ? order.stop_price : order.limit_price) = reference + offset.value_or(0.0);
    };
}

// A binding without a quantity trades 1, the same default that lots() shows in the label.
void limit_at_quote_now(App& app, const HotkeyBinding& binding, const std::string& symbol, Side side) {
    auto order = limit_at_quote(app, symbol, side, binding.quantity.value_or(1.0), binding.price_offset);
    if (!order) return;
    submit_order(app, std::move(*order),
                 {.refused = side == Side::Buy ? "Buy refused" : "Sell refused", .reprice = at_quote(binding.price_offset)});
}

// stop_buy and stop_sell: a stop at the reference price plus `offset` (a sell stop below the bid,
// a buy stop above the ask), for the binding's quantity, else for the position it protects.
void stop_at_quote_now(App& app, const HotkeyBinding& binding, const std::string& symbol, Side side) {
    double quantity = binding.quantity.value_or(0.0);
    // The position is consulted just when the binding names no quantity; a given quantity is used
    // as it stands.
    if (!binding.quantity) {
        const Position* p = position_in(app, symbol);
        const double held = p != nullptr ? p->quantity.value_or(0.0) : 0.0;
        // A sell stop protects a long position (held above 0) and a buy stop a short one (held
        // below 0). A missing position or an unknown quantity counts as 0 and is turned away for
        // both sides.
        if (side == Side::Sell ? held <= 0 : held >= 0) {
            app.say(fmt::format("No {} position in {} to protect — give the hotkey a quantity", side == Side::Sell ? "long" : "short",
                                symbol));
            return;
        }
        // Shorts are held as negative numbers while the order takes its direction from `side`:
        // -300 held becomes a buy stop for 300.
        quantity = std::abs(held);
    }
    auto order = limit_at_quote(app, symbol, side, quantity, binding.price_offset, OrderType::StopMarket);
    if (!order) return;
    submit_order(app, std::move(*order), {.refused = side == Side::Buy ? "Buy stop refused" : "Sell stop refused",
                                          .reprice = at_quote(binding.price_offset, OrderType::StopMarket)});
}

// Nothing is sent from here; the position is handed to ask_to_close, with `half` telling which
// close is wanted.
void ask_to_close_now(App& app, const std::string& symbol, bool half) {
    const Position* p = position_in(app, symbol);
    if (p == nullptr) {
        app.say(fmt::format("No open position in {}", symbol));
        return;
    }
    ask_to_close(app, *p, half);
}

// Stop actions call this just when a quantity is set, because without one they follow the
// position's size and "×1" would be untrue.
std::string lots(const HotkeyBinding& b) { return fmt::format("{}", whole(b.quantity.value_or(1.0))); }

}  // namespace

// Each row holds the action's name, whether it closes a position, its label and the function to
// run. The closing flag decides which kind of refusal run_hotkey checks for. The table is static,
// so pointers handed out by hotkey_action stay valid.
const std::vector<HotkeyAction>& hotkey_actions() {
    static const std::vector<HotkeyAction> actions = {
        {"limit_buy", false, [](const HotkeyBinding& b) { return "buy×" + lots(b); },
         [](App& app, const HotkeyBinding& b, const std::string& symbol) { limit_at_quote_now(app, b, symbol, Side::Buy); }},
        {"limit_sell", false, [](const HotkeyBinding& b) { return "sell×" + lots(b); },
         [](App& app, const HotkeyBinding& b, const std::string& symbol) { limit_at_quote_now(app, b, symbol, Side::Sell); }},
        {"stop_buy", false, [](const HotkeyBinding& b) { return b.quantity ? "buy stop×" + lots(b) : std::string("buy stop"); },
         [](App& app, const HotkeyBinding& b, const std::string& symbol) { stop_at_quote_now(app, b, symbol, Side::Buy); }},
        {"stop_sell", false, [](const HotkeyBinding& b) { return b.quantity ? "sell stop×" + lots(b) : std::string("sell stop"); },
         [](App& app, const HotkeyBinding& b, const std::string& symbol) { stop_at_quote_now(app, b, symbol, Side::Sell); }},
        {"close_position", true, [](const HotkeyBinding&) { return std::string("close"); },
         [](App& app, const HotkeyBinding&, const std::string& symbol) { ask_to_close_now(app, symbol, false); }},
        {"close_half", true, [](const HotkeyBinding&) { return std::string("½close"); },
         [](App& app, const HotkeyBinding&, const std::string& symbol) { ask_to_close_now(app, symbol, true); }},
    };
    return actions;
}

// Null for an unknown name; run_hotkey relies on that to report it.
const HotkeyAction* hotkey_action(std::string_view name) {
    for (const HotkeyAction& action : hotkey_actions()) {
        if (action.name == name) return &action;
    }
    return nullptr;
}

namespace {

// The order carrying `client_ref` may have come, and ended, while its answer was awaited.
void say_end_of_carrier(App& app, const std::string& client_ref) {
    // Does nothing when no row carries the reference, or when the row yields no order key yet.
    const PackedOrder* row = carrying(app, client_ref);
    if (row == nullptr) return;
    if (const auto key = order_key(row->unpack())) say_end_now_known(app, *key);
}

}  // namespace

// Sends the close of a whole position without asking. The bookkeeping is done before the job is
// queued, and then either `run` or `not_run` must settle it, so a new way out of the job has to do
// so too.
void close_position_now(App& app, const Position& p, bool quiet) {
    const std::string symbol = position_symbol(p);
    if (auto why = refusal(app, Sending::RiskReducing)) {
        app.say(fmt::format("Close of {}: {}", symbol, *why));
        return;
    }
    // The identity is copied out because the answer arrives later, when `p` may no longer exist.
    const std::string identity = position_identity(p);
    const double quantity = p.quantity.value_or(0.0);
    // A short position is closed by buying, so its reference is taken from the buy side; a long
    // one uses the sell side. The quantity keeps its sign in the request.
    CloseRequest request{position_code(p), symbol, quantity,
                         reference_price(app.state, symbol, quantity < 0 ? Side::Buy : Side::Sell),
                         app.config.risk.price_collar_percent};
    request.account = app.state.current_account_id().value_or("");
    // One deadline serves the request, its turn and the latest start of the job, so they expire
    // together.
    request.deadline = std::chrono::steady_clock::now() + kSendWithin;
    // The reference is fixed before sending, so that an order whose answer never came can still be
    // found by it.
    if (app.connection.handle()) request.client_ref = app.connection.handle()->client_reference();
    debug_log("close_position {}", symbol);
    if (!quiet) app.say(fmt::format("Closing {}…", symbol));
    note_close_sent(app.trading, p);
    note_order_role(app.trading, request.client_ref, fmt::format("close of {}", symbol));
    // Its fill, pushed before the answer, is said after the answer's line.
    note_placement_sent(app.trading, request.client_ref);
    // Drops the in-flight entry, for the outcomes in which no close is left standing.
    auto forget = [identity](App& now) { now.trading.closes_in_flight.erase(identity); };
    // A close keeps its key's place among the account's orders, as an order does.
    request.turn = std::make_shared<SendTurn>(request.deadline);
    LaneJob job;
    job.start_by = request.deadline;
    job.turn = request.turn;
    job.account = request.account;
    // The job works on the broker handle and its own copies; changes to the App wait for the
    // function it returns.
    job.run = [request, identity, forget, quiet](BrokerHandle& h) -> Outcome {
        auto r = h.close_position(request);
        return [symbol = request.symbol, client_ref = request.client_ref, identity, forget, quiet,
                r = std::move(r)](App& now) {
            // Matches note_placement_sent above and runs first on every outcome, before any line
            // about the order's end.
            note_placement_answered(now.trading, client_ref);
            if (r) {
                // With an order id the in-flight close is tied to that order, and the role noted
                // under the client reference is noted under the id as well. Without one, the close
                // is merely marked as answered.
                if (r->order_id) {
                    note_close_order(now.trading, identity, *r->order_id);
                    note_order_role(now.trading, *r->order_id, fmt::format("close of {}", symbol));
                } else {
                    note_close_answered(now.trading, identity);
                }
                if (!quiet) now.say(r->words.empty() ? fmt::format("Close of {} accepted", symbol)
                                                     : fmt::format("Close of {} accepted: {}", symbol, r->words));
                // It may have filled before the answer named it.
                if (r->order_id) say_end_now_known(now, *r->order_id);
            } else if (r.error().not_sent()) {
                now.say(fmt::format("Close of {} not sent: {}", symbol, r.error().message()));
                forget(now);
            } else if (r.error().outcome_unknown()) {
                // The entry is kept here, unlike in the failures around it: the close may have
                // reached the broker, and forgetting it would make a second close look harmless.
                // It is noted with the client reference and a time for checking again.
                note_close_unknown(now.trading, identity, client_ref,
                                   std::chrono::steady_clock::now() + now.trading.safety.unknown_outcome_check);
                now.say(fmt::format("Close of {}: outcome unknown — watch the position", symbol));
                say_end_of_carrier(now, client_ref);
            } else {
                now.say(fmt::format("Close of {} failed: {}", symbol, r.error()));
                forget(now);
            }
        };
    };
    // The job never ran, so the entry is dropped just as for a close that was not sent.
    job.not_run = [symbol, forget, client_ref = request.client_ref](std::string why) -> Outcome {
        return [symbol, forget, why, client_ref](App& now) {
            note_placement_answered(now.trading, client_ref);
            now.say(fmt::format("Close of {} {}", symbol, why));
            forget(now);
        };
    };
    on_trading_lane(app, std::move(job));
}

double half_close_quantity(const App& app, const Position& p) {
    // At least one lot, so a position of one share can still be halved away, and never more
    // than is held: a half is whole lots, rounded down.
    const double held = std::abs(p.quantity.value_or(0.0));
    const double lot = lot_for(app, position_symbol(p));
    // With a lot of 1, holding 5 gives 2.5 and so 2; holding 1 is raised from 0.5 to 1; holding
    // 0.4 is raised to 1, capped at 0.4 and rounded down to 0. With a lot of 100, holding 250
    // gives 125 and so 100.
    return round_down_to_lot(std::min(std::max(held * 0.5, lot), held), lot);
}

// Empty when a half can be sent, otherwise the message to show. Holding 0.4 with a lot of 1 ends
// up here, as does a quantity of 0 or an unknown one.
std::string nothing_to_half_close(const App& app, const Position& p) {
    if (half_close_quantity(app, p) > 0) return {};
    const double lot = lot_for(app, position_symbol(p));
    return fmt::format("{} {} is less than {} — nothing to send", shares(std::abs(p.quantity.value_or(0.0))),
                       position_symbol(p), lot == 1.0 ? std::string("a whole share") : fmt::format("a lot of {}", shares(lot)));
}

void close_half_now(App& app, const Position& p) {
    if (std::string nothing = nothing_to_half_close(app, p); !nothing.empty()) return app.say(std::move(nothing));
    const double q = p.quantity.value_or(0.0);
    // A short is halved by buying and a long by selling, with no offset, so the limit is the
    // reference price itself.
    auto order = limit_at_quote(app, position_symbol(p), q < 0 ? Side::Buy : Side::Sell, half_close_quantity(app, p), std::nullopt);
    if (!order) return;
    order->position_effect = PositionEffect::Closing;
    // Noted after the order was built, so a missing quote leaves no in-flight entry behind, and
    // before submit_order, whose callback updates or erases that entry.
    note_close_sent(app.trading, p);
    // The close question asked already, naming the account and a delayed quote.
    submit_order(app, std::move(*order), {.refused = "Close ½ refused", .confirmed = true, .closes = true, .reprice = at_quote(std::nullopt)},
                 [identity = position_identity(p)](App& now, const std::optional<std::string>& taken_as) {
                     // An id means the order was taken, and the entry is tied to it; no id erases
                     // the entry so the position no longer counts as being closed.
                     if (taken_as) {
                         note_close_order(now.trading, identity, *taken_as);
                     } else {
                         now.trading.closes_in_flight.erase(identity);
                     }
                 });
}

// True means the key was used up, even when the action was refused or had no symbol; false means
// no binding matched and the key is free for other use.
bool run_hotkey(App& app, const SessionView& view, const term::KeyEvent& key) {
    for (const HotkeyBinding& binding : app.config.hotkeys) {
        // A binding whose key text cannot be read is passed over. The first match ends the search,
        // so the order of the bindings decides when two fit the same key.
        auto spec = parse_hotkey(binding.key);
        if (!spec || !hotkey_matches(*spec, key)) continue;
        const HotkeyAction* action = hotkey_action(binding.action);
        const bool closes = action != nullptr && action->closes;
        // The action is looked up before this check because closes are judged as risk-reducing. An
        // unknown action counts as a new order.
        if (auto why = refusal(app, closes ? Sending::RiskReducing : Sending::NewOrder)) {
            app.say(*why);
            return true;
        }
        if (!view.active_symbol) {
            app.say("No active symbol — navigate to a position or order first");
            return true;
        }
        if (action == nullptr) {
            // The configuration's reader refuses these; a binding made in code may still have one.
            app.say(fmt::format("Unknown hotkey action: {}", binding.action));
            return true;
        }
        action->run(app, binding, *view.active_symbol);
        return true;
    }
    return false;
}

}  // namespace kesmarin::tui
