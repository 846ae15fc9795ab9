#pragma once

// Broker calls in tests of the terminal application: the app's lanes on a scripted handle, and a
// wait until every call made so far has ended and its outcome is applied.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "session/broker_calls.hpp"

namespace kesmarin::testing {

// The app connected to `handle`, its events (when given) from `events`; no lanes.
inline tui::Connected& connect_app(tui::App& app, SharedBrokerHandle handle,
                                   std::optional<Receiver<BrokerEvent>> events = std::nullopt) {
    return app.connection.now.emplace<tui::Connected>(tui::Connected{.handle = std::move(handle), .events = std::move(events)});
}

// A connect under way that never answers.
inline tui::ConnectAttempt unanswered_attempt() {
    auto answer = channel<Result<BrokerSession>>();
    auto steps = channel<std::string>();
    return {std::move(answer.second), std::move(steps.second), {}};
}

inline void attach_lanes(tui::App& app, SharedBrokerHandle handle) {
    auto lanes = tui::start_lanes(handle, app.outcomes.first);
    ASSERT_TRUE(lanes);
    connect_app(app, handle).lanes.emplace(std::move(*lanes));
}

// Until the lanes are idle and no outcome is left; outcomes may start further calls.
inline void finish_calls(tui::App& app) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const bool idle = !app.connection.lanes() || app.connection.lanes()->idle();
        const bool applied = tui::take_outcomes(app);
        if (idle && !applied) return;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "broker calls still running";
        if (!applied) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace kesmarin::testing
