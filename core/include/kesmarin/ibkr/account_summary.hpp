#pragma once

// The account summary as one subscription kept for the session: TWS sends every row once, then
// again each row whose value changed, so the figures stay current without asking again.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kesmarin/ibkr/ibkr.hpp"
#include "kesmarin/types.hpp"

namespace kesmarin::ibkr {

class SummaryFeed {
public:
    explicit SummaryFeed(std::shared_ptr<IbkrHandle> handle) : handle_(std::move(handle)) {}
    ~SummaryFeed() { close(); }
    SummaryFeed(const SummaryFeed&) = delete;
    SummaryFeed& operator=(const SummaryFeed&) = delete;

    // Subscribes (again, after TWS lost its data) and waits up to `wait` for the first whole
    // summary; the one before is cancelled first, so TWS holds one at a time.
    void open(std::chrono::milliseconds wait);
    // Takes what arrived, without waiting; true when a batch of changes ended.
    bool take();
    // The figures of `account_id` as last summed up; none while no row of it came.
    std::optional<AccountMetrics> metrics(const std::string& account_id) const;

private:
    // Folds one message in; true at an end marker that closed some changes.
    bool fold(const tws::Client::AccountSummaryUpdate& update);
    void close();

    std::shared_ptr<IbkrHandle> handle_;
    std::optional<tws::Answer<tws::Client::AccountSummaryUpdate>> updates_;
    // account → tag → number; a later row of a tag replaces the earlier (of several currencies the
    // last wins, as in the snapshot).
    std::map<std::string, std::map<std::string, double>> values_;
    bool changed_ = false;
};

}  // namespace kesmarin::ibkr
