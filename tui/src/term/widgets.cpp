#include "widgets.hpp"

#include "layout.hpp"

namespace kesmarin::tui::term {

void Paragraph::render(Rect area, Buffer& buf) const {
    area = area.intersect(buf.area());
    buf.set_style(area, style);
    for (int i = 0; i < area.height && i < static_cast<int>(lines.size()); ++i) {
        const Line& line = lines[static_cast<std::size_t>(i)];
        int x = area.x;
        if (alignment == Alignment::Right) x += std::max(0, area.width - line.width());
        buf.set_line(x, area.y + i, line, area.right() - x);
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

namespace {

// Keeps the selected row inside the window of `height` rows.
void scroll_to_selection(TableState& state, std::size_t rows, std::size_t height) {
    if (rows == 0) {
        state.offset = 0;
        return;
    }
    state.offset = std::min(state.offset, rows - 1);
    if (!state.selected || height == 0) return;
    const std::size_t sel = std::min(*state.selected, rows - 1);
    if (sel >= state.offset + height) state.offset = sel + 1 - height;
    if (sel < state.offset) state.offset = sel;
}

void render_cells(Buffer& buf, int y, int x0, const std::vector<int>& widths, int spacing,
                  const std::vector<Span>& cells) {
    int x = x0;
    for (std::size_t c = 0; c < widths.size() && c < cells.size(); ++c) {
        buf.set_string(x, y, cells[c].content, cells[c].style, widths[c]);
        x += widths[c] + spacing;
    }
}

}  // namespace

void Table::render(Rect area, Buffer& buf, TableState& state, std::size_t row_count,
                   const std::function<TableRow(std::size_t)>& row) const {
    area = area.intersect(buf.area());
    if (area.empty()) return;
    const auto widths = percentage_widths(area.width, width_percentages, column_spacing);

    buf.set_style(area.row(0), header_style);
    render_cells(buf, area.y, area.x, widths, column_spacing, header);

    const std::size_t height = static_cast<std::size_t>(std::max(0, area.height - 1));
    scroll_to_selection(state, row_count, height);
    for (std::size_t i = 0; i < height && state.offset + i < row_count; ++i) {
        const std::size_t index = state.offset + i;
        const int y = area.y + 1 + static_cast<int>(i);
        const TableRow r = row(index);
        buf.set_style(area.row(1 + static_cast<int>(i)), r.style);
        render_cells(buf, y, area.x, widths, column_spacing, r.cells);
        if (state.selected == index) buf.set_style(area.row(1 + static_cast<int>(i)), highlight_style);
    }
}

}  // namespace kesmarin::tui::term
