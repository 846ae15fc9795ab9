#pragma once

// What the broker streams and when it last arrived: the subscriptions by who wants them, each
// quote's arrival time, the symbols' ticks and hours and when the account figures came.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "kesmarin/market_hours.hpp"
#include "kesmarin/subscriptions.hpp"

namespace kesmarin::tui {

struct MarketFeed {
    // What the broker streams, by who wants it; renewed with every new session.
    SubscriptionRegistry subscriptions;
    // The positions' symbols, wanted in the registry as "positions"; the watchlist's while it
    // shows, as "watchlist"; each with the priority it was wanted at.
    using Wanted = std::map<std::string, Priority>;
    Wanted position_symbols;
    Wanted watch_symbols;
    // When each symbol's quote last arrived, by the app's wall clock.
    std::unordered_map<std::string, std::chrono::system_clock::time_point> quote_times;
    // When each side of a symbol's quote last came: a buy is priced off the ask, and a bid that
    // came just now says nothing of how old the ask is (a quote's first tick after a subscription
    // is often its bid alone, next to the ask of minutes before).
    struct QuoteSides {
        std::optional<std::chrono::system_clock::time_point> bid, ask, last;
    };
    std::unordered_map<std::string, QuoteSides> side_times;
    // When the broker last sent the account figures, by the app's wall clock.
    std::optional<std::chrono::system_clock::time_point> metrics_time;
    // Ticks of the symbols looked up this session (absent while the answer is out, or when the
    // broker has none).
    std::unordered_map<std::string, std::optional<double>> ticks;
    // The regular hours the same look-ups gave (Interactive Brokers' liquid hours).
    std::unordered_map<std::string, RegularHours> regular_hours;

    // Makes `wanter` want the quotes of exactly `symbols` (kept in `followed`), each at its
    // priority: those no longer there are dropped, the new ones wanted, the others wanted at
    // their priority of now.
    void want_quotes_of(const std::string& wanter, Wanted& followed, Wanted symbols,
                        SubscriptionRegistry::Clock::time_point now) {
        if (symbols == followed) return;
        for (const auto& [gone, priority] : followed) {
            if (!symbols.contains(gone)) subscriptions.drop(wanter, gone, Feed::Quote, now);
        }
        for (const auto& [s, priority] : symbols) subscriptions.want(wanter, s, Feed::Quote, now, priority);
        followed = std::move(symbols);
    }
};

}  // namespace kesmarin::tui
