#pragma once

// What the screen and the keys read from the session, computed once per loop iteration: the
// session orders newest first (as the book keeps them), their realised P&L, the rows under the
// cursor, the symbol they make active and its quote. Built from `App` by pure functions and
// never kept across iterations: it points into `App`, so it is rebuilt after anything changes
// the session.

#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/app.hpp"

namespace kesmarin::tui {

struct SessionView {
    std::span<const PackedOrder* const> orders;  // session orders, newest first
    const std::unordered_map<std::string, double>* pnl = nullptr;  // realised P&L by order key
    std::optional<Order> selected_order;          // the orders table's selected row, unpacked
    const Position* selected_position = nullptr;  // the positions table's selected row
    // The symbol of the focused table's selected row; absent without a selection.
    std::optional<std::string> cursor_symbol;
    // The symbol quotes and hotkeys act on: the cursor's, else the last one that was active.
    std::optional<std::string> active_symbol;
    const PriceQuote* active_quote = nullptr;

    // The order at `row` of the orders table, or null past its end.
    const PackedOrder* order_at(std::size_t row) const { return row < orders.size() ? orders[row] : nullptr; }
};

SessionView build_session_view(const App& app);

// The selections follow their rows' identity (order key, position code or symbol): rows arriving
// or leaving never move them to another row; when the selected row goes, the nearest one is
// selected; a table with rows always has a selected row (the first when data first arrives).
// Updates the tables in `app`, then points `view` at the rows they select. A selected position
// that went is noted in `app.screen.position_gone` until the next key.
void keep_selections(App& app, SessionView& view);

// A position's identity in the positions table.
std::string position_identity(const Position& p);
// The position of `state` with that identity; null when it is gone.
const Position* position_by_identity(const AppState& state, const std::string& identity);

// A position's symbol as shown and traded: `symbol`, else its position code; empty without either.
std::string position_symbol(const Position& p);
// The code a close request names: `uid`, else the position code; empty without either.
std::string position_code(const Position& p);

// A quote's age shows from this age on (younger is live enough to say nothing), and from the
// second its prices show dimmed as old.
inline constexpr std::chrono::seconds kQuoteAgeShownAfter{2};
inline constexpr std::chrono::seconds kQuoteOldAfter{10};

// How long ago the quote of `symbol` arrived, by `app.seams.clock`; absent before any did.
std::optional<std::chrono::seconds> quote_age(const App& app, const std::string& symbol);

// The price an order is referenced to: the ask for a buy, the bid for a sell, else the last
// price; absent when the quote has none of them, or when the broker says that side is empty now.
std::optional<double> reference_price(const PriceQuote& quote, Side side);
std::optional<double> reference_price(const AppState& state, const std::string& symbol, Side side);

}  // namespace kesmarin::tui
