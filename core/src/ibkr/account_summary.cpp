/*
 * Follows the broker's account summary as a stream and keeps the latest numbers by account and
 * tag. open starts it and waits a limited time for the first full set; take then drains what has
 * come since, and metrics reads the stored values.
 */
#include "kesmarin/ibkr/account_summary.hpp"

#include "kesmarin/diag.hpp"
#include "kesmarin/ibkr/mapping.hpp"

namespace kesmarin::ibkr {

void SummaryFeed::open(std::chrono::milliseconds wait) {
    close();
    values_.clear();
    auto client = handle_->client();
    if (!client) return;
    auto answer = (*client)->account_summary_updates("All", kSummaryTags);
    if (!answer) {
        diag::always("[ibkr] account summary not followed: {}", answer.error());
        return;
    }
    updates_.emplace(std::move(*answer));
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        auto r = updates_->poll(left);
        if (!r.is_item()) {
            // Empty means the wait ran out: the stream stays open and take picks up the rest.
            if (r.kind != tws::Received<tws::Client::AccountSummaryUpdate>::Kind::empty) {
                diag::always("[ibkr] account summary not followed: {}", r.error);
                updates_.reset();
            }
            return;
        }
        const bool end = std::holds_alternative<tws::AccountSummaryEnd>(*r.item);
        (void)fold(*r.item);
        if (end) return;
    }
}

bool SummaryFeed::take() {
    if (!updates_) return false;
    bool ended = false;
    for (auto r = updates_->try_next(); r.kind != tws::Received<tws::Client::AccountSummaryUpdate>::Kind::empty;
         r = updates_->try_next()) {
        if (!r.is_item()) {
            // The connection closed, or TWS refused the summary: the figures stay as they were.
            updates_.reset();
            break;
        }
        // fold stands first so that it runs even once ended is true.
        ended = fold(*r.item) || ended;
    }
    return ended;
}

bool SummaryFeed::fold(const tws::Client::AccountSummaryUpdate& update) {
    // The end of a set tells whether rows came since the last end, and clears the mark for the
    // next set.
    if (std::holds_alternative<tws::AccountSummaryEnd>(update)) return std::exchange(changed_, false);
    const auto& row = std::get<tws::AccountSummaryRow>(update);
    // A value that does not parse leaves the earlier number in place.
    if (auto v = parse_number(row.value)) values_[row.account].insert_or_assign(row.tag, *v);
    changed_ = true;
    return false;
}

std::optional<AccountMetrics> SummaryFeed::metrics(const std::string& account_id) const {
    const auto it = values_.find(account_id);
    return it == values_.end() ? std::nullopt : metrics_from_summary(it->second);
}

void SummaryFeed::close() {
    if (!updates_) return;
    // Needs the request id, so it comes before the reset; a failed cancel is ignored.
    if (auto client = handle_->client()) (void)(*client)->cancel_account_summary(updates_->request_id());
    updates_.reset();
}

}  // namespace kesmarin::ibkr
