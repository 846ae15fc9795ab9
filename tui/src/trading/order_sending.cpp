#include "trading/order_sending.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "session/broker_calls.hpp"
#include "screen/cells.hpp"
#include "popups/confirmation.hpp"
#include "session/connection_state.hpp"
#include "app/debug_log.hpp"
#include "kesmarin/order_check.hpp"
#include "session/lifecycle.hpp"
#include "kesmarin/order_book.hpp"
#include "screen/session_view.hpp"
#include "session/ticks.hpp"
#include "trading/cancels_in_flight.hpp"
#include "trading/fresh_quotes.hpp"
#include "trading/order_ends.hpp"
#include "trading/orders_on_their_way.hpp"
#include "trading/short_locates.hpp"

namespace kesmarin::tui {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The chain id counts too, so an update that carries another order id within the same chain is
// still recognised.
bool is_id_of(const Order& order, const std::string& id) { return order.orderId == id || order.orderChainId == id; }

// The order a check looks for is the one that carries its client reference: a resend of the same
// size is another order.
template <class Row>
bool matches(const UnknownOutcome& check, const Row& order) {
    return !check.client_ref.empty() && read<&Order::clientOrderId>(order) == check.client_ref;
}

// Whole seconds, cut and not rounded: 12.9 seconds reads as 12 s.
std::string seconds_after(SteadyClock::time_point keyed, SteadyClock::time_point now) {
    return fmt::format("{} s after its key", std::chrono::duration_cast<std::chrono::seconds>(now - keyed).count());
}

// Says what became of the order found for `check`, and follows it when it has not ended.
void resolve(App& app, const UnknownOutcome& check, const Order& order) {
    const std::string id = order.orderId.value_or(order_key(order).value_or("?"));
    const std::string end = order_end_words(order);
    const std::string how = check.given_up ? seconds_after(check.keyed, SteadyClock::now())
                                           : std::string("found after checking");
    check.say(app, fmt::format("{} → order {} {} ({})", check.description, id, end.empty() ? "accepted" : end, how));
    app.ring_for(order);
    // An order with no end words is still working; following it lets a later update say how it
    // ended.
    if (end.empty()) app.trading.followed_orders.insert_or_assign(id, check.description);
}

void check_unknown_outcome(App& app, const OrderRequest& order, const std::string& description, const Say& say,
                           SteadyClock::time_point keyed) {
    UnknownOutcome check;
    check.description = description;
    check.client_ref = order.client_ref;
    check.keyed = keyed;
    check.deadline = SteadyClock::now() + app.trading.safety.unknown_outcome_check;
    check.say = say;
    // It may have arrived already, while the request waited for its answer.
    for (const auto& [key, known] : app.state.session_orders) {
        if (matches(check, known)) {
            resolve(app, check, known.unpack());
            return;
        }
    }
    app.trading.unknown_outcomes.push_back(std::move(check));
    ask_order_history(app);
}

Outcome placed(OrderRequest order, std::string description, Say say, Done done, SteadyClock::time_point keyed,
               std::uint64_t sent, Result<std::string> r) {
    return [=, r = std::move(r)](App& app) {
        note_placement_answered(app.trading, order.client_ref);
        std::optional<std::string> taken_as;
        if (r) {
            // Its update may have come first (an order that fills at once): say the end now.
            // (A new order's chain is keyed by its own id.)
            const auto known = app.state.session_orders.find(*r);
            const std::string end = known ? order_end_words(*known) : std::string();
            if (end.empty()) {
                say(app, fmt::format("{} → order {} accepted", description, *r));
                app.trading.followed_orders.insert_or_assign(*r, description);
            } else {
                say(app, fmt::format("{} → order {} {}", description, *r, end));
                app.ring_for(*known);
            }
            taken_as = *r;
        } else if (r.error().not_sent()) {
            say(app, fmt::format("{} not sent: {}", description, r.error().message()));
        } else if (r.error().outcome_unknown()) {
            say(app, fmt::format("{}: outcome unknown — checking", description));
            check_unknown_outcome(app, order, description, say, keyed);
        } else {
            say(app, fmt::format("{} failed: {}", description, r.error()));
        }
        // An order of unknown outcome stays on its way until it shows up or its check gives up.
        if (r || !r.error().outcome_unknown()) note_order_answered(app, sent, taken_as);
        if (done) done(app, taken_as);
    };
}

// A dialog or hotkey order that sells (or buys back) no more than the position holds reduces it:
// the broker is told so (DXtrade's leg), as a half-close tells it.
PositionEffect effect_on_position(const App& app, const OrderRequest& order) {
    // Holding 100, a sale of 100 closes and a sale of 150 opens; holding -50, a purchase of 50
    // closes. A position without a quantity counts as zero and is reduced by neither side.
    for (const Position& p : app.state.positions) {
        if (p.symbol != order.symbol) continue;
        const double held = p.quantity.value_or(0.0);
        const bool reduces = order.side == Side::Sell ? held > 0 : held < 0;
        if (reduces && order.quantity <= std::abs(held) + 1e-9) return PositionEffect::Closing;
    }
    return PositionEffect::Opening;
}

// The questions an order may need, in the order they are asked; each yes moves to the next.
enum class Question { NoReference, DelayedQuote, OutsideHours, NotShortable, NoLocate, LiveAccount, None };

// Why an order that would wait for the open needs a word outside the regular session: a market
// order, and a stop (one that may not trigger outside it); nothing in the session.
std::optional<std::string> held_until_open(const App& app, const OrderRequest& order) {
    const bool waits = order.type == OrderType::Market || order.type == OrderType::StopMarket ||
                       (order.type == OrderType::StopLimit && !order.outside_regular_hours);
    if (!waits || in_regular_session(app, order.symbol)) return std::nullopt;
    if (order.type == OrderType::Market) return "outside regular hours MKT orders are held until the open on most venues";
    return "outside regular hours stops do not trigger until the open on most venues";
}

std::optional<std::string> question_text(const App& app, const OrderRequest& order, const OrderVoice& voice,
                                         Question q) {
    const std::string what = fmt::format("{} on {}", describe(order), account_label(app));
    switch (q) {
        case Question::NoReference:
            // An old quote was waited on before this, or said yes to.
            if (order.market() || voice.old_quote_accepted || fresh_reference(app, order.symbol, order.side)) {
                return std::nullopt;
            }
            return fmt::format("{} — no quote to judge its price by: send anyway?", what);
        case Question::DelayedQuote: {
            if (voice.confirmed) return std::nullopt;
            const auto quote = app.state.quotes.find(order.symbol);
            if (quote == app.state.quotes.end() || !quote->second.delayed) return std::nullopt;
            return fmt::format("{} — priced off a DELAYED quote?", what);
        }
        case Question::OutsideHours: {
            const auto why = held_until_open(app, order);
            if (!why) return std::nullopt;
            return fmt::format("{} — {}: send anyway?", what, *why);
        }
        case Question::NotShortable: {
            if (voice.closes) return std::nullopt;
            const auto why = not_shortable(app, order);
            if (!why) return std::nullopt;
            return fmt::format("{} — {}: send anyway?", what, *why);
        }
        case Question::NoLocate: {
            if (voice.closes) return std::nullopt;
            const auto missing = missing_locate(app, order);
            if (!missing) return std::nullopt;
            return fmt::format("{} — {}: send anyway?", what, *missing);
        }
        case Question::LiveAccount:
            if (voice.confirmed || !is_live_account(app)) return std::nullopt;
            return fmt::format("{} — a LIVE account?", what);
        case Question::None: break;
    }
    return std::nullopt;
}

// Sends `order` as it is: "Sending BUY 1 AAPL @ 190.25…" now, its outcome when it comes.
using Placer = std::function<Result<std::string>(BrokerHandle&, const OrderRequest&)>;

void send_order(App& app, OrderRequest order, Say say, Done done, bool closes, std::string description,
                Placer place = {}) {
    // The link may have changed since the key or the question that led here.
    if (auto why = refusal(app, closes ? Sending::RiskReducing : Sending::NewOrder)) {
        say(app, fmt::format("{}: {}", description, *why));
        if (done) done(app, std::nullopt);
        return;
    }
    const auto keyed = SteadyClock::now();
    order.deadline = keyed + kSendWithin;
    if (order.client_ref.empty() && app.connection.handle()) order.client_ref = app.connection.handle()->client_reference();
    say(app, fmt::format("Sending {}…", description));
    debug_log("sending {}", description);
    const std::uint64_t sent = note_order_on_its_way(app, order);
    note_placement_sent(app.trading, order.client_ref);
    // Its bytes go out after those of the account's order keyed before it.
    order.turn = std::make_shared<SendTurn>(order.deadline);
    LaneJob job;
    job.start_by = order.deadline;
    job.turn = order.turn;
    job.account = order.account;
    job.run = [=](BrokerHandle& h) -> Outcome {
        return placed(order, description, say, done, keyed, sent, place ? place(h, order) : h.place_order(order));
    };
    job.not_run = [=](std::string why) -> Outcome {
        return [=](App& app) {
            note_placement_answered(app.trading, order.client_ref);
            note_order_answered(app, sent, std::nullopt);
            say(app, fmt::format("{} {}", description, why));
            if (done) done(app, std::nullopt);
        };
    };
    on_trading_lane(app, std::move(job));
}

// Asks the first question that applies and returns; a yes calls this again from the question after
// it. An unconfirmed order on a delayed quote in a live account is asked about the quote, goes on
// past the locate if none is missing, and is then asked about the account.
void ask_then_send(App& app, OrderRequest order, OrderVoice voice, Done done, Question from) {
    for (auto q = from; q != Question::None; q = static_cast<Question>(static_cast<int>(q) + 1)) {
        auto text = question_text(app, order, voice, q);
        if (!text) continue;
        // The account of this moment is kept with the question, so that a switch to another one
        // before the answer can be noticed.
        const std::optional<std::string> account = app.state.current_account_id();
        const auto next = static_cast<Question>(static_cast<int>(q) + 1);
        Confirmation c;
        c.question = std::move(*text);
        c.still_valid = [account](const App& now) { return account_changed(now, account); };
        c.on_yes = [order, voice, done, next](App& now) { ask_then_send(now, order, voice, done, next); };
        // A no ends the order, and the callback hears that nothing was taken.
        c.on_no = [done](App& now) {
            if (done) done(now, std::nullopt);
        };
        c.back_to = voice.back_to;
        c.say = voice.say;
        ask(app, std::move(c));
        return;
    }
    // Reached only when no question is left, so this runs after the last yes, and before a
    // send_instead as well.
    if (voice.on_send) voice.on_send(app);
    if (voice.send_instead) return voice.send_instead(app, std::move(order));
    // Built before the order is moved into the call below.
    const std::string description = describe(order) + voice.also;
    send_order(app, std::move(order), voice.say, std::move(done), voice.closes, description, voice.place);
}

// Its prices on the tick and the order checks against the quote of now: a fresh one, or the old
// one the trader said yes to.
std::expected<void, std::string> checked(App& app, OrderRequest& order, bool closes, bool old_quote_accepted = false) {
    if (order.limit_price) order.limit_price = round_to_tick(*order.limit_price, tick_for(app, order.symbol, *order.limit_price));
    if (order.stop_price) order.stop_price = round_to_tick(*order.stop_price, tick_for(app, order.symbol, *order.stop_price));
    const auto reference = old_quote_accepted ? reference_price(app.state, order.symbol, order.side)
                                              : fresh_reference(app, order.symbol, order.side);
    const OrderTicket ticket{order.quantity, order.market(), order.limit_price, order.stop_price, reference, closes,
                             order.side, lot_for(app, order.symbol)};
    return check_order(ticket, app.config.risk);
}

// An order parked for a fresh quote, with what it needs to go on: the account it was keyed on.
struct WaitingOrder {
    OrderRequest order;
    OrderVoice voice;
    Done done;
    std::optional<std::string> account;

    void refuse(App& app, const std::string& why) const {
        voice.say(app, fmt::format("{} not sent: {}", describe(order), why));
        if (done) done(app, std::nullopt);
    }
};

// No fresh quote came: the trader decides, where the question can be asked. A yes sends at the
// price of the old quote, checked against it.
void ask_about_old_quote(App& app, WaitingOrder w) {
    const std::string age = quote_age_words(app, w.order.symbol, w.order.side);
    // A question from elsewhere would take the trader out of what they are doing now.
    if (app.screen.mode != w.voice.back_to) {
        return w.refuse(app, fmt::format("{}'s quote is {} old and no fresh one came", w.order.symbol, age));
    }
    Confirmation c;
    c.question = fmt::format("{}'s quote is {} old: send at {}?", w.order.symbol, age, price_words(w.order));
    c.still_valid = [account = w.account](const App& now) { return account_changed(now, account); };
    c.on_no = [done = w.done](App& now) {
        if (done) done(now, std::nullopt);
    };
    c.back_to = w.voice.back_to;
    c.say = w.voice.say;
    c.on_yes = [w](App& now) mutable {
        w.voice.old_quote_accepted = true;
        submit_order(now, std::move(w.order), std::move(w.voice), std::move(w.done));
    };
    ask(app, std::move(c));
}

void resume_waiting(App& app, WaitingOrder w, QuoteWaitEnd end) {
    if (auto why = refusal(app, w.voice.closes ? Sending::RiskReducing : Sending::NewOrder)) return w.refuse(app, *why);
    if (app.state.current_account_id() != w.account) {
        return w.refuse(app, "the account changed while it waited for a fresh quote");
    }
    if (end == QuoteWaitEnd::Overdue) return w.refuse(app, "another question held it past its wait for a fresh quote");
    if (end == QuoteWaitEnd::TimeUp) return ask_about_old_quote(app, std::move(w));
    if (w.voice.reprice) {
        const auto reference = reference_price(app.state, w.order.symbol, w.order.side);
        if (!reference) {
            return w.refuse(app, fmt::format("no {} for {} now", w.order.side == Side::Buy ? "ask" : "bid", w.order.symbol));
        }
        w.voice.reprice(w.order, *reference);
    }
    submit_order(app, std::move(w.order), std::move(w.voice), std::move(w.done));
}

// The order's quote is too old to price or judge it: it waits (the screen does not) for a fresh
// one and goes on priced off that; when none comes in time the trader is asked.
void wait_then_submit(App& app, OrderRequest order, OrderVoice voice, Done done) {
    const std::string symbol = order.symbol;
    voice.say(app, fmt::format("{}'s quote is {} old — waiting for a fresh one…", symbol, quote_age_words(app, symbol, order.side)));
    // The dialog's own step as an order leaves it (a second Enter sends nothing twice); its
    // questions then come back to where the screen is.
    if (voice.on_send) {
        std::exchange(voice.on_send, {})(app);
        voice.back_to = app.screen.mode;
    }
    WaitingOrder w{std::move(order), std::move(voice), std::move(done), app.state.current_account_id()};
    const Side side = w.order.side;
    wait_for_fresh_quote(app, symbol, side, [w = std::move(w)](App& now, QuoteWaitEnd end) { resume_waiting(now, w, end); });
}

}  // namespace

// Gives an empty Say the status line as its target, so the code after it can call it without
// testing.
Say or_status(Say say) {
    if (say) return say;
    return [](App& app, std::string text) { app.say(std::move(text)); };
}

std::string price_words(const OrderRequest& r) {
    if (r.stop() && r.stop_price) {
        const std::string stop = fmt::format("stop {:.2f}", *r.stop_price);
        return r.market() || !r.limit_price ? stop : fmt::format("{} limit {:.2f}", stop, *r.limit_price);
    }
    if (r.market() || !r.limit_price) return "market";
    return fmt::format("{:.2f}", *r.limit_price);
}

std::string describe(const OrderRequest& r) {
    const std::string head = fmt::format("{} {} {}", to_string(r.side), shares(r.quantity), r.symbol);
    if (r.stop() && r.stop_price) return fmt::format("{} {}", head, price_words(r));
    if (r.market() || !r.limit_price) return fmt::format("{} at {}", head, price_words(r));
    return fmt::format("{} @ {}", head, price_words(r));
}

void submit_order(App& app, OrderRequest order, OrderVoice voice, Done done) {
    voice.say = or_status(std::move(voice.say));
    auto refuse = [&](std::string why) {
        voice.say(app, std::move(why));
        if (done) done(app, std::nullopt);
    };
    if (auto why = refusal(app, voice.closes ? Sending::RiskReducing : Sending::NewOrder)) return refuse(*why);
    if (!voice.old_quote_accepted && quote_is_old(app, order.symbol, order.side)) {
        return wait_then_submit(app, std::move(order), std::move(voice), std::move(done));
    }
    if (auto ok = checked(app, order, voice.closes, voice.old_quote_accepted); !ok) {
        return refuse(fmt::format("{}: {}", voice.refused, ok.error()));
    }
    if (!voice.closes) order.position_effect = effect_on_position(app, order);
    order.account = app.state.current_account_id().value_or("");
    ask_then_send(app, std::move(order), std::move(voice), std::move(done), Question::NoReference);
}

// For orders whose questions are already answered, such as a replacement. It is passed on as not
// closing, so the refusal rules for new orders apply to it.
void send_decided_order(App& app, OrderRequest order, std::string description, Say say, Done done) {
    say = or_status(std::move(say));
    if (auto ok = checked(app, order, false); !ok) {
        say(app, fmt::format("{} not sent: {}", description, ok.error()));
        if (done) done(app, std::nullopt);
        return;
    }
    send_order(app, std::move(order), std::move(say), std::move(done), false, std::move(description));
}

namespace {

// " — 5 of 10 filled @ 190.00": what an order that ended unfilled had traded first.
std::string filled_first(const Order& order) {
    const double filled = std::abs(order.filledQuantity.value_or(0.0));
    if (filled <= 0) return {};
    const std::string of = fmt::format("{} of {}", shares(filled), shares(std::abs(order.quantity.value_or(filled))));
    if (order.averagePrice) return fmt::format(" — {} filled @ {:.2f}", of, *order.averagePrice);
    return fmt::format(" — {} filled", of);
}

}  // namespace

std::string order_end_words(const Order& order) {
    switch (order_status(order.status)) {
        case OrderStatus::Filled: {
            const double filled = std::abs(order.filledQuantity.value_or(order.quantity.value_or(0.0)));
            if (order.averagePrice) return fmt::format("filled {} @ {:.2f}", shares(filled), *order.averagePrice);
            return fmt::format("filled {}", shares(filled));
        }
        case OrderStatus::Cancelled:
            return (order.rejectReason ? fmt::format("cancelled: {}", *order.rejectReason) : std::string("cancelled")) +
                   filled_first(order);
        case OrderStatus::Rejected: return fmt::format("rejected: {}", order.rejectReason.value_or("no reason given"));
        case OrderStatus::Expired: return "expired" + filled_first(order);
        default: return {};
    }
}

std::string order_update_line(const Order& order) {
    const std::string words = order_end_words(order);
    if (words.empty()) return {};
    return fmt::format("Order {} {}", order.orderId.value_or(order.orderChainId.value_or("?")), words);
}

void follow_order_updates(App& app, const std::vector<Order>& orders) {
    // Before anything below takes a placement as answered: its end is then its answer's to say.
    say_order_ends(app, app.state.session_orders, app.state.current_account_id().value_or(""), orders);
    forget_orders_listed(app.trading, orders);
    for (const Order& order : orders) {
        for (auto it = app.trading.unknown_outcomes.begin(); it != app.trading.unknown_outcomes.end(); ++it) {
            if (!matches(*it, order)) continue;
            resolve(app, *it, order);
            app.trading.unknown_outcomes.erase(it);
            break;
        }
        for (auto it = app.trading.followed_orders.begin(); it != app.trading.followed_orders.end(); ++it) {
            if (!is_id_of(order, it->first)) continue;
            if (!order_end_words(order).empty()) {
                app.trading.unconfirmed_cancels.erase(it->first);
                app.trading.followed_orders.erase(it);
            }
            break;
        }
    }
}

bool expire_unknown_outcomes(App& app, SteadyClock::time_point now) {
    bool said = false;
    for (UnknownOutcome& check : app.trading.unknown_outcomes) {
        // A check given up stays in the list so that a late report can still find it; the flag
        // keeps the warning from being repeated.
        if (check.given_up || now < check.deadline) continue;
        check.say(app, fmt::format("{}: outcome still unknown — check the orders table before sending it again",
                                   check.description));
        // Still said if the broker reports it later, with how late.
        check.given_up = true;
        // From here the order no longer counts as on its way, although its outcome is still open.
        forget_order_given_up(app.trading, check.client_ref);
        said = true;
    }
    return said;
}

std::optional<SteadyClock::time_point> next_unknown_outcome_deadline(const TradingState& trading) {
    std::optional<SteadyClock::time_point> next;
    for (const UnknownOutcome& check : trading.unknown_outcomes) {
        // The deadline of a check given up has passed; counting it would keep the next deadline in
        // the past.
        if (check.given_up) continue;
        if (!next || check.deadline < *next) next = check.deadline;
    }
    return next;
}

bool expire_unconfirmed_cancels(App& app, SteadyClock::time_point now) {
    forget_settled_cancels(app, now);
    bool said = false;
    std::erase_if(app.trading.unconfirmed_cancels, [&](const auto& entry) {
        if (now < entry.second) return false;
        note_cancel_ended(app, entry.first);  // said not confirmed: the key may send it again
        const PackedOrder* order = app.state.session_orders.row(entry.first);
        if (!order || !is_terminal_status(order->get<&Order::status>())) {
            app.say(fmt::format("Cancel of {} not confirmed — the order may still be working", entry.first));
            said = true;
        }
        return true;
    });
    return said;
}

// The earliest moment at which a cancel turns overdue, or none when no cancel is waiting.
std::optional<SteadyClock::time_point> next_cancel_deadline(const TradingState& trading) {
    std::optional<SteadyClock::time_point> next;
    for (const auto& [id, deadline] : trading.unconfirmed_cancels) {
        if (!next || deadline < *next) next = deadline;
    }
    return next;
}

}  // namespace kesmarin::tui
