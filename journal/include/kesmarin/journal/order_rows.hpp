#pragma once

// The journal's table and the statement that writes one order update as one row: one order and
// version is one row, a later write of the same replacing it.

#include <sqlite3.h>

#include <string>
#include <string_view>

#include <vector>

#include "kesmarin/fill_ledger.hpp"
#include "kesmarin/types.hpp"

namespace kesmarin::journal {

// The journal's layout, kept in the file as SQLite's user_version: a reader refuses a file of a
// later layout than its own, whose rows it might misread.
// 2: the table day_starts.
inline constexpr int kJournalLayout = 2;

extern const char* const kCreateOrdersTable;
extern const std::string_view kInsertOrder;
// What each account held when a day began: one row per instrument held, or one without a symbol
// for an account that held nothing; the rows of one list share their account and taken_at.
// before_row is the last order row written before it: the fills of later rows are the day's, the
// start is what was held before them (the positions the broker listed less those fills).
extern const char* const kCreateDayStartsTable;
extern const std::string_view kInsertDayStart;

// Adds the columns a journal made by an earlier version lacks; false when SQLite refused.
bool add_missing_columns(sqlite3* db);

// Marks the file with kJournalLayout unless it already says a later one; false when SQLite refused.
bool mark_layout(sqlite3* db);

// Binds `order` of `account_id` to `insert` (prepared from kInsertOrder) and runs it.
bool write_order(sqlite3_stmt* insert, const std::string& account_id, const Order& order);

// Binds and runs `insert` (prepared from kInsertDayStart) once per holding, or once without one.
bool write_day_start(sqlite3_stmt* insert, const std::string& account_id, const std::string& day_start,
                     const std::string& taken_at, const std::vector<StartHolding>& holdings);

}  // namespace kesmarin::journal
