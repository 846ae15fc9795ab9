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
        ASSERT_TRUE(done()) << said();
    }

    // The lines said lately, oldest first: what a failed wait shows.
    std::string said(std::size_t last = 8) const {
        const auto& lines = app.line.log.lines();
        std::string out;
        for (std::size_t i = lines.size() > last ? lines.size() - last : 0; i < lines.size(); ++i) {
            out += lines[i].text + "\n";
        }
        return out;
    }

    // The directory outlives the program (its journal is there).
    TempDir dir;
    tui::App app{Config{}};
};

}  // namespace kesmarin::testing
