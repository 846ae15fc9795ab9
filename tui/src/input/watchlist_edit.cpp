#include "input/watchlist_edit.hpp"

#include <algorithm>
#include <set>

#include "kesmarin/config.hpp"

namespace kesmarin::tui {

namespace {

// The file keeps the list between runs; a save that fails leaves the list changed for this run.
void save(App& app, std::string line) {
    if (auto saved = app.config.save(app.config_path); !saved) line += fmt::format(" — not saved: {}", saved.error());
    app.say(std::move(line));
}

}  // namespace

void add_to_watchlist(App& app, const std::string& symbol) {
    const auto kept = watchlist_symbol(symbol);
    if (!kept) {
        app.say(fmt::format("“{}” is not a symbol the watchlist keeps", symbol));
        return;
    }
    auto& symbols = app.config.watchlist.symbols;
    // Duplicates are sought in the form watchlist_symbol returned, not as typed.
    if (std::ranges::find(symbols, *kept) != symbols.end()) {
        app.say(fmt::format("{} is already on the watchlist", *kept));
        return;
    }
    symbols.push_back(*kept);
    save(app, fmt::format("{} added to the watchlist", *kept));
}

void remove_from_watchlist(App& app, std::size_t row) {
    auto& symbols = app.config.watchlist.symbols;
    if (row >= symbols.size()) {
        app.say("No watchlist row selected — use ↑↓ to select");
        return;
    }
    // Copied before the erase, after which a reference would name the next row or none.
    const std::string symbol = symbols[row];
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(row));
    save(app, fmt::format("{} removed from the watchlist", symbol));
}

// The rows in view stream before those scrolled out of it; before the panel was first drawn,
// every row counts as in view.
void follow_watchlist(App& app) {
    MarketFeed::Wanted wanted;
    const auto& symbols = app.config.watchlist.symbols;
    if (app.screen.watchlist_shown) {
        term::TableState view = app.screen.watchlist_table;
        const std::size_t height = app.screen.watchlist_rows_in_view.value_or(symbols.size());
        term::scroll_to_selection(view, symbols.size(), height);
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            const bool shown = i >= view.offset && i - view.offset < height;
            // A symbol listed twice takes the better of its rows.
            Priority& priority = wanted.try_emplace(symbols[i], Priority::Rest).first->second;
            if (shown) priority = Priority::OnScreen;
        }
    }
    app.feed.want_quotes_of("watchlist", app.feed.watch_symbols, std::move(wanted), std::chrono::steady_clock::now());
}

}  // namespace kesmarin::tui
