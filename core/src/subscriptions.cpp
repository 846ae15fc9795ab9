#include "kesmarin/subscriptions.hpp"

#include <algorithm>

namespace kesmarin {

void SubscriptionRegistry::want(const std::string& wanter, const std::string& symbol, Feed feed, Clock::time_point now) {
    auto& who = wanters_[{feed, symbol}];
    if (who.empty()) wanted_at_[{feed, symbol}] = ++wants_;
    if (who.insert(wanter).second) changed(now);
}

void SubscriptionRegistry::refused_for_lines(const std::string& symbol, Feed feed) {
    subscribed_.erase({feed, symbol});
    budget_.lines = subscribed_.size();
}

std::vector<SubscriptionRegistry::Key> SubscriptionRegistry::waiting() const {
    std::vector<Key> out;
    for (const auto& [key, who] : wanters_) {
        if (!subscribed_.contains(key)) out.push_back(key);
    }
    std::sort(out.begin(), out.end(), [&](const Key& a, const Key& b) { return wanted_at_.at(a) > wanted_at_.at(b); });
    return out;
}

void SubscriptionRegistry::want_only(const std::string& wanter, const std::optional<std::string>& symbol, Feed feed,
                                     Clock::time_point now) {
    for (auto it = wanters_.begin(); it != wanters_.end();) {
        const bool other = it->first.first != feed || (symbol && it->first.second == *symbol);
        if (!other && it->second.erase(wanter) > 0) changed(now);
        if (it->second.empty()) wanted_at_.erase(it->first);
        it = it->second.empty() ? wanters_.erase(it) : std::next(it);
    }
    if (symbol) want(wanter, *symbol, feed, now);
}

void SubscriptionRegistry::drop(const std::string& wanter, const std::string& symbol, Feed feed, Clock::time_point now) {
    const auto it = wanters_.find({feed, symbol});
    if (it == wanters_.end() || it->second.erase(wanter) == 0) return;
    if (it->second.empty()) {
        wanted_at_.erase(it->first);
        wanters_.erase(it);
    }
    changed(now);
}

std::vector<SubscriptionRegistry::Changes> SubscriptionRegistry::take_due(Clock::time_point now) {
    if (!due_ || now < *due_) return {};
    due_.reset();
    std::map<Feed, Changes> by_feed;
    std::size_t allowed = budget_.changes_per_second;
    // Cancels first: they free lines for what is waiting.
    for (auto it = subscribed_.begin(); it != subscribed_.end() && allowed > 0;) {
        if (wanters_.contains(*it)) {
            ++it;
            continue;
        }
        by_feed[it->first].remove.push_back(it->second);
        it = subscribed_.erase(it);
        --allowed;
    }
    bool held_back = allowed == 0;
    for (const Key& key : waiting()) {
        if (budget_.lines && subscribed_.size() >= *budget_.lines) break;  // until a line is freed
        if (allowed == 0) {
            held_back = true;
            break;
        }
        by_feed[key.first].add.push_back(key.second);
        subscribed_.insert(key);
        --allowed;
    }
    if (held_back) due_ = now + std::chrono::seconds(1);  // the rest of the second's budget
    std::vector<Changes> out;
    for (auto& [feed, c] : by_feed) {
        c.feed = feed;
        out.push_back(std::move(c));
    }
    return out;
}

std::optional<SubscriptionRegistry::Clock::time_point> SubscriptionRegistry::next_due() const { return due_; }

void SubscriptionRegistry::renew(Clock::time_point now) {
    subscribed_.clear();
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
