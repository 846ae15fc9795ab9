#pragma once

// The one place that decides what the broker streams: who wants which symbol's feed, counted per
// wanter. A symbol is subscribed while anyone wants it and cancelled once nobody does. Changes
// settle first (a cursor sweeping over ten symbols makes one subscription, not ten), and
// everything wanted is subscribed again after a reconnect or a loss of the broker's data. Short of
// lines, the symbols go by priority: the active one, then those on screen, then the rest.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kesmarin {

// Quotes, and the order book and prints of a symbol (its level 2).
enum class Feed { Quote, Depth, Prints, Bars };

// Who gets a line first when there are not enough: the symbol the trader acts on, then what the
// screen shows, then what is wanted off screen (watchlist rows scrolled out of view).
enum class Priority { Active, OnScreen, Rest };

class SubscriptionRegistry {
public:
    using Clock = std::chrono::steady_clock;

    // What to ask the broker for now, for one feed.
    struct Changes {
        Feed feed = Feed::Quote;
        std::vector<std::string> add;
        std::vector<std::string> remove;
    };

    // What the broker allows: how many symbols' quotes may stream at once (TWS's market-data
    // lines), how many subscribe and cancel requests may go out per second (TWS: 50 messages),
    // how long a book or prints stay subscribed once nobody wants them (TWS allows a symbol's
    // prints to be asked for once in 15 s: a cursor passing back must not be refused), and how
    // many books may stream at once (TWS's market-depth requests; the longest unwanted goes first).
    struct Budget {
        std::optional<std::size_t> lines;
        std::size_t changes_per_second = static_cast<std::size_t>(-1);
        std::chrono::milliseconds linger{0};
        std::optional<std::size_t> books;
    };

    explicit SubscriptionRegistry(std::chrono::milliseconds settle = std::chrono::milliseconds(500))
        : settle_(settle) {}

    void set_budget(Budget budget) { budget_ = budget; }
    // The broker refused `symbol`'s feed: it is not streaming. It is asked for again when the
    // wants next change (the trader comes back to the symbol), not at once.
    void refused(const std::string& symbol, Feed feed);
    // The broker refused `symbol` for want of lines: no more lines than are streaming now are
    // asked for; the symbol stays wanted and gets a line when one is freed.
    void refused_for_lines(const std::string& symbol, Feed feed);

    // `wanter` wants `symbol`'s feed from `now` (or wants it now at another priority); what it
    // wanted before stays wanted. A symbol's priority is the highest any wanter gives it; one
    // waiting for a line takes the line of a streaming symbol of lower priority.
    void want(const std::string& wanter, const std::string& symbol, Feed feed, Clock::time_point now,
              Priority priority = Priority::OnScreen);
    // `wanter` wants exactly `symbol` (or nothing) of this feed: a cursor's one symbol.
    void want_only(const std::string& wanter, const std::optional<std::string>& symbol, Feed feed,
                   Clock::time_point now, Priority priority = Priority::OnScreen);
    void drop(const std::string& wanter, const std::string& symbol, Feed feed, Clock::time_point now);

    // The changes that have settled by `now`, taken: the broker is then assumed to stream what was
    // wanted. Empty when nothing is due.
    std::vector<Changes> take_due(Clock::time_point now);
    // When changes become due; absent when nothing waits.
    std::optional<Clock::time_point> next_due() const;
    // The broker streams nothing any more (a new session, data lost): everything wanted is due
    // again at once.
    void renew(Clock::time_point now);

    // How many symbols' quotes may stream at once, as far as the broker has said.
    std::optional<std::size_t> line_budget() const { return budget_.lines; }
    std::set<std::string> wanted(Feed feed) const;
    std::set<std::string> subscribed(Feed feed) const;

private:
    using Key = std::pair<Feed, std::string>;
    void changed(Clock::time_point now) { due_ = now + settle_; }
    void unwanted(const Key& key, Clock::time_point now);
    // Whether a subscription nobody wants is cancelled by `now`; else when it will be.
    bool cancel_due(const Key& key, Clock::time_point now, std::optional<Clock::time_point>& next) const;
    std::size_t streaming(Feed feed) const;
    std::vector<Key> cancels(Clock::time_point now, std::optional<Clock::time_point>& next) const;
    // Streaming quotes whose lines go to symbols of higher priority waiting for one, the lowest
    // first; `free` lines are taken before any is.
    std::vector<Key> lines_taken(std::size_t free) const;
    Priority priority(const Key& key) const;
    // The symbols wanted and not streaming, by priority, then the most recently wanted first.
    std::vector<Key> waiting() const;

    std::chrono::milliseconds settle_;
    Budget budget_;
    // (feed, symbol) → the wanters with the priority each gives it, and when the symbol was first
    // wanted (a sequence number)
    std::map<Key, std::map<std::string, Priority>> wanters_;
    std::map<Key, std::uint64_t> wanted_at_;
    std::uint64_t wants_ = 0;
    std::set<std::pair<Feed, std::string>> subscribed_;
    std::map<Key, Clock::time_point> unwanted_since_;
    std::optional<Clock::time_point> due_;
};

}  // namespace kesmarin
