/*
 * Draws text and styles into a grid of cells, clipped to the grid's area. set_line places its
 * spans through set_string, each starting at the column the one before returned. A double-width
 * character keeps its bytes in its first cell and leaves the next one empty, so row_text yields it
 * once.
 */
#include "buffer.hpp"

#include "unicode.hpp"

#include <algorithm>

namespace kesmarin::tui::term {

int Line::width() const {
    int w = 0;
    for (const Span& s : spans) w += text_width(s.content);
    return w;
}

Buffer::Buffer(Rect area) : area_(area), cells_(static_cast<std::size_t>(std::max(0, area.width * area.height))) {}

int Buffer::set_string(int x, int y, std::string_view text, Style style, int max_width) {
    if (y < area_.y || y >= area_.bottom()) return x;
    // Columns left of the area count against max_width too: from x = -2 with 5 columns, an area
    // starting at 0 gets columns 0 to 2.
    const int limit = std::min(area_.right(), x + std::max(0, max_width));
    std::size_t pos = 0;
    // The last cell begun in this call; a combining mark that comes before any has nothing to join
    // and is dropped.
    Cell* previous = nullptr;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = next_code_point(text, pos);
        const std::string_view bytes = text.substr(start, pos - start);
        const int w = char_width(cp);
        if (w == 0) {
            // Combining marks join the character before them; controls are dropped.
            if (cp >= 0x300 && previous != nullptr) previous->symbol.append(bytes);
            continue;
        }
        // A double-width character with one column left is not split; writing ends there.
        if (x + w > limit) break;
        if (x < area_.x) {
            x += w;
            continue;
        }
        Cell& cell = at(x, y);
        cell.symbol.assign(bytes);
        cell.apply(style);
        previous = &cell;
        for (int k = 1; k < w; ++k) {
            Cell& hidden = at(x + k, y);
            hidden.symbol.clear();
            hidden.apply(style);
        }
        x += w;
    }
    return x;
}

int Buffer::set_line(int x, int y, const Line& line, int max_width) {
    const int end = x + max_width;
    for (const Span& span : line.spans) {
        if (x >= end) break;
        x = set_string(x, y, span.content, span.style, end - x);
    }
    return x;
}

void Buffer::set_style(Rect rect, Style style) {
    // Clipping comes first because at() does no bounds check.
    rect = rect.intersect(area_);
    for (int y = rect.y; y < rect.bottom(); ++y) {
        for (int x = rect.x; x < rect.right(); ++x) at(x, y).apply(style);
    }
}

void Buffer::reset(Rect rect) {
    rect = rect.intersect(area_);
    for (int y = rect.y; y < rect.bottom(); ++y) {
        for (int x = rect.x; x < rect.right(); ++x) at(x, y) = Cell{};
    }
}

void Buffer::resize(Rect area) {
    const auto cells = static_cast<std::size_t>(std::max(0, area.width * area.height));
    area_ = area;
    // A new size gets storage of its own size: a smaller one keeps nothing of a larger past.
    if (cells_.size() != cells) {
        // Swapping with a new vector releases the old storage, which shrinking in place need not
        // do.
        std::vector<Cell>(cells).swap(cells_);
    } else {
        std::ranges::fill(cells_, Cell{});
    }
}

std::string Buffer::row_text(int y) const {
    std::string out;
    for (int x = area_.x; x < area_.right(); ++x) out += at(x, y).symbol;
    return out;
}

std::vector<std::string> Buffer::lines() const {
    std::vector<std::string> out;
    for (int y = area_.y; y < area_.bottom(); ++y) out.push_back(row_text(y));
    return out;
}

}  // namespace kesmarin::tui::term
