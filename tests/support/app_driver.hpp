#pragma once

// A test that drives the terminal application the way the main loop does: keys, then `update`
// until something holds.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/main_loop.hpp"
#include "input/commands.hpp"
#include "support/temp_dir.hpp"

namespace kesmarin::testing {

class AppDriver : public ::testing::Test {
public:
    void key(tui::term::KeyEvent k) { (void)tui::handle_key(app, tui::update(app), k); }
    void key(char c) { key(tui::term::KeyEvent::of(c)); }

    template <class Pred>
    void wait_until(Pred done, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            (void)tui::update(app);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(done()) << app.line.text;
    }

    // The directory outlives the program (its journal is there).
    TempDir dir;
    tui::App app{Config{}};
};

}  // namespace kesmarin::testing
