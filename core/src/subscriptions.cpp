#include "kesmarin/subscriptions.hpp"

namespace kesmarin {

void SubscriptionRegistry::want(const std::string& wanter, const std::string& symbol, Feed feed, Clock::time_point now) {
    if (wanters_[{feed, symbol}].insert(wanter).second) changed(now);
}

void SubscriptionRegistry::want_only(const std::string& wanter, const std::optional<std::string>& symbol, Feed feed,
                                     Clock::time_point now) {
    for (auto it = wanters_.begin(); it != wanters_.end();) {
        const bool other = it->first.first != feed || (symbol && it->first.second == *symbol);
        if (!other && it->second.erase(wanter) > 0) changed(now);
        it = it->second.empty() ? wanters_.erase(it) : std::next(it);
    }
    if (symbol) want(wanter, *symbol, feed, now);
}

void SubscriptionRegistry::drop(const std::string& wanter, const std::string& symbol, Feed feed, Clock::time_point now) {
    const auto it = wanters_.find({feed, symbol});
    if (it == wanters_.end() || it->second.erase(wanter) == 0) return;
    if (it->second.empty()) wanters_.erase(it);
    changed(now);
}

std::vector<SubscriptionRegistry::Changes> SubscriptionRegistry::take_due(Clock::time_point now) {
    if (!due_ || now < *due_) return {};
    due_.reset();
    std::map<Feed, Changes> by_feed;
    for (const auto& [key, who] : wanters_) {
        if (!subscribed_.contains(key)) by_feed[key.first].add.push_back(key.second);
    }
    for (const auto& key : subscribed_) {
        if (!wanters_.contains(key)) by_feed[key.first].remove.push_back(key.second);
    }
    subscribed_.clear();
    for (const auto& [key, who] : wanters_) subscribed_.insert(key);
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
