/*
 * Works out which symbols to subscribe and cancel on each feed so that the streams follow what
 * callers want within a budget. want, want_only and drop record the wishes in wanters_; take_due,
 * once its time has come, compares them with subscribed_ and returns the changes to send. It books
 * them as done at once, so a refusal must be reported back through refused or refused_for_lines.
 * Each wanted key has a place in wanted_at_, on which the sorting relies.
 */
#include "kesmarin/subscriptions.hpp"

#include <algorithm>

namespace kesmarin {

void SubscriptionRegistry::want(const std::string& wanter, const std::string& symbol, Feed feed, Clock::time_point now,
                                Priority priority) {
    auto& who = wanters_[{feed, symbol}];
    if (who.empty()) {
        // A running count, not a time, so that two wishes of the same moment still have an order.
        // The first wanter sets the place; later ones do not move it.
        wanted_at_[{feed, symbol}] = ++wants_;
        // Wanted again while lingering: the subscription simply goes on.
        unwanted_since_.erase({feed, symbol});
    }
    const auto [it, added] = who.try_emplace(wanter, priority);
    // Repeating a wish with the same priority schedules nothing.
    if (!added && it->second == priority) return;
    it->second = priority;
    changed(now);
}

// The smallest value among the wanters is the most urgent and counts for the key; with no wanters
// it is Rest.
Priority SubscriptionRegistry::priority(const Key& key) const {
    Priority best = Priority::Rest;
    if (const auto it = wanters_.find(key); it != wanters_.end()) {
        for (const auto& [wanter, p] : it->second) best = std::min(best, p);
    }
    return best;
}

void SubscriptionRegistry::unwanted(const Key& key, Clock::time_point now) {
    wanted_at_.erase(key);
    // A key that was never subscribed has nothing to cancel and does not linger.
    if (subscribed_.contains(key)) unwanted_since_[key] = now;
}

// Quotes go at once; other feeds linger. Unwanted at second 10 with a linger of 5, a book is not
// due at 12, and next becomes 15 unless it is already earlier; at 15 it is due.
bool SubscriptionRegistry::cancel_due(const Key& key, Clock::time_point now,
                                      std::optional<Clock::time_point>& next) const {
    if (key.first == Feed::Quote) return true;
    const auto since = unwanted_since_.find(key);
    if (since == unwanted_since_.end()) return true;
    const auto at = since->second + budget_.linger;
    if (now >= at) return true;
    if (!next || at < *next) next = at;
    return false;
}

std::size_t SubscriptionRegistry::streaming(Feed feed) const {
    return static_cast<std::size_t>(
        std::count_if(subscribed_.begin(), subscribed_.end(), [&](const Key& k) { return k.first == feed; }));
}

// The subscriptions to cancel now: those nobody wants once they have lingered, lingering books
// (the longest unwanted first) where a wanted book needs their place, and quotes whose lines a
// symbol of higher priority waits for (they wait in their turn).
std::vector<SubscriptionRegistry::Key> SubscriptionRegistry::cancels(Clock::time_point now,
                                                                     std::optional<Clock::time_point>& next) const {
    std::vector<Key> out, lingering;
    for (const Key& key : subscribed_) {
        if (wanters_.contains(key)) continue;
        if (cancel_due(key, now, next)) {
            out.push_back(key);
        } else if (key.first == Feed::Depth) {
            lingering.push_back(key);
        }
    }
    if (budget_.lines) {
        const auto is_quote = [](const Key& k) { return k.first == Feed::Quote; };
        const std::size_t staying =
            streaming(Feed::Quote) - static_cast<std::size_t>(std::count_if(out.begin(), out.end(), is_quote));
        // The comparison keeps the unsigned difference from wrapping when more quotes stay than
        // there are lines. With 10 lines and 8 staying, 2 are free.
        const auto taken = lines_taken(*budget_.lines > staying ? *budget_.lines - staying : 0);
        out.insert(out.end(), taken.begin(), taken.end());
    }
    if (!budget_.books) return out;
    // The books that stay after these cancels, and those waiting for a place.
    const auto is_book = [](const Key& k) { return k.first == Feed::Depth; };
    std::size_t books = streaming(Feed::Depth) - static_cast<std::size_t>(std::count_if(out.begin(), out.end(), is_book));
    for (const auto& [key, who] : wanters_) books += is_book(key) && !subscribed_.contains(key) ? 1 : 0;
    // at() finds every key here, since cancel_due returns false only for a key that has its time
    // in unwanted_since_.
    std::sort(lingering.begin(), lingering.end(),
              [&](const Key& a, const Key& b) { return unwanted_since_.at(a) < unwanted_since_.at(b); });
    // With room for 3 books, 3 streaming of which 2 linger, and 1 waiting, books is 4: the longest
    // unwanted goes and the other lingers on.
    for (auto it = lingering.begin(); it != lingering.end() && books > *budget_.books; ++it, --books) out.push_back(*it);
    return out;
}

// Pairs the waiting quotes, most urgent first, with the streaming ones, least urgent first. The
// first waiting quotes use up the free lines; each one after that takes a line from a stream.
std::vector<SubscriptionRegistry::Key> SubscriptionRegistry::lines_taken(std::size_t free) const {
    std::vector<Key> streams;
    for (const Key& key : subscribed_) {
        if (key.first == Feed::Quote && wanters_.contains(key)) streams.push_back(key);
    }
    // The lowest priority gives its line first; of one priority, the longest wanted.
    std::sort(streams.begin(), streams.end(), [&](const Key& a, const Key& b) {
        const Priority pa = priority(a), pb = priority(b);
        return pa != pb ? pa > pb : wanted_at_.at(a) < wanted_at_.at(b);
    });
    std::vector<Key> out;
    auto next = streams.begin();
    for (const Key& key : waiting()) {
        if (key.first != Feed::Quote) continue;
        if (free > 0) {
            --free;
            continue;
        }
        // Only a strictly lower priority gives way, or two equal symbols would keep taking the
        // line from each other. Those still waiting are no more urgent, so the search ends here.
        if (next == streams.end() || priority(*next) <= priority(key)) break;
        out.push_back(*next++);
    }
    return out;
}

// The wish stays in wanters_, so the key is waiting again and is retried in a later round.
void SubscriptionRegistry::refused(const std::string& symbol, Feed feed) {
    subscribed_.erase({feed, symbol});
    unwanted_since_.erase({feed, symbol});
}

void SubscriptionRegistry::refused_for_lines(const std::string& symbol, Feed feed) {
    refused(symbol, feed);
    // Counted after the refused key is gone: if 41 quotes were booked and one is refused, the
    // limit becomes 40.
    if (feed == Feed::Quote) budget_.lines = streaming(Feed::Quote);
}

std::vector<SubscriptionRegistry::Key> SubscriptionRegistry::waiting() const {
    std::vector<Key> out;
    for (const auto& [key, who] : wanters_) {
        if (!subscribed_.contains(key)) out.push_back(key);
    }
    std::sort(out.begin(), out.end(), [&](const Key& a, const Key& b) {
        const Priority pa = priority(a), pb = priority(b);
        // Within one priority the latest wish comes first, the reverse of lines_taken, where the
        // oldest gives way first.
        return pa != pb ? pa < pb : wanted_at_.at(a) > wanted_at_.at(b);
    });
    return out;
}

// Moves the wanter to this one symbol on the feed; without a symbol it gives up all its wishes
// there. An existing wish for the same symbol is passed over, so it keeps its place.
void SubscriptionRegistry::want_only(const std::string& wanter, const std::optional<std::string>& symbol, Feed feed,
                                     Clock::time_point now, Priority priority) {
    for (auto it = wanters_.begin(); it != wanters_.end();) {
        const bool other = it->first.first != feed || (symbol && it->first.second == *symbol);
        if (!other && it->second.erase(wanter) > 0) changed(now);
        // Called before the erase below, because it reads the key inside the entry.
        if (it->second.empty()) unwanted(it->first, now);
        it = it->second.empty() ? wanters_.erase(it) : std::next(it);
    }
    if (symbol) want(wanter, *symbol, feed, now, priority);
}

void SubscriptionRegistry::drop(const std::string& wanter, const std::string& symbol, Feed feed, Clock::time_point now) {
    const auto it = wanters_.find({feed, symbol});
    if (it == wanters_.end() || it->second.erase(wanter) == 0) return;
    if (it->second.empty()) {
        unwanted(it->first, now);
        wanters_.erase(it);
    }
    changed(now);
}

std::vector<SubscriptionRegistry::Changes> SubscriptionRegistry::take_due(Clock::time_point now) {
    if (!due_ || now < *due_) return {};
    due_.reset();
    std::map<Feed, Changes> by_feed;
    // One allowance for all feeds, cancels and additions alike. With 5 a second, 2 cancels and 6
    // symbols waiting with room for them, 3 are added now and 3 in the next round.
    std::size_t allowed = budget_.changes_per_second;
    std::optional<Clock::time_point> lingering_until;
    // Cancels first: they free lines for what is waiting.
    for (const Key& key : cancels(now, lingering_until)) {
        if (allowed == 0) break;
        by_feed[key.first].remove.push_back(key.second);
        subscribed_.erase(key);
        unwanted_since_.erase(key);
        --allowed;
    }
    // Cancels that used up the allowance may have left others undone, so another round follows.
    bool held_back = allowed == 0;
    for (const Key& key : waiting()) {
        // Until a line is freed.
        if (key.first == Feed::Quote && budget_.lines && streaming(Feed::Quote) >= *budget_.lines) continue;
        if (key.first == Feed::Depth && budget_.books && streaming(Feed::Depth) >= *budget_.books) continue;
        if (allowed == 0) {
            held_back = true;
            break;
        }
        by_feed[key.first].add.push_back(key.second);
        // Booked at once so that the limits above count it for the next key.
        subscribed_.insert(key);
        --allowed;
    }
    if (held_back) due_ = now + std::chrono::seconds(1);  // the rest of the second's budget
    // The next round comes at the earlier of the two times, so a lingering key is cancelled on
    // time even if nothing else changes.
    if (lingering_until && (!due_ || *lingering_until < *due_)) due_ = lingering_until;
    std::vector<Changes> out;
    for (auto& [feed, c] : by_feed) {
        c.feed = feed;
        out.push_back(std::move(c));
    }
    return out;
}

std::optional<SubscriptionRegistry::Clock::time_point> SubscriptionRegistry::next_due() const { return due_; }

// Forgets what is subscribed but keeps the wishes and the budget: the coming rounds subscribe
// everything wanted again, most urgent first, and lingering keys are not taken up again.
void SubscriptionRegistry::renew(Clock::time_point now) {
    subscribed_.clear();
    unwanted_since_.clear();
    due_ = now;
}

std::set<std::string> SubscriptionRegistry::wanted(Feed feed) const {
    std::set<std::string> out;
    for (const auto& [key, who] : wanters_) {
        if (key.first == feed) out.insert(key.second);
    }
    return out;
}

std::set<std::string> SubscriptionRegistry::subscribed(Feed feed) const {
    std::set<std::string> out;
    for (const auto& key : subscribed_) {
        if (key.first == feed) out.insert(key.second);
    }
    return out;
}

}  // namespace kesmarin
