#include "layout.hpp"

#include <numeric>

namespace kesmarin::tui::term {

namespace {

using Kind = Constraint::Kind;

// Takes up to `excess` rows away from the rows of `kind`, last row first.
void shrink(std::vector<int>& sizes, const std::vector<Constraint>& cs, Kind kind, int& excess) {
    for (std::size_t i = sizes.size(); i-- > 0 && excess > 0;) {
        if (cs[i].kind != kind) continue;
        const int take = std::min(sizes[i], excess);
        sizes[i] -= take;
        excess -= take;
    }
}

}  // namespace

std::vector<Rect> split_vertical(Rect area, const std::vector<Constraint>& cs) {
    const int total = std::max(0, area.height);
    std::vector<int> sizes(cs.size());
    for (std::size_t i = 0; i < cs.size(); ++i) {
        sizes[i] = cs[i].kind == Kind::Percentage ? total * cs[i].value / 100 : cs[i].value;
    }
    const int used = std::accumulate(sizes.begin(), sizes.end(), 0);
    if (used > total) {
        int excess = used - total;
        shrink(sizes, cs, Kind::Min, excess);
        shrink(sizes, cs, Kind::Percentage, excess);
        // Fixed rows: the middle ones go before the first and the last.
        for (std::size_t i = sizes.size(); i-- > 0 && excess > 0;) {
            if (i == 0 || i + 1 == sizes.size()) continue;
            const int take = std::min(sizes[i], excess);
            sizes[i] -= take;
            excess -= take;
        }
        shrink(sizes, cs, Kind::Length, excess);
    } else if (used < total) {
        // The spare rows go to the Min rows, else to the last percentage row.
        int spare = total - used;
        std::size_t target = cs.size();
        for (std::size_t i = 0; i < cs.size(); ++i) {
            if (cs[i].kind == Kind::Min) {
                target = i;
                break;
            }
            if (cs[i].kind == Kind::Percentage) target = i;
        }
        if (target < cs.size()) sizes[target] += spare;
    }
    std::vector<Rect> out;
    int y = area.y;
    for (int h : sizes) {
        out.push_back({area.x, y, area.width, h});
        y += h;
    }
    return out;
}

}  // namespace kesmarin::tui::term
