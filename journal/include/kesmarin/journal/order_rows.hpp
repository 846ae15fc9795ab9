#pragma once

// The journal's table and the statement that writes one order update as one row: one order and
// version is one row, a later write of the same replacing it.

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "kesmarin/types.hpp"

namespace kesmarin::journal {

// The journal's layout, kept in the file as SQLite's user_version: a reader refuses a file of a
// later layout than its own, whose rows it might misread.
inline constexpr int kJournalLayout = 1;

extern const char* const kCreateOrdersTable;
extern const std::string_view kInsertOrder;

// Adds the columns a journal made by an earlier version lacks; false when SQLite refused.
bool add_missing_columns(sqlite3* db);

// Marks the file with kJournalLayout unless it already says a later one; false when SQLite refused.
bool mark_layout(sqlite3* db);

// Binds `order` of `account_id` to `insert` (prepared from kInsertOrder) and runs it.
bool write_order(sqlite3_stmt* insert, const std::string& account_id, const Order& order);

}  // namespace kesmarin::journal
