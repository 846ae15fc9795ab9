#pragma once

// The one place that decides what the broker streams: who wants which symbol's feed, counted per
// wanter. A symbol is subscribed while anyone wants it and cancelled once nobody does. Changes
// settle first (a cursor sweeping over ten symbols makes one subscription, not ten), and
// everything wanted is subscribed again after a reconnect or a loss of the broker's data.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kesmarin {

enum class Feed { Quote };

class SubscriptionRegistry {
public:
    using Clock = std::chrono::steady_clock;

    // What to ask the broker for now, for one feed.
    struct Changes {
        Feed feed = Feed::Quote;
        std::vector<std::string> add;
        std::vector<std::string> remove;
    };

    explicit SubscriptionRegistry(std::chrono::milliseconds settle = std::chrono::milliseconds(500))
        : settle_(settle) {}

    // `wanter` wants `symbol`'s feed from `now`; what it wanted before stays wanted.
    void want(const std::string& wanter, const std::string& symbol, Feed feed, Clock::time_point now);
    // `wanter` wants exactly `symbol` (or nothing) of this feed: a cursor's one symbol.
    void want_only(const std::string& wanter, const std::optional<std::string>& symbol, Feed feed,
                   Clock::time_point now);
    void drop(const std::string& wanter, const std::string& symbol, Feed feed, Clock::time_point now);

    // The changes that have settled by `now`, taken: the broker is then assumed to stream what was
    // wanted. Empty when nothing is due.
    std::vector<Changes> take_due(Clock::time_point now);
    // When changes become due; absent when nothing waits.
    std::optional<Clock::time_point> next_due() const;
    // The broker streams nothing any more (a new session, data lost): everything wanted is due
    // again at once.
    void renew(Clock::time_point now);

    std::set<std::string> wanted(Feed feed) const;
    std::set<std::string> subscribed(Feed feed) const;

private:
    void changed(Clock::time_point now) { due_ = now + settle_; }

    std::chrono::milliseconds settle_;
    // (feed, symbol) → the wanters
    std::map<std::pair<Feed, std::string>, std::set<std::string>> wanters_;
    std::set<std::pair<Feed, std::string>> subscribed_;
    std::optional<Clock::time_point> due_;
};

}  // namespace kesmarin
