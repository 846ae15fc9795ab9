/*
 * Keeps the message log popup: it opens it, takes its keys, and draws it from the log lines held
 * in the app. The only state of its own is a scroll count in the screen state, measured in wrapped
 * rows up from the newest, so 0 shows the end of the log. The key handler changes that count
 * without knowing how many rows there are. Drawing wraps the log anew for the popup's current
 * width, clamps the count to what exists and picks the window of rows from it.
 */
#include "popups/message_log_view.hpp"

#include <algorithm>

#include "popups/popup_frame.hpp"
#include "screen/styles.hpp"
#include "term/unicode.hpp"
#include "term/widgets.hpp"

namespace kesmarin::tui {

namespace {

using term::NamedKey;

constexpr std::string_view kIndent = "          ";  // under the time: "15:04:05  "

// Every log line as rows of the popup's width.
std::vector<std::string> log_rows(const App& app, int width) {
    std::vector<std::string> rows;
    // The floor of 1 keeps wrap_text given a positive width when the popup is narrower than the
    // indent.
    const int text_width = std::max(1, width - static_cast<int>(kIndent.size()));
    for (const LoggedLine& line : app.line.log.lines()) {
        const auto wrapped = wrap_text(line.text, text_width);
        for (std::size_t i = 0; i < wrapped.size(); ++i) {
            // Only a line's first row carries the time; continuation rows get the indent so that
            // the text stays in one column.
            rows.push_back(fmt::format("{}{}", i == 0 ? fmt::format("{}  ", log_time(line.at)) : std::string(kIndent),
                                       wrapped[i]));
        }
    }
    return rows;
}

term::Rect log_area(term::Rect area) { return popup_rect(std::max(area.width - 4, 0), std::max(area.height - 2, 0), area); }

}  // namespace

// Builds rows one code point at a time and counts screen columns, not bytes. With width 8, "hello
// world" overflows at the "r": the row is "hello wo" with its last space at byte 5, so "hello" is
// pushed and "wo" starts the next row. Without a space to break at, the row is cut where it is
// full. Empty text still gives one empty row, so an empty log line keeps its time on screen.
std::vector<std::string> wrap_text(std::string_view text, int width) {
    std::vector<std::string> rows;
    std::string row;
    int row_width = 0;
    std::size_t last_space = std::string::npos;  // in `row`
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t cp = term::next_code_point(text, pos);
        const int w = std::max(term::char_width(cp), 0);
        // The check for an empty row lets a character wider than `width` through on its own;
        // otherwise empty rows would be pushed.
        if (row_width + w > width && !row.empty()) {
            if (last_space != std::string::npos && cp != U' ') {
                std::string rest = row.substr(last_space + 1);
                row.resize(last_space);
                rows.push_back(std::move(row));
                row = std::move(rest);
                row_width = term::text_width(row);
            } else {
                rows.push_back(std::move(row));
                row.clear();
                row_width = 0;
            }
            last_space = std::string::npos;
            if (cp == U' ') continue;  // no row starts with the space it broke at
        }
        if (cp == U' ') last_space = row.size();
        row.append(text.substr(start, pos - start));
        row_width += w;
    }
    if (!row.empty() || rows.empty()) rows.push_back(std::move(row));
    return rows;
}

void open_message_log(App& app) {
    app.screen.message_log_scroll = 0;
    app.screen.mode = Mode::MessageLog;
}

void message_log_key(App& app, const term::KeyEvent& key) {
    if (term::is_chord(key)) return;
    const auto& code = key.code;
    std::size_t& scroll = app.screen.message_log_scroll;
    if (code.is(NamedKey::Esc) || code.is_char('q') || code.is_char('m')) {
        app.screen.mode = Mode::Normal;
    } else if (code.is(NamedKey::Up) || code.is_char('k')) {
        ++scroll;
    } else if (code.is(NamedKey::Down) || code.is_char('j')) {
        scroll = scroll > 0 ? scroll - 1 : 0;
    } else if (code.is(NamedKey::PageUp)) {
        scroll += 10;
    } else if (code.is(NamedKey::PageDown)) {
        scroll = scroll > 10 ? scroll - 10 : 0;
    } else if (code.is(NamedKey::Home)) {
        // Stands for the oldest row, as drawing clamps it; half the range leaves room for Up and
        // PageUp to add without wrapping round to 0.
        scroll = static_cast<std::size_t>(-1) / 2;
    } else if (code.is(NamedKey::End)) {
        scroll = 0;
    }
}

void render_message_log(const App& app, term::Rect area, term::Buffer& buf) {
    const term::Rect inner = open_popup(log_area(area), " Messages ", buf);
    // One row is for the help line, so a list needs at least two.
    if (inner.height < 2) return;
    const auto rows = log_rows(app, inner.width);
    const auto visible = static_cast<std::size_t>(inner.height - 1);
    const std::size_t max_scroll = rows.size() > visible ? rows.size() - visible : 0;
    const std::size_t scroll = std::min(app.screen.message_log_scroll, max_scroll);
    // With 50 rows and 20 visible, scroll 0 starts at row 30 and the largest scroll, 30, starts at
    // row 0.
    const std::size_t first = rows.size() > visible ? rows.size() - visible - scroll : 0;
    std::vector<term::Line> lines;
    for (std::size_t i = first; i < rows.size() && lines.size() < visible; ++i) lines.emplace_back(rows[i], styles::value);
    if (rows.empty()) lines.emplace_back(" nothing said yet", styles::label);
    term::Paragraph{std::move(lines)}.render(inner, buf);
    const std::string help = fmt::format(" ↑↓/jk PgUp/PgDn Home/End:scroll  Esc:close  {} line{}", app.line.log.lines().size(),
                                         app.line.log.lines().size() == 1 ? "" : "s");
    term::Paragraph{{term::Line(help, styles::label)}}.render(inner.row(inner.height - 1), buf);
}

}  // namespace kesmarin::tui
