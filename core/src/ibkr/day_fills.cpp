/*
 * Joins the day's executions with the commission reports that arrive apart from them, so an
 * order's commission adds up whichever came first. Fills, the latest report ids and the amounts
 * are kept under the execution's base id, so a correction replaces what it corrects. Single fills
 * and reports enter through note_fill and note_commission; rebuild merges a whole day's answer
 * into the same maps and passes the joined set to the caller's builder. The orders built last stay
 * here, so a later commission can come back with the order it changes. note and total_of run under
 * the mutex_ their callers hold.
 */
#include "kesmarin/ibkr/day_fills.hpp"

#include <algorithm>
#include <cmath>

#include "kesmarin/order_book.hpp"
#include "kesmarin/parse_integer.hpp"

namespace kesmarin::ibkr {

namespace {

// How many reports may wait for their fills: one comes before its fill only while an answer of
// the day's executions is being read, so a few suffice; the oldest go first.
constexpr std::size_t kWaitingKept = 1024;

std::string_view suffix_of(std::string_view exec_id) {
    const auto dot = exec_id.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : exec_id.substr(dot + 1);
}

}  // namespace

// The id without its last dotted part: "a.b.02" gives "a.b", which "a.b.01" gives too. An id with
// no dot is its own base.
std::string_view execution_base(std::string_view exec_id) {
    const auto dot = exec_id.rfind('.');
    return dot == std::string_view::npos ? exec_id : exec_id.substr(0, dot);
}

bool newer_execution(std::string_view exec_id, std::string_view than) {
    const std::string_view a = suffix_of(exec_id), b = suffix_of(than);
    const auto x = parse_integer<long long>(a), y = parse_integer<long long>(b);
    // Compared as numbers, "10" is newer than "9", which text order would deny. Equal suffixes
    // count as newer, so a repeated report replaces itself.
    if (x && y) return *x >= *y;
    return a >= b;
}

void DayFills::note(const std::string& exec_id, std::string key) {
    const std::string_view base = execution_base(exec_id);
    auto it = fills_.find(base);
    if (it == fills_.end()) {
        fills_.emplace(std::string(base), Fill{exec_id, std::move(key)});
    } else if (newer_execution(exec_id, it->second.exec_id)) {
        // The key is replaced with the id, so the fill counts for the order its latest version
        // names.
        it->second = Fill{exec_id, std::move(key)};
    }
    // A report that came first now has its order.
    std::erase_if(waiting_, [&](const std::string& b) { return b == base; });
}

void DayFills::note_fill(const tws::ExecutionData& fill) {
    if (fill.exec_id.empty() || fill.order_id <= 0) return;
    std::lock_guard lock(mutex_);
    note(fill.exec_id, std::to_string(fill.order_id));
}

std::optional<DayFills::Applied> DayFills::note_commission(const tws::CommissionReport& report) {
    // One infinite or NaN amount would spoil every later sum of its order.
    if (report.exec_id.empty() || !report.commission || !std::isfinite(*report.commission)) return std::nullopt;
    std::lock_guard lock(mutex_);
    const std::string base(execution_base(report.exec_id));
    // Once "a.02" is held, a late "a.01" changes nothing.
    if (auto charged = charged_.find(base); charged != charged_.end() && !newer_execution(report.exec_id, charged->second)) {
        return std::nullopt;  // the report of an execution since corrected
    }
    charged_.insert_or_assign(base, report.exec_id);
    commissions_.insert_or_assign(base, *report.commission);
    const auto fill = fills_.find(base);
    if (fill == fills_.end()) {
        if (std::ranges::find(waiting_, base) == waiting_.end()) waiting_.push_back(base);
        // Id and amount go together: rebuild looks up an amount for each charged id with at(),
        // which would throw on a gap.
        if (waiting_.size() > kWaitingKept) {
            charged_.erase(waiting_.front());
            commissions_.erase(waiting_.front());
            waiting_.erase(waiting_.begin());
        }
        return std::nullopt;
    }
    Applied applied{fill->second.key, std::nullopt};
    if (auto order = rebuilt_.find(applied.key); order != rebuilt_.end()) {
        order->second.commission = total_of(applied.key);
        applied.rebuilt = order->second;
    }
    return applied;
}

// Empty while no fill of the order has a report, which differs from a known commission of 0.
std::optional<double> DayFills::total_of(const std::string& key) const {
    std::optional<double> total;
    for (const auto& [base, fill] : fills_) {
        if (fill.key != key) continue;
        if (const auto c = commissions_.find(base); c != commissions_.end()) total = total.value_or(0.0) + c->second;
    }
    return total;
}

std::optional<double> DayFills::commission_of(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return total_of(key);
}

std::vector<Order> DayFills::rebuild(const tws::Client::Executions& day, const KeyOf& key_of, const Build& build) {
    std::lock_guard lock(mutex_);
    for (const tws::CommissionReport& report : day.commissions) {
        if (report.exec_id.empty() || !report.commission || !std::isfinite(*report.commission)) continue;
        const std::string base(execution_base(report.exec_id));
        if (auto charged = charged_.find(base); charged != charged_.end() && !newer_execution(report.exec_id, charged->second)) {
            continue;
        }
        charged_.insert_or_assign(base, report.exec_id);
        commissions_.insert_or_assign(base, *report.commission);
    }
    for (const tws::ExecutionData& fill : day.fills) {
        if (!fill.exec_id.empty()) note(fill.exec_id, key_of(fill));
    }
    // Every report known of the day's fills, those that came on their own included.
    tws::Client::Executions joined{day.fills, {}};
    for (const auto& [base, exec_id] : charged_) {
        if (fills_.contains(base)) joined.commissions.push_back({exec_id, commissions_.at(base), "", std::nullopt});
    }
    // The builder runs while mutex_ is held, so other threads' fills and reports wait until its
    // orders are remembered.
    std::vector<Order> orders = build(joined);
    rebuilt_.clear();
    for (const Order& o : orders) {
        if (const auto key = order_key(o)) rebuilt_.insert_or_assign(*key, o);
    }
    return orders;
}

void DayFills::forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    for (auto it = fills_.begin(); it != fills_.end();) {
        if (it->second.key != key) {
            ++it;
            continue;
        }
        // Both erases read the base from the fill, so the fill itself goes last.
        charged_.erase(it->first);
        commissions_.erase(it->first);
        it = fills_.erase(it);
    }
    rebuilt_.erase(key);
}

}  // namespace kesmarin::ibkr
