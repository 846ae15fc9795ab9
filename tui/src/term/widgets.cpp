#include "widgets.hpp"

#include "layout.hpp"
#include "unicode.hpp"

namespace kesmarin::tui::term {

namespace {

// The last cell of a cut line says so; a double-width character it halves gives way to a space.
void mark_cut(Buffer& buf, int x, int y) {
    Cell& last = buf.at(x, y);
    if (last.symbol.empty() && x > buf.area().x) buf.at(x - 1, y).symbol = " ";
    last.symbol = "…";
}

}  // namespace

void Paragraph::render(Rect area, Buffer& buf) const {
    area = area.intersect(buf.area());
    buf.set_style(area, style);
    for (int i = 0; i < area.height && i < static_cast<int>(lines.size()); ++i) {
        const Line& line = lines[static_cast<std::size_t>(i)];
        int x = area.x;
        if (alignment == Alignment::Right) x += std::max(0, area.width - line.width());
        const int room = area.right() - x;
        buf.set_line(x, area.y + i, line, room);
        if (room > 0 && line.width() > room) mark_cut(buf, area.right() - 1, area.y + i);
    }
}

void Block::render(Rect area, Buffer& buf) const {
    area = area.intersect(buf.area());
    if (area.empty()) return;
    const int r = area.right() - 1, b = area.bottom() - 1;
    for (int x = area.x; x <= r; ++x) {
        buf.set_string(x, area.y, "─", border_style, 1);
        buf.set_string(x, b, "─", border_style, 1);
    }
    for (int y = area.y; y <= b; ++y) {
        buf.set_string(area.x, y, "│", border_style, 1);
        buf.set_string(r, y, "│", border_style, 1);
    }
    if (area.width >= 2 && area.height >= 2) {
        buf.set_string(area.x, area.y, "┌", border_style, 1);
        buf.set_string(r, area.y, "┐", border_style, 1);
        buf.set_string(area.x, b, "└", border_style, 1);
        buf.set_string(r, b, "┘", border_style, 1);
    }
    if (area.width > 2) buf.set_line(area.x + 1, area.y, title, area.width - 2);
}

void scroll_to_selection(TableState& state, std::size_t rows, std::size_t height) {
    if (rows == 0) {
        state.offset = 0;
        return;
    }
    state.offset = std::min(state.offset, rows > height ? rows - height : 0);
    if (!state.selected || height == 0) return;
    const std::size_t sel = std::min(*state.selected, rows - 1);
    if (sel >= state.offset + height) state.offset = sel + 1 - height;
    if (sel < state.offset) state.offset = sel;
}

namespace {

// Cells left to right, never past `right` (a table's border stays whole); a column of no width
// takes no gap either.
void render_cells(Buffer& buf, int y, int x0, int right, const std::vector<int>& widths, int spacing,
                  const std::vector<Column>& columns, const std::vector<Span>& cells) {
    int x = x0;
    for (std::size_t c = 0; c < widths.size() && c < cells.size(); ++c) {
        if (widths[c] == 0) continue;
        const int pad = columns[c].number ? std::max(0, widths[c] - text_width(cells[c].content)) : 0;
        const int room = std::min(widths[c] - pad, right - (x + pad));
        if (room > 0) buf.set_string(x + pad, y, cells[c].content, cells[c].style, room);
        x += widths[c] + spacing;
    }
}

// Column widths and the gap between columns for `room` cells. Each column starts as wide as its
// widest visible value or its header. Short of room, optional columns are left out, the last one
// first, then columns with no value in view; then headers are cut (never a value), then text
// columns that are not whole give way down to their minimum, the widest first. Spare room widens
// the gaps (up to three cells), then goes to the last text column not left out.
struct Fit {
    std::vector<int> widths;
    int gap = 1;
};

Fit fit_columns(int room, const std::vector<Column>& columns, const std::vector<TableRow>& rows, int spacing) {
    const std::size_t n = columns.size();
    std::vector<int> values(n, 0);
    for (const TableRow& r : rows) {
        for (std::size_t c = 0; c < n && c < r.cells.size(); ++c) {
            values[c] = std::max(values[c], text_width(r.cells[c].content));
        }
    }
    Fit fit{std::vector<int>(n, 0), spacing};
    for (std::size_t c = 0; c < n; ++c) fit.widths[c] = std::max(values[c], text_width(columns[c].header.content));
    auto used = [&] {
        int total = 0, shown = 0;
        for (int w : fit.widths) {
            total += w;
            shown += w > 0 ? 1 : 0;
        }
        return total + std::max(0, shown - 1) * fit.gap;
    };
    // One cell off the column `give` picks, while the row is too wide and one will give.
    auto shrink = [&](auto give) {
        while (used() > room) {
            std::size_t pick = n;
            for (std::size_t c = 0; c < n; ++c) {
                if (give(c) > 0 && (pick == n || fit.widths[c] > fit.widths[pick])) pick = c;
            }
            if (pick == n) return;
            --fit.widths[pick];
        }
    };
    // Left out whole: the optional columns, then those with nothing to show in view (a header
    // cut to its first letter says nothing), the last ones first.
    std::vector<bool> left_out(n, false);
    const auto leave_out = [&](auto which) {
        for (std::size_t c = n; c-- > 0 && used() > room;) {
            if (which(c) && fit.widths[c] > 0) fit.widths[c] = 0, left_out[c] = true;
        }
    };
    leave_out([&](std::size_t c) { return columns[c].optional; });
    leave_out([&](std::size_t c) { return values[c] == 0; });
    shrink([&](std::size_t c) { return fit.widths[c] - std::max({values[c], columns[c].min, 1}); });
    shrink([&](std::size_t c) { return columns[c].number || columns[c].whole ? 0 : fit.widths[c] - columns[c].min; });
    const int gaps = std::max(0, static_cast<int>(n) - 1);
    if (gaps > 0) {
        while (fit.gap < 3 && used() + gaps <= room) ++fit.gap;
    }
    for (std::size_t c = n; c-- > 0;) {
        if (columns[c].number || left_out[c]) continue;
        fit.widths[c] += std::max(0, room - used());
        break;
    }
    return fit;
}

}  // namespace

void Table::render(Rect area, Buffer& buf, TableState& state, std::size_t row_count,
                   const std::function<TableRow(std::size_t)>& row) const {
    area = area.intersect(buf.area());
    if (area.empty()) return;
    const std::size_t height = static_cast<std::size_t>(std::max(0, area.height - 1));
    scroll_to_selection(state, row_count, height);
    std::vector<TableRow> visible;
    for (std::size_t i = 0; i < height && state.offset + i < row_count; ++i) visible.push_back(row(state.offset + i));
    const Fit fit = fit_columns(area.width, columns, visible, column_spacing);

    std::vector<Span> header;
    for (const Column& c : columns) header.push_back(c.header);
    buf.set_style(area.row(0), header_style);
    render_cells(buf, area.y, area.x, area.right(), fit.widths, fit.gap, columns, header);
    for (std::size_t i = 0; i < visible.size(); ++i) {
        const int y = area.y + 1 + static_cast<int>(i);
        buf.set_style(area.row(1 + static_cast<int>(i)), visible[i].style);
        render_cells(buf, y, area.x, area.right(), fit.widths, fit.gap, columns, visible[i].cells);
        if (state.selected == state.offset + i) buf.set_style(area.row(1 + static_cast<int>(i)), highlight_style);
    }
}

}  // namespace kesmarin::tui::term
