#pragma once

// Every broker call of the terminal application goes through here to one of the session's lanes;
// none runs on the screen thread.

#include "app/app.hpp"
#include "session/lanes.hpp"

namespace kesmarin::tui {

// Hands `job` to the session's trading, cancel (`urgent`: ahead of the cancels waiting there) or
// data lane. Without a session its not-run outcome is applied at once.
void on_trading_lane(App& app, LaneJob job);
void on_cancel_lane(App& app, LaneJob job, bool urgent = false);
void on_data_lane(App& app, LaneJob job);

// A data-lane job whose outcome only matters when it fails: the failure goes to the debug log.
void on_data_lane_quietly(App& app, std::string what, std::move_only_function<Result<>(BrokerHandle&)> call);

// Asks the broker (on the data lane) for the subscription changes the registry has settled;
// nothing without a session (a new session renews everything anyway).
void flush_subscriptions(App& app, std::chrono::steady_clock::time_point now);

// Applies every outcome that has come back; true when any did.
bool take_outcomes(App& app);

}  // namespace kesmarin::tui
