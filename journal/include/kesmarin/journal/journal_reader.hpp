#pragma once

// Reads a journal without writing to it: safe beside a running program, which may be writing the
// same file (a reader in WAL mode sees what was committed when its read began).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kesmarin/fill_ledger.hpp"
#include "kesmarin/types.hpp"
#include "kesmarin/utc_time.hpp"

namespace kesmarin::journal {

// One journaled update of an order that had filled something, as the report needs it.
struct FillRow {
    std::int64_t id = 0;
    std::string logged_at;         // SQLite's datetime('now'), UTC
    std::string account_id;
    std::string order_key;         // the chain id, else the order id
    std::string order_id;
    std::string instrument;
    std::string side;
    double filled_quantity = 0;
    std::optional<double> average_price;
    std::string transaction_time;  // as the broker said it; empty when it did not
    std::optional<double> commission;  // of the order's fills so far, where the broker said
};

// The updates with a filled quantity (a sell's may be written below 0), in the order they were
// written. The error says what is wrong with the file in words a trader can act on: missing,
// unreadable, not a journal, or written by a later version.
std::expected<std::vector<FillRow>, std::string> read_fill_rows(const std::filesystem::path& path);

// What an account held when one of its days began: the first list journaled for that day.
struct DayStartList {
    std::string account_id;
    std::string day_start;  // UTC ISO 8601, as written
    std::string taken_at;
    std::int64_t before_row = 0;         // the fills of later order rows come after it
    std::vector<StartHolding> holdings;  // empty: the account held nothing
};

// The first list of each account and day, oldest day first; none in a journal older than them.
std::expected<std::vector<DayStartList>, std::string> read_day_starts(const std::filesystem::path& path);

// An account's day as this program journaled it: how it began, and every order update written
// since `day_start` (and after the start, whatever the clocks say), in the order written.
struct JournaledDay {
    std::optional<DayStartList> start;
    std::vector<Order> updates;
};
std::expected<JournaledDay, std::string> read_day(const std::filesystem::path& path, const std::string& account_id,
                                                  Millis day_start);

}  // namespace kesmarin::journal
