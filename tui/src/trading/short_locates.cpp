/*
 * Sends locate requests and answers to offers, words what becomes of them, and judges whether a
 * sale would go short without cover. Each request goes out through on_trading_lane with one
 * closure that reports both a broker result and a failure to the Say it was given. Later states
 * arrive separately through follow_locate_update. For the judgement, days_shorts replays the day's
 * orders of a symbol, and missing_locate and not_shortable measure a new sale against what that
 * replay leaves held.
 */
#include "trading/short_locates.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kesmarin/order_book.hpp"
#include "kesmarin/short_locates.hpp"
#include "screen/cells.hpp"
#include "screen/session_view.hpp"
#include "session/broker_calls.hpp"
#include "session/connection_state.hpp"
#include "trading/orders_on_their_way.hpp"

namespace kesmarin::tui {

namespace {

// The pointer leads into app.state.short_locates, so it must not be kept past a change of that
// list. Null means the id is not there yet.
const ShortLocateRequest* known_locate(const App& app, const std::string& id) {
    const auto it = std::ranges::find(app.state.short_locates, id, &ShortLocateRequest::id);
    return it == app.state.short_locates.end() ? nullptr : &*it;
}

std::string shares_of(const ShortLocateRequest& r) {
    // The server may offer another number than was asked for: with 100 asked and 60 available the
    // line says 60. An available quantity of 0 falls back to the number asked.
    const std::int64_t n = r.quote && r.quote->available_quantity > 0 ? r.quote->available_quantity : r.quantity;
    return fmt::format("{} {}", n, r.symbol.empty() ? std::string("shares") : r.symbol);
}

// `desk_open`: the desk shows the keys to answer an offer; the status line tells them otherwise.
std::string update_line(const ShortLocateRequest& r, bool desk_open) {
    const std::string_view answer = desk_open ? "" : " — L to accept or decline";
    switch (r.status) {
        // The empty line tells follow_locate_update to say nothing.
        case ShortLocateStatus::Pending: return {};
        case ShortLocateStatus::Quoted:
            if (!r.quote) return fmt::format("Locate {}: {} offered{}", r.id, shares_of(r), answer);
            return fmt::format("Locate {}: {} offered at {}{}", r.id, shares_of(r), offer_words(*r.quote), answer);
        case ShortLocateStatus::Accepted:
            if (!r.quote) return fmt::format("Locate {} accepted: {}", r.id, shares_of(r));
            return fmt::format("Locate {} accepted: {} at {}", r.id, shares_of(r), offer_words(*r.quote));
        case ShortLocateStatus::Declined: return fmt::format("Locate {} declined: {}", r.id, shares_of(r));
        case ShortLocateStatus::Expired: return fmt::format("Locate {} expired: {}", r.id, shares_of(r));
        case ShortLocateStatus::Failed:
            return fmt::format("Locate {} for {} refused: {}", r.id, shares_of(r),
                               r.reason.empty() ? std::string("the server gave no reason") : r.reason);
    }
    return {};
}

// One accept or decline of an offer on the trading lane.
void answer_offer(App& app, const ShortLocateRequest& r, bool accept, Say say) {
    const std::string verb = accept ? "Accept" : "Decline";
    if (auto why = refusal(app, Sending::Request)) return say(app, fmt::format("{} of locate {}: {}", verb, r.id, *why));
    if (!is_open(r)) {
        return say(app, fmt::format("Locate {} is {} — nothing to {}", r.id, to_string(r.status), accept ? "accept" : "decline"));
    }
    // Only an accept needs an offer; a decline goes on for a request that is still open without
    // one.
    if (accept && r.status != ShortLocateStatus::Quoted) {
        return say(app, fmt::format("Locate {} has no offer yet — wait for it", r.id));
    }
    // The insert both tests and marks the id, so a second key press before the answer stops here.
    // It has to come after the checks above: a return after it without sending would leave the id
    // marked and block later answers.
    if (!app.trading.locate_answers.insert(r.id).second) {
        return say(app, fmt::format("Locate {}: an answer is already on its way", r.id));
    }
    say(app, fmt::format("{} locate {} ({})…", accept ? "Accepting" : "Declining", r.id, shares_of(r)));
    // The id is copied because the closures run later, when the request behind r may be gone.
    const std::string id = r.id;
    const auto answered = [id, verb, say](App& now, const Result<>& result) {
        // The mark goes first, whatever the result, so that a failed or unanswered try can be
        // repeated. Success says nothing here: the new status brings its own line through
        // follow_locate_update.
        now.trading.locate_answers.erase(id);
        if (result) return;
        if (result.error().outcome_unknown()) {
            return say(now, fmt::format("{} of locate {}: no answer ({}) — the table shows what the server made of it", verb,
                                        id, result.error().message()));
        }
        say(now, fmt::format("{} of locate {} failed: {}", verb, id, result.error().message()));
    };
    // The first function makes the broker call and leaves the App alone; the App changes only in
    // the function it returns. The second turns a reason into an error for the same closure, so
    // the mark is released on that path too.
    on_trading_lane(app, {[id, accept, answered](BrokerHandle& h) -> Outcome {
                              Result<> result = accept ? h.accept_short_locate(id) : h.decline_short_locate(id);
                              return [answered, result = std::move(result)](App& now) { answered(now, result); };
                          },
                          [answered](std::string why) -> Outcome {
                              return [answered, why](App& now) { answered(now, fail(Error::broker(why))); };
                          },
                          std::nullopt});
}

// What the day's orders of a symbol did to its short side: the shares they sold short (or will,
// as far as they still work or are on their way), and what is held once all of them went.
struct DaysShorts {
    double sold_short = 0;
    double held_after = 0;
};

// The shares of a sale of `shares` that go short when `held` are held.
double sold_short_by(double shares, double held) { return std::max(0.0, shares - std::max(held, 0.0)); }

// Replayed from what was held before the day's first fill, the day's orders oldest first: a
// locate covers the short sales of its day, and shares bought back do not give it back.
DaysShorts days_shorts(const App& app, const std::string& symbol) {
    const std::int64_t day_start = today_order_range_ms(app.seams.clock->now()).first;
    struct Sale {
        bool sell;
        double filled;
        double working;
    };
    std::vector<Sale> sales;
    double bought = 0;
    double sold = 0;
    // As they filled: the orders table's order is by entry, and an order entered first may fill last.
    std::vector<const PackedOrder*> orders;
    for (const auto& [key, row] : app.state.session_orders) {
        if (row.get<&Order::instrument>() == symbol) orders.push_back(&row);
    }
    // Equal times fall back to the order key, which keeps the replay the same whatever order the
    // rows were collected in.
    std::ranges::sort(orders, [](const PackedOrder* a, const PackedOrder* b) {
        const std::string_view x = order_time_key(*a), y = order_time_key(*b);
        return x != y ? x < y : order_key(*a) < order_key(*b);
    });
    for (const PackedOrder* row : orders) {
        const PackedOrder& o = *row;
        // An order without a created time is counted as one of today's.
        if (const auto created = o.get<&Order::createdTime>(); created && *created < day_start) continue;
        const bool sell = o.get<&Order::side>() == "SELL";
        const double filled = std::abs(o.get<&Order::filledQuantity>().value_or(0.0));
        // Only an order that has not ended can still sell its rest: 100 ordered with 30 filled
        // leaves 70 working, and 0 once the status is terminal.
        const double working = is_terminal_status(o.get<&Order::status>())
                                   ? 0.0
                                   : std::max(0.0, std::abs(o.get<&Order::quantity>().value_or(0.0)) - filled);
        (sell ? sold : bought) += filled;
        sales.push_back({sell, filled, working});
    }
    DaysShorts day;
    // Undoes the day's fills to find the starting point: -50 held now, after 100 bought and 150
    // sold, means 0 held before them. From there the order of fills matters: selling first makes
    // 150 sold short, buying first only 50.
    double held = shares_held(app, symbol) - bought + sold;
    // Only the part beyond the shares held counts as short. From 100 held, a sale of 150 adds 50
    // and leaves -50; a further sale of 20 then adds all 20.
    const auto sell = [&](double shares) {
        day.sold_short += sold_short_by(shares, held);
        held -= shares;
    };
    for (const Sale& s : sales) {
        if (s.sell) {
            sell(s.filled);
        } else {
            held += s.filled;
        }
    }
    // Working sales come after all the fills, as if they filled completely. Working buys are left
    // out, so shares not yet bought cover nothing.
    for (const Sale& s : sales) {
        if (s.sell) sell(s.working);
    }
    sell(shares_on_their_way(app, app.state.current_account_id().value_or(""), symbol, Side::Sell));
    day.held_after = held;
    return day;
}

}  // namespace

void say_locate(App& app, std::string text) {
    // The desk takes its copy before the text is moved away below.
    if (app.screen.mode == Mode::Locates) app.screen.locate_desk.message = text;
    app.say(std::move(text));
}

std::string offer_words(const ShortLocateQuote& quote) {
    return fmt::format("{:.4f}/share, {} in all", quote.rate_per_share, fmt(quote.total_cost));
}

void ask_for_locate(App& app, const std::string& symbol, std::int64_t quantity, Say say) {
    if (auto why = refusal(app, Sending::Request)) return say(app, fmt::format("Locate of {} {}: {}", quantity, symbol, *why));
    say(app, fmt::format("Asking for a locate of {} {}…", quantity, symbol));
    const auto asked = [symbol, quantity, say](App& now, const Result<>& result) {
        if (result) return;  // the request's states come on the push channel
        if (result.error().outcome_unknown()) {
            return say(now, fmt::format("Locate of {} {}: no answer ({}) — its offer shows in the table if the server took it",
                                        quantity, symbol, result.error().message()));
        }
        // An HTTP error means the server did answer, hence "refused"; other known errors are
        // "failed".
        const std::string_view what = result.error().kind() == Error::Kind::HttpError ? "refused" : "failed";
        say(now, fmt::format("Locate of {} {} {}: {}", quantity, symbol, what, result.error().message()));
    };
    on_trading_lane(app, {[symbol, quantity, asked](BrokerHandle& h) -> Outcome {
                              // The request is sent while this capture is being built, so within
                              // the first function; the returned one only reports the result.
                              return [asked, result = h.request_short_locate(symbol, quantity)](App& now) {
                                  asked(now, result);
                              };
                          },
                          [asked](std::string why) -> Outcome {
                              return [asked, why](App& now) { asked(now, fail(Error::broker(why))); };
                          },
                          std::nullopt});
}

void accept_locate(App& app, const ShortLocateRequest& r, Say say) { answer_offer(app, r, true, std::move(say)); }
void decline_locate(App& app, const ShortLocateRequest& r, Say say) { answer_offer(app, r, false, std::move(say)); }

void follow_locate_update(App& app, const ShortLocateRequest& update) {
    const ShortLocateRequest* known = known_locate(app, update.id);
    // Compares with the state as it was, so this has to run before the update is stored there. A
    // new quote under an unchanged status is not said again.
    if (known != nullptr && known->status == update.status) return;
    if (std::string line = update_line(update, app.screen.mode == Mode::Locates); !line.empty()) say_locate(app, std::move(line));
}

double shares_held(const App& app, const std::string& symbol) {
    double held = 0;
    for (const Position& p : app.state.positions) {
        // A position without a quantity counts as 0, as does a symbol with no position.
        if (position_symbol(p) == symbol) held += p.quantity.value_or(0.0);
    }
    return held;
}

bool symbol_needs_locate(const App& app, const std::string& symbol) {
    const auto instrument = std::ranges::find(app.state.instruments, std::optional(symbol), &Instrument::symbol);
    return instrument != app.state.instruments.end() && needs_locate(*instrument) == true;
}

std::optional<std::string> missing_locate(const App& app, const OrderRequest& order) {
    if (order.side != Side::Sell) return std::nullopt;
    if (!symbol_needs_locate(app, order.symbol)) return std::nullopt;
    const DaysShorts day = days_shorts(app, order.symbol);
    // Measured against what is left once the day's other sales have gone: with 30 held after them,
    // a sale of 50 is short by 20. The 1e-9 below absorbs rounding in the doubles.
    const double short_part = sold_short_by(order.quantity, day.held_after);
    if (short_part <= 1e-9) return std::nullopt;  // no short after it
    const std::int64_t located = accepted_locate_shares(app.state.short_locates, order.symbol);
    if (located <= 0) return fmt::format("{} needs a locate to sell short and none is accepted (L asks for one)", order.symbol);
    // The locate has to cover the whole day's short sales: 60 sold short before and 50 now make
    // 110, past 100 located, though 50 alone would fit.
    const double total = day.sold_short + short_part;
    if (total <= static_cast<double>(located) + 1e-9) return std::nullopt;
    return fmt::format("{} {} sold short today, past the {} located (L asks for more)", shares(total), order.symbol, located);
}

Shortability shortability(double indication) {
    // The bounds themselves fall to the lower class: 2.5 is hard to borrow and 1.5 is not
    // shortable.
    if (indication > 2.5) return Shortability::Easy;
    if (indication > 1.5) return Shortability::HardToBorrow;
    return Shortability::NotShortable;
}

std::optional<std::string> not_shortable(const App& app, const OrderRequest& order) {
    if (order.side != Side::Sell) return std::nullopt;
    const auto indication = app.state.shortable.find(order.symbol);
    // A symbol without an indication raises no objection, and neither does one that is hard to
    // borrow.
    if (indication == app.state.shortable.end() || shortability(indication->second) != Shortability::NotShortable) {
        return std::nullopt;
    }
    if (sold_short_by(order.quantity, days_shorts(app, order.symbol).held_after) <= 1e-9) return std::nullopt;
    return fmt::format("{} is shown not shortable", order.symbol);
}

}  // namespace kesmarin::tui
