#pragma once

// The trading day kept across restarts: what an account held when its day began and the day's
// orders come back from the journal when the program starts again, and a day's start is written
// once, at its first connect.

#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "kesmarin/fill_ledger.hpp"
#include "kesmarin/order_book.hpp"
#include "kesmarin/utc_time.hpp"

namespace kesmarin::tui {

// The journal's picture of an account's day before this run saw any of it.
struct RestoredDay {
    OrderBook book;                                 // each order as last journaled
    std::vector<Order> updates;                     // every update, as journaled
    std::optional<std::vector<StartHolding>> start; // how the day began, when the journal knows
};

// The day of `account` that began at `day_start`, from the journal; empty when it holds none (or
// cannot be read: the broker's lists are then all there is).
RestoredDay restore_day(App& app, const std::string& account, Millis day_start);

// The start of the day of today's session: New York's midnight, as the day's orders are asked.
Millis session_day_start(const App& app);

// Journals how the current account's day began, once a day: the ledger's start (the positions
// the broker listed less the day's fills it listed with them).
void record_day_start(App& app, Millis day_start);

// An order's entry time is when it was first known: an update that carries a later one (TWS
// stamps when a session first saw it) keeps the book's. An update with no time of its own (TWS's
// list of a working order) keeps the time of the order's last change.
void keep_entry_times(const OrderBook& book, std::vector<Order>& orders);

}  // namespace kesmarin::tui
