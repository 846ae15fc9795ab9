/*
 * Checks the terminal drawing layer without a terminal: tables and blocks are rendered into an
 * in-memory Buffer, and the tests read back its rows, cells and styles. Layout works on plain
 * Rects, widgets then draw into the area they are given, and for_each_change compares two finished
 * frames cell by cell. A table's scroll position outlives a draw in a TableState that the caller
 * owns. Key decoding stands apart and turns a code with two flags into an event.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "term/buffer.hpp"
#include "term/keys.hpp"
#include "term/layout.hpp"
#include "term/unicode.hpp"
#include "term/widgets.hpp"

namespace kesmarin::tui::term {
namespace {

std::vector<int> heights(int total) {
    // The fixed rows take 1 + 4 + 1 + 1 = 7, so a total of 30 leaves 23 for the min(6) row and 13
    // leaves exactly 6. Below 13 the constraints can't all be met, and the smaller totals pin down
    // which row loses first.
    const auto rows = split_vertical({0, 0, 80, total}, {Constraint::length(1), Constraint::length(4),
                                                         Constraint::length(1), Constraint::min(6),
                                                         Constraint::length(1)});
    std::vector<int> out;
    for (const Rect& r : rows) out.push_back(r.height);
    return out;
}

TEST(Layout, RowsGrowAndShrinkSensibly) {
    EXPECT_EQ(heights(30), (std::vector<int>{1, 4, 1, 23, 1}));
    EXPECT_EQ(heights(13), (std::vector<int>{1, 4, 1, 6, 1}));
    EXPECT_EQ(heights(10), (std::vector<int>{1, 4, 1, 3, 1})) << "the tables give way first";
    EXPECT_EQ(heights(5), (std::vector<int>{1, 3, 0, 0, 1})) << "then the middle rows, keeping top and bottom";
    EXPECT_EQ(heights(1), (std::vector<int>{1, 0, 0, 0, 0}));
    EXPECT_EQ(heights(0), (std::vector<int>{0, 0, 0, 0, 0}));

    // 40% of 11 is 4.4, cut to 4, and the last part takes the other 7, so no line is left
    // uncovered. The area starts at y 5, which puts the second part at 9.
    const auto split = split_vertical({0, 5, 10, 11}, {Constraint::percentage(40), Constraint::percentage(60)});
    EXPECT_EQ(split[0], (Rect{0, 5, 10, 4}));
    EXPECT_EQ(split[1], (Rect{0, 9, 10, 7})) << "the rounding rest goes to the last percentage row";
}

// Columns as wide as their widest value; spare room widens the gaps, then the last text column;
// short of room, headers and then text columns give way while numbers stay whole at the right.
TEST(Table, ColumnsFollowTheirContent) {
    // The widest values take 6, 5 and 8 cells, so with two gaps of 1 the table needs 21. Width 30
    // has 9 spare: both gaps grow to 3, using 4, and the text column gets the other 5. Widths 20
    // and 17 cut the name to 5 and 2 cells.
    const Table table{{{{"Name"}, false, 2}, {{"Qty"}, true}, {{"Price"}, true}}, {}, {}};
    auto rows = [](std::size_t i) {
        return TableRow{{{i == 0 ? "AAPL" : "GOOGLE"}, {i == 0 ? "5" : "1,200"}, {"1,234.56"}}, {}};
    };
    const std::pair<int, std::vector<std::string>> cases[] = {
        {30, {"Name            Qty      Price", "AAPL              5   1,234.56", "GOOGLE        1,200   1,234.56"}},
        {21, {"Name     Qty    Price", "AAPL       5 1,234.56", "GOOGLE 1,200 1,234.56"}},
        {20, {"Name    Qty    Price", "AAPL      5 1,234.56", "GOOGL 1,200 1,234.56"}},
        {17, {"Na   Qty    Price", "AA     5 1,234.56", "GO 1,200 1,234.56"}},
    };
    for (const auto& [width, expected] : cases) {
        Buffer buf({0, 0, width, 3});
        TableState state;
        table.render(buf.area(), buf, state, 2, rows);
        std::vector<std::string> got;
        for (int y = 0; y < 3; ++y) {
            std::string row = buf.row_text(y);
            while (!row.empty() && row.back() == ' ') row.pop_back();
            got.push_back(row);
        }
        EXPECT_EQ(got, expected) << width;
    }
}

TEST(Buffer, WideAndMultiByteCharacters) {
    Buffer buf({0, 0, 8, 1});
    // Each of these characters takes two or three bytes in UTF-8 but one cell, so the result is 6,
    // not the byte length.
    EXPECT_EQ(buf.set_string(0, 0, "▌—●·½×", Style::fg_only(Color::Red), 8), 6);
    EXPECT_EQ(buf.row_text(0), "▌—●·½×  ");
    EXPECT_EQ(buf.at(2, 0).fg, Color::Red);

    Buffer wide({0, 0, 5, 1});
    // One cell for the letter and two for each ideograph: 1 + 2 + 2 = 5.
    EXPECT_EQ(wide.set_string(0, 0, "a漢字", {}, 5), 5);
    EXPECT_EQ(wide.at(1, 0).symbol, "漢");
    EXPECT_EQ(wide.at(2, 0).symbol, "") << "the cell behind a double-width glyph";
    EXPECT_EQ(wide.row_text(0), "a漢字");

    Buffer cut({0, 0, 3, 1});
    cut.set_string(0, 0, "ab漢", {}, 3);
    EXPECT_EQ(cut.row_text(0), "ab ") << "a wide glyph that does not fit is left out";

    Buffer controls({0, 0, 6, 1});
    // The newline and the escape byte are dropped without using a cell; the printable rest of the
    // sequence stays as plain text.
    controls.set_string(0, 0, "a\nb\x1b[2Jc", {}, 6);
    EXPECT_EQ(controls.row_text(0), "ab[2Jc") << "control characters never reach the terminal";

    // The combining accent has no width of its own: four arrows, two spaces and one accented
    // letter make 7. The two calls below count characters, not bytes or cells.
    EXPECT_EQ(text_width("↑↓ ←→ e\u0301"), 7);
    EXPECT_EQ(char_substr("2024-05-01T14:03:22Z", 11, 8), "14:03:22");
    EXPECT_EQ(char_count("½×"), 2u);
}

TEST(Buffer, OnlyTheCellsThatChangedAreSent) {
    auto changes = [](const Buffer& shown, const Buffer& next) {
        std::vector<std::string> out;
        for_each_change(shown, next, [&](int x, int y, const Cell& c) { out.push_back(fmt::format("{},{}:{}", x, y, c.symbol)); });
        return out;
    };
    Buffer a({0, 0, 4, 2});
    a.set_string(0, 0, "ab漢", {}, 4);
    Buffer same = a;
    EXPECT_TRUE(changes(a, same).empty()) << "a frame like the last sends nothing";

    Buffer b = a;
    b.set_string(0, 1, "x", Style::fg_only(Color::Red), 1);
    b.at(1, 0).bold = true;
    // Changes come row by row from the top. The bold cell is listed although its symbol is still
    // the same.
    EXPECT_EQ(changes(a, b), (std::vector<std::string>{"1,0:b", "0,1:x"})) << "a style counts as a change";

    Buffer c = a;
    c.set_string(2, 0, "cd", {}, 2);
    EXPECT_EQ(changes(a, c), (std::vector<std::string>{"2,0:c", "3,0:d"})) << "both cells of a wide glyph replaced";

    // A default Buffer has no cells to compare with, so all 4 x 2 are reported, including the
    // empty one behind the wide glyph.
    EXPECT_EQ(changes(Buffer(), a).size(), 8u) << "after a resize (or before the first frame) every cell";
}

TEST(Table, ScrollOffsetKeepsTheSelectionVisible) {
    Buffer buf({0, 0, 10, 4});  // header + 3 rows
    Table table{{{{"H"}}}, {}, Style::colors(Color::White, Color::Blue)};
    auto row = [](std::size_t i) { return TableRow{{{std::to_string(i)}}, {}}; };
    TableState state;
    state.selected = 7;
    table.render(buf.area(), buf, state, 10, row);
    // Three rows fit under the header, so showing row 7 at the bottom means starting at 5. The
    // same state is used for the next draws: selecting row 2, above that window, moves the offset
    // up to 2.
    EXPECT_EQ(state.offset, 5u);
    EXPECT_EQ(buf.row_text(3), "7         ");
    EXPECT_EQ(buf.at(0, 3).bg, Color::Blue);
    state.selected = 2;
    table.render(buf.area(), buf, state, 10, row);
    EXPECT_EQ(state.offset, 2u);
    state.selected.reset();
    state.offset = 50;
    table.render(buf.area(), buf, state, 4, row);
    // Four rows with three visible allow an offset of at most 4 - 3 = 1.
    EXPECT_EQ(state.offset, 1u) << "an offset past the end comes back to show the last rows, filling the table";
}

TEST(Block, BorderAndTitleAndClear) {
    Buffer buf({0, 0, 12, 3});
    Block{Line(" T "), Style::fg_only(Color::Cyan)}.render(buf.area(), buf);
    EXPECT_EQ(buf.lines(), (std::vector<std::string>{"┌ T ───────┐", "│          │", "└──────────┘"}));
    Clear{}.render({1, 0, 3, 1}, buf);
    EXPECT_EQ(buf.row_text(0), "┌   ───────┐");
    Block{}.render({0, 0, 1, 1}, buf);  // too small for corners: no failure
}

TEST(Keys, TerminalCodesBecomeKeyEvents) {
    struct Case {
        std::uint32_t code;
        bool function;
        bool escape;
        KeyEvent expected;
    };
    const Case cases[] = {
        {'x', false, false, KeyEvent::of('x')},
        {'C', false, false, KeyEvent::of('C', {.shift = true})},
        {'1', false, true, KeyEvent::of('1', {.alt = true})},
        {3, false, false, KeyEvent::of('c', {.ctrl = true})},
        {'\r', false, false, KeyEvent::of(NamedKey::Enter)},
        {'\n', false, false, KeyEvent::of(NamedKey::Enter)},
        {127, false, false, KeyEvent::of(NamedKey::Backspace)},
        {8, false, false, KeyEvent::of(NamedKey::Backspace)},
        {'\t', false, false, KeyEvent::of(NamedKey::Tab)},
        {27, false, false, KeyEvent::of(NamedKey::Esc)},
        {0x00E9, false, false, KeyEvent::of(U'é')},
    };
    for (const auto& c : cases) {
        auto ev = decode_key(c.code, c.function, c.escape);
        // ASSERT ends the test here, because the lines below dereference the event.
        ASSERT_TRUE(ev) << c.code;
        EXPECT_EQ(ev->code, c.expected.code) << c.code;
        EXPECT_EQ(ev->mods, c.expected.mods) << c.code;
    }
}

}  // namespace
}  // namespace kesmarin::tui::term
