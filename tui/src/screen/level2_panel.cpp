/*
 * Draws the level 2 panel: the order book on top and the tape of prints below it, both centred on
 * the same column widths. `render_level2` handles the frame and the missing symbol and splits the
 * height; `render_book` and `render_tape` each build a list of lines and show either data, a
 * refusal or a waiting text. Cells are padded to fixed widths before they are joined, which is
 * what keeps the columns straight. The trader's own orders come from the session view and only add
 * marks to the book.
 */
#include "screen/level2_panel.hpp"

#include <algorithm>
#include <cmath>

#include "screen/cells.hpp"
#include "session/connection_state.hpp"
#include "kesmarin/order_book.hpp"
#include "screen/styles.hpp"
#include "term/unicode.hpp"
#include "term/widgets.hpp"

namespace kesmarin::tui {

using term::Color;
using term::Line;
using term::Rect;
using term::Style;

namespace {

constexpr const char* kOwnOrder = "◆";

// One half of the book: size, a space, price, the own-order mark beside the price. The book keeps
// this width however wide the panel is, so that sizes stay next to their prices.
struct Half {
    int size = 0, price = 0;
    // The two single columns are the space after the size and the own-order mark; at 8 and 10 a
    // half takes 20.
    int width() const { return size + 1 + price + 1; }
};

constexpr Half kHalf{8, 10};

Half half_of(int width) {
    // A narrower half is shared out: 15 columns give a price of 7 and a size of 6, which with the
    // two single columns make 15 again. Neither part goes below 1, so a very narrow half may come
    // out wider than asked, and `centred` then holds it to the area.
    if (width >= kHalf.width()) return kHalf;
    const int price = std::clamp(width / 2, 1, kHalf.price);
    return {std::max(width - price - 2, 1), price};
}

// The columns of the book and the tape, centred in the panel.
Rect centred(Rect area, int width) {
    // Cut to the area first, so the left margin cannot be negative: 41 columns in 61 start 10 in.
    const int w = std::min(width, area.width);
    return {area.x + (area.width - w) / 2, area.y, w, area.height};
}

// The tolerance grows with the price, about 2e-7 at 200, and stays at 1e-9 for prices under 1.
// Plain equality could miss a level whose price was computed or parsed differently from the
// order's.
bool same_price(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(a)); }

// The prices of the trader's working orders in `symbol` on one side.
std::vector<double> own_levels(const SessionView& view, const std::string& symbol, std::string_view side) {
    std::vector<double> out;
    for (const PackedOrder* o : view.orders) {
        const auto limit = o->get<&Order::limitPrice>();
        // Orders without a limit price, such as plain stops, are not marked, as they name no price
        // to rest at in the book.
        if (limit && o->get<&Order::instrument>() == symbol && o->get<&Order::side>() == side &&
            !is_terminal_status(o->get<&Order::status>())) {
            out.push_back(*limit);
        }
    }
    return out;
}

bool marked(const std::vector<double>& own, double price) {
    return std::any_of(own.begin(), own.end(), [&](double p) { return same_price(p, price); });
}

std::string right(std::string_view text, int width) {
    // Measured in screen columns rather than bytes, so text with multi-byte characters still lines
    // up.
    const int pad = width - term::text_width(text);
    return pad > 0 ? std::string(static_cast<std::size_t>(pad), ' ') + std::string(text) : term::fit_width(text, width);
}

std::string left(std::string_view text, int width) {
    const int pad = width - term::text_width(text);
    return pad > 0 ? std::string(text) + std::string(static_cast<std::size_t>(pad), ' ') : term::fit_width(text, width);
}

// A book level's or a print's size; none (an exchange that left it unset) is no size, not 0.
std::string size_cell(std::int64_t size) { return size > 0 ? shares(static_cast<double>(size)) : "--"; }

Line book_header(Half bid, Half ask) {
    // Has the same widths as `book_row`, with a space where the rows carry the own-order mark, so
    // headings stay above their columns.
    return Line{{fmt::format("{} {} ", right("Size", bid.size), right("Bid", bid.price)), styles::header_row},
                {"│", styles::dim},
                {fmt::format(" {} {}", left("Ask", ask.price), right("Size", ask.size)), styles::header_row}};
}

Line book_row(const DepthLevel* bid, const DepthLevel* ask, Half b, Half a, bool best, bool own_bid, bool own_ask) {
    const Style bid_style = styles::positive.with_bold(best);
    const Style ask_style = styles::negative.with_bold(best);
    const Style mark = Style::fg_only(Color::Cyan).with_bold();
    Line line;
    // A missing level still fills its width with spaces, so the divider stays in place when one
    // side is shorter than the other.
    line.add(fmt::format("{} ", right(bid ? size_cell(bid->size) : "", b.size)), styles::value)
        .add(right(bid ? fmt(bid->price) : "", b.price), bid_style)
        .add(own_bid ? kOwnOrder : " ", mark)
        .add("│", styles::dim)
        .add(own_ask ? kOwnOrder : " ", mark)
        .add(left(ask ? fmt(ask->price) : "", a.price), ask_style)
        .add(fmt::format(" {}", right(ask ? size_cell(ask->size) : "", a.size)), styles::value);
    return line;
}

// The book's rows: as many levels as it has, at most half the panel.
void render_book(const Level2& l2, const SessionView& view, Rect area, int rows, term::Buffer& buf) {
    // One column goes to the divider, and an odd one left over goes to the ask half: 40 columns
    // split into 19, 1 and 20.
    const Half b = half_of((area.width - 1) / 2);
    const Half a = half_of(area.width - 1 - (area.width - 1) / 2);
    area = centred(area, b.width() + 1 + a.width());
    std::vector<Line> lines{book_header(b, a)};
    // A refusal is tested before the missing book, since no book is to be waited for then.
    if (l2.book_refused()) {
        lines.emplace_back(term::fit_width("  " + *l2.book_refused(), area.width), styles::stale);
    } else if (!l2.has_book()) {
        lines.emplace_back("  waiting for the book…", styles::dim);
    } else {
        // Collected once for all rows. The symbol is read without a test here: `render_level2` has
        // returned already when there is none.
        const auto own_bids = own_levels(view, *l2.symbol(), "BUY");
        const auto own_asks = own_levels(view, *l2.symbol(), "SELL");
        for (int i = 0; i < rows; ++i) {
            const auto at = static_cast<std::size_t>(i);
            const DepthLevel* bid = at < l2.bids().size() ? &l2.bids()[at] : nullptr;
            const DepthLevel* ask = at < l2.asks().size() ? &l2.asks()[at] : nullptr;
            lines.push_back(book_row(bid, ask, b, a, i == 0, bid && marked(own_bids, bid->price),
                                     ask && marked(own_asks, ask->price)));
        }
    }
    term::Paragraph{std::move(lines)}.render(area, buf);
}

Style print_style(const Print& p, std::uint64_t large) {
    Style s = p.side == PrintSide::AtAsk   ? styles::positive
              : p.side == PrintSide::AtBid ? styles::negative
                                           : styles::label;
    // The sign is tested before the cast, as a negative size would turn into a huge unsigned
    // number and be shown as a large print.
    return s.with_bold(p.size >= 0 && static_cast<std::uint64_t>(p.size) >= large);
}

void render_tape(const Level2& l2, std::uint64_t large, Rect area, term::Buffer& buf) {
    const int price = kHalf.price, size = kHalf.size;
    // As wide as a full book, two halves of 20 and the divider, so the tape sits under it.
    area = centred(area, 2 * kHalf.width() + 1);
    std::vector<Line> lines{Line(fmt::format("{} {} {}  Ex", left("Time", 8), right("Price", price), right("Size", size)),
                                 styles::header_row)};
    if (l2.prints_refused()) {
        lines.emplace_back(term::fit_width("  " + *l2.prints_refused(), area.width), styles::stale);
    } else if (l2.prints().empty()) {
        lines.emplace_back("  no prints yet", styles::dim);
    }
    for (const Print& p : l2.prints()) {
        // Counts the heading too, so the list ends exactly at the bottom of the area.
        if (static_cast<int>(lines.size()) >= area.height) break;
        const std::string iso = epoch_ms_to_iso(p.time);
        // In ISO text, characters 11 to 18 are the hh:mm:ss; anything too short to hold them shows
        // as "--".
        const std::string time = iso.size() >= 19 ? iso.substr(11, 8) : "--";
        if (p.halted) {
            // The word spans the price and size columns and the space between them, 19 in all, so
            // the exchange stays in its own column.
            lines.emplace_back(fmt::format("{} {}  {}", time, right("halted", price + 1 + size), p.exchange), styles::stale);
            continue;
        }
        lines.emplace_back(fmt::format("{} {} {}  {}", time, right(fmt(p.price), price),
                                       right(size_cell(p.size), size), p.exchange),
                           print_style(p, large));
    }
    term::Paragraph{std::move(lines)}.render(area, buf);
}

}  // namespace

void render_level2(const App& app, const SessionView& view, Rect area, term::Buffer& buf) {
    const Level2& l2 = app.state.level2;
    Line title(l2.symbol() ? fmt::format(" Level 2 {} — l:hide ", *l2.symbol()) : " Level 2 — l:hide ");
    // A book that no longer moves says so, as the tables do.
    if (shows_last_known(app) || app.connection.quotes_trouble()) title.add("last known ", styles::stale);
    term::Block{std::move(title), styles::unfocused_border}.render(area, buf);
    const Rect inner = area.inner();
    if (inner.height <= 0 || inner.width <= 0) return;
    if (!l2.symbol()) {
        term::Paragraph{{Line("  navigate to a symbol to see its book and prints", styles::dim)}}.render(inner, buf);
        return;
    }
    // The book takes the levels it has, up to half the panel; the prints the rest.
    const int levels = static_cast<int>(std::max(l2.bids().size(), l2.asks().size()));
    // With ten levels and 20 rows inside, the limit is (20 - 2) / 2 = 9, so the book takes 9 rows
    // and its heading and the tape gets the other 10. The lower bound of 1 leaves a row for the
    // waiting or refusal text, and the inner max keeps the upper bound from falling below it in a
    // tiny panel.
    const int book_rows = std::clamp(levels, 1, std::max(1, (inner.height - 2) / 2));
    // In a panel one row high the book's heading takes it all, and the tape's height comes to 0
    // rather than below.
    const int book_height = std::min(inner.height, book_rows + 1);
    render_book(l2, view, {inner.x, inner.y, inner.width, book_height}, book_rows, buf);
    render_tape(l2, app.config.tui.large_print, {inner.x, inner.y + book_height, inner.width, inner.height - book_height},
                buf);
}

}  // namespace kesmarin::tui
