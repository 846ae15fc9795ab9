#pragma once

// A drawn area read back as text, so a test compares a whole popup or table in one expectation
// (EXPECT_THAT(rows_of(buf, area), ElementsAre(...))) instead of probing cell by cell.

#include <string>
#include <vector>

#include "term/buffer.hpp"

namespace kesmarin::testing {

inline std::vector<std::string> rows_of(const tui::term::Buffer& buf, tui::term::Rect area) {
    std::vector<std::string> rows;
    for (int y = area.y; y < area.y + area.height; ++y) {
        std::string row;
        for (int x = area.x; x < area.x + area.width; ++x) row += buf.at(x, y).symbol;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace kesmarin::testing
