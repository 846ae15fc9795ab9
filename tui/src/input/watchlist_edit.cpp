/*
 * Edits the symbol list held in the configuration and tells the feed which symbols to stream. Both
 * edits change the list in memory first and then go through save, which writes the file and sets
 * the status line. Neither informs the feed: follow_watchlist has to run after an edit or a panel
 * change for the streams to follow.
 */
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

void follow_watchlist(App& app) {
    std::set<std::string> wanted;
    if (app.screen.watchlist_shown) wanted.insert(app.config.watchlist.symbols.begin(), app.config.watchlist.symbols.end());
    app.feed.want_quotes_of("watchlist", app.feed.watch_symbols, std::move(wanted), std::chrono::steady_clock::now());
}

}  // namespace kesmarin::tui
