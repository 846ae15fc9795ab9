/*
 * Reads an account's day back from the journal, writes the day's start, and carries known order
 * times into a new list. One key of account and day start joins the first two: restore_day adds it
 * to app.days_begun when the journal already has a start, and record_day_start writes only when
 * its own insert is the first.
 */
#include "session/day_record.hpp"

#include "app/debug_log.hpp"
#include "kesmarin/journal/journal_reader.hpp"

namespace kesmarin::tui {

namespace {

// The separator keeps the parts apart: without it "A1" at 5 and "A" at 15 would both give "A15".
std::string day_key(const std::string& account, Millis day_start) {
    return fmt::format("{}\x1f{}", account, day_start.time_since_epoch().count());
}

std::string iso(Millis at) { return epoch_ms_to_iso(at.time_since_epoch().count()); }

}  // namespace

Millis session_day_start(const App& app) {
    return Millis{std::chrono::milliseconds(today_order_range_ms(app.seams.clock->now()).first)};
}

RestoredDay restore_day(App& app, const std::string& account, Millis day_start) {
    RestoredDay out;
    auto day = journal::read_day(app.seams.journal_path, account, day_start);
    if (!day) {
        debug_log("journal not read for the day: {}", day.error());
        return out;
    }
    out.book.merge(day->updates);
    (void)out.book.take_ended();  // they ended before this run: old news, no bell
    out.updates = std::move(day->updates);
    if (day->start) {
        out.start = std::move(day->start->holdings);
        app.days_begun.insert(day_key(account, day_start));
    }
    return out;
}

void record_day_start(App& app, Millis day_start) {
    const auto account = app.state.current_account_id();
    if (!account || !app.journal || !app.state.fills.anchored()) return;
    // Inserted after the checks above, so a call made before the ledger is anchored leaves the day
    // unmarked and a later one can still write it.
    if (!app.days_begun.insert(day_key(*account, day_start)).second) return;
    const auto now = std::chrono::floor<std::chrono::milliseconds>(app.seams.clock->now());
    app.journal->log_day_start({*account, iso(day_start), iso(Millis{now.time_since_epoch()}), app.state.fills.start()});
}

void keep_entry_times(const OrderBook& book, std::vector<Order>& orders) {
    for (Order& o : orders) {
        const auto key = order_key(o);
        const PackedOrder* row = key ? book.row(*key) : nullptr;
        if (row == nullptr) continue;
        const auto known = row->get<&Order::issueTime>();
        // The earlier time wins, compared as text, which follows time only while both are written
        // in one format.
        if (known && !known->empty() && (!o.issueTime || *known < *o.issueTime)) o.issueTime = std::string(*known);
        if (const auto last = row->get<&Order::transactionTime>(); last && !last->empty() && !o.transactionTime) {
            o.transactionTime = std::string(*last);
        }
    }
}

}  // namespace kesmarin::tui
