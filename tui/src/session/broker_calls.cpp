/*
 * Passes broker work to the session's lanes and applies what comes back. A job gets the broker
 * handle, not the App, and returns an Outcome: a function that changes the App later, when
 * take_outcomes runs it, or null when there is nothing to apply. Jobs therefore capture their
 * arguments by value. Subscription changes take the same path, from the registry to the data lane.
 */
#include "session/broker_calls.hpp"

#include "app/debug_log.hpp"

#include <fmt/ranges.h>

namespace kesmarin::tui {

namespace {

void on_lane(App& app, Lane* lane, LaneJob job, bool urgent) {
    if (lane == nullptr) {
        // The outcome runs inside this call, so a caller without a session must expect the App to
        // have changed on return. Both `not_run` and the outcome it gives may be empty.
        if (job.not_run) {
            if (Outcome outcome = job.not_run("not sent: not connected")) outcome(app);
        }
        return;
    }
    lane->submit(std::move(job), urgent);
}

}  // namespace

void on_trading_lane(App& app, LaneJob job) {
    // The lanes are looked up at every call, so no lane pointer is kept from one session to the
    // next.
    on_lane(app, app.connection.lanes() ? &app.connection.lanes()->trading : nullptr, std::move(job), false);
}

void on_cancel_lane(App& app, LaneJob job, bool urgent) {
    on_lane(app, app.connection.lanes() ? &app.connection.lanes()->cancels : nullptr, std::move(job), urgent);
}

void on_data_lane(App& app, LaneJob job) { on_lane(app, app.connection.lanes() ? &app.connection.lanes()->data : nullptr, std::move(job), false); }

void on_data_lane_quietly(App& app, std::string what, std::move_only_function<Result<>(BrokerHandle&)> call) {
    // Both closures copy `what`, since either may have to log it. The call can only be moved, and
    // invoking it needs a mutable lambda.
    on_data_lane(app, {[what, call = std::move(call)](BrokerHandle& h) mutable -> Outcome {
                           if (auto r = call(h); !r) debug_log("{} failed: {}", what, r.error());
                           return nullptr;
                       },
                       [what](std::string why) -> Outcome {
                           debug_log("{} {}", what, why);
                           return nullptr;
                       },
                       std::nullopt});
}

namespace {

// The chart's bars: a refusal (TWS's pacing, say) is the trader's to know, the chart meanwhile
// building its bars from the prints.
void ask_for_bars(App& app, std::vector<std::string> add, std::vector<std::string> remove) {
    on_data_lane(app, {[add, remove](BrokerHandle& h) -> Outcome {
                           auto r = h.subscribe_bars(add, remove);
                           if (r) return nullptr;
                           // The message is copied out as text here, while the chart and the
                           // status are touched only once the outcome is given the App.
                           return [why = r.error().message()](App& now) {
                               now.state.chart.history_stopped();
                               now.say(why);
                           };
                       },
                       [](std::string why) -> Outcome {
                           debug_log("subscribe_bars {}", why);
                           return nullptr;
                       },
                       std::nullopt});
}

}  // namespace

void flush_subscriptions(App& app, std::chrono::steady_clock::time_point now) {
    // This return must stay ahead of take_due: changes taken with no lane to carry them would be
    // lost.
    if (!app.connection.lanes()) return;
    for (SubscriptionRegistry::Changes& c : app.feed.subscriptions.take_due(now)) {
        if (c.feed == Feed::Bars) {
            // The chart drops a removed symbol at once, without waiting for the broker, and before
            // the next line moves the list away.
            for (const std::string& gone : c.remove) app.state.chart.forget(gone);
            ask_for_bars(app, std::move(c.add), std::move(c.remove));
            continue;
        }
        if (c.feed != Feed::Quote) {
            const bool books = c.feed == Feed::Depth;
            // Both methods take additions and removals together, so one member pointer serves
            // either feed. Adding A and removing B on Depth is logged as "subscribe_depth(+A -B)".
            const auto call = books ? &BrokerHandle::subscribe_depth : &BrokerHandle::subscribe_timeandsale;
            on_data_lane_quietly(app,
                                 fmt::format("{}(+{} -{})", books ? "subscribe_depth" : "subscribe_timeandsale",
                                             fmt::join(c.add, ","), fmt::join(c.remove, ",")),
                                 [call, add = c.add, remove = c.remove](BrokerHandle& h) { return (h.*call)(add, remove); });
            continue;
        }
        // Quotes have a separate call for each direction. Removals are submitted first so lines
        // can be given up before more are asked for, and an empty list sends nothing.
        if (!c.remove.empty()) {
            on_data_lane_quietly(app, fmt::format("unsubscribe_quotes({})", fmt::join(c.remove, ",")),
                                 [symbols = c.remove](BrokerHandle& h) { return h.unsubscribe_quotes(symbols); });
        }
        if (!c.add.empty()) {
            on_data_lane_quietly(app, fmt::format("subscribe_quotes({})", fmt::join(c.add, ",")),
                                 [symbols = c.add](BrokerHandle& h) { return h.subscribe_quotes(symbols); });
        }
    }
}

bool take_outcomes(App& app) {
    auto outcomes = app.outcomes.second.try_recv_all();
    if (!outcomes) return false;
    // Outcomes run in the order the batch holds them.
    for (Outcome& outcome : *outcomes) outcome(app);
    return !outcomes->empty();
}

}  // namespace kesmarin::tui
