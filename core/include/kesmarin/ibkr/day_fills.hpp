#pragma once

// The day's executions as far as their commissions go. TWS sends a fill's commission report
// after the fill, naming only its execution id, and sometimes only after the answer that brought
// the fill has ended: what a report belongs to is looked up here, and a report that comes before
// its fill is known waits here for it. An execution TWS corrects keeps its id up to the last
// period and gets a new suffix; the correction's report replaces the one it corrects.

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kesmarin/types.hpp"
#include "tws/client.hpp"

namespace kesmarin::ibkr {

// The execution an execution id is of: the id up to its last period ("0001.02" of "0001.02.01").
std::string_view execution_base(std::string_view exec_id);
// Whether `exec_id` corrects, or is, the latest word on its execution rather than `than`: the
// higher suffix of the two.
bool newer_execution(std::string_view exec_id, std::string_view than);

class DayFills {
public:
    // A fill pushed as it happened: one of this client's orders, known by its order id.
    void note_fill(const tws::ExecutionData& fill);

    // What a commission report changed: the order it is of, when its fill is known — one of the
    // orders the stream follows (`key`), or one rebuilt from the day's executions, given whole
    // with its new commission.
    struct Applied {
        std::string key;
        std::optional<Order> rebuilt;
    };
    std::optional<Applied> note_commission(const tws::CommissionReport& report);

    // What TWS charged for the fills of the order `key` so far, absent while it sent no report.
    std::optional<double> commission_of(const std::string& key) const;

    // Rebuilds the day's ended orders with `build` from `day` (its commissions joined by those
    // that came outside its answer), and keeps them for the reports that are still to come.
    // `key_of` names the order a fill is of. One lock over all of it: a report either counts in
    // what `build` returns or is sent on as an update of it.
    using Build = std::function<std::vector<Order>(const tws::Client::Executions&)>;
    using KeyOf = std::function<std::string(const tws::ExecutionData&)>;
    std::vector<Order> rebuild(const tws::Client::Executions& day, const KeyOf& key_of, const Build& build);

    // Lets go of an order that ended a while ago.
    void forget(const std::string& key);

private:
    struct Fill {
        std::string exec_id;  // the latest of its execution's ids
        std::string key;
    };
    void note(const std::string& exec_id, std::string key);
    std::optional<double> total_of(const std::string& key) const;

    mutable std::mutex mutex_;
    std::map<std::string, Fill, std::less<>> fills_;           // by execution base
    std::map<std::string, std::string, std::less<>> charged_;  // exec id of the report, by execution base
    std::map<std::string, double, std::less<>> commissions_;   // by execution base
    std::map<std::string, Order> rebuilt_;                     // by order key
    std::vector<std::string> waiting_;                         // reports whose fill is not known yet, oldest first
};

}  // namespace kesmarin::ibkr
