#pragma once

// Broker calls in tests of the terminal application: the app's lanes on a scripted handle, and a
// wait until every call made so far has ended and its outcome is applied.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app.hpp"
#include "broker_calls.hpp"

namespace kesmarin::testing {

inline void attach_lanes(tui::App& app, SharedBrokerHandle handle) {
    app.handle = handle;
    auto lanes = tui::start_lanes(handle, app.outcomes.first);
    ASSERT_TRUE(lanes);
    app.lanes.emplace(std::move(*lanes));
}

// Until the lanes are idle and no outcome is left; outcomes may start further calls.
inline void finish_calls(tui::App& app) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const bool idle = !app.lanes || app.lanes->idle();
        const bool applied = tui::take_outcomes(app);
        if (idle && !applied) return;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "broker calls still running";
        if (!applied) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace kesmarin::testing
