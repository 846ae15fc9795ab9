#pragma once

// The widgets: each draws itself into a rectangle of a Buffer and nothing else.

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "buffer.hpp"
#include "text.hpp"

namespace kesmarin::tui::term {

enum class Alignment { Left, Right };

// Lines, one per row, cut at the right edge with "…"; rows beyond the area are not drawn.
struct Paragraph {
    std::vector<Line> lines;
    Style style;  // laid under the whole area first
    Alignment alignment = Alignment::Left;

    void render(Rect area, Buffer& buf) const;
};

// A box with a border on all four sides and an optional title on the top border.
struct Block {
    Line title;
    Style border_style;

    void render(Rect area, Buffer& buf) const;
};

// Blanks an area, so a popup hides what is below it.
struct Clear {
    void render(Rect area, Buffer& buf) const { buf.reset(area); }
};

struct TableState {
    std::optional<std::size_t> selected;
    std::optional<std::size_t> selected_column;
    std::size_t offset = 0;

    friend bool operator==(const TableState&, const TableState&) = default;
};

// Keeps the selected row inside the window of `height` rows: the offset a table of `rows` rows
// shows from.
void scroll_to_selection(TableState& state, std::size_t rows, std::size_t height);

struct TableRow {
    std::vector<Span> cells;
    Style style;
};

// A table column: a number is never cut and sits at the right of its column; a `whole` text (a
// status, an order type) is never cut either; other text columns take the room that is left,
// down to `min` cells. An `optional` column (a key hint) is left out whole before anything else
// gives way.
struct Column {
    Span header;
    bool number = false;
    int min = 1;
    bool whole = false;
    bool optional = false;
};

// Each column is as wide as its widest visible value (or its header); short of room, optional
// columns go first (the last one first), then columns with no value in view, then headers and
// then text columns give way, never a number or a whole text; spare room widens the gaps, then
// the last text column not left out. Rows are built on demand, so only the visible ones cost
// anything. The scroll offset never leaves rows unused below the last one (a terminal grown
// taller shows more of the rows above).
struct Table {
    std::vector<Column> columns;
    Style header_style;
    Style highlight_style;
    int column_spacing = 1;  // the least gap between columns

    // Adjusts the scroll offset of `state` so that the selected row is visible.
    void render(Rect area, Buffer& buf, TableState& state, std::size_t row_count,
                const std::function<TableRow(std::size_t)>& row) const;
};

}  // namespace kesmarin::tui::term
