/*
 * Holds the SQL for the journal's orders and day_starts tables and the steps that write their
 * rows. An existing orders table can gain its missing columns and the file its layout number;
 * orders and day starts go in through prepared statements the caller passes. The orders table must
 * exist before its columns are checked, and the columns before kInsertOrder is prepared, since
 * that statement names them.
 */
#include "kesmarin/journal/order_rows.hpp"

#include "kesmarin/journal/sqlite.hpp"
#include "kesmarin/json_form.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kesmarin::journal {

// IF NOT EXISTS leaves an older table as it is, so a column added here must also go in
// kAddedColumns. SQLite counts NULLs as distinct under UNIQUE, so rows without an order_id or
// version do not replace each other.
const char* const kCreateOrdersTable = R"(CREATE TABLE IF NOT EXISTS orders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    logged_at TEXT NOT NULL DEFAULT (datetime('now')),
    account_id TEXT,
    order_id TEXT,
    order_chain_id TEXT,
    version INTEGER,
    instrument TEXT,
    side TEXT,
    order_type TEXT,
    status TEXT,
    final_status INTEGER,
    quantity REAL,
    limit_price REAL,
    average_price REAL,
    filled_quantity REAL,
    tif TEXT,
    issue_time TEXT,
    transaction_time TEXT,
    raw_json TEXT,
    stop_price REAL,
    commission REAL,
    UNIQUE(order_id, version)
))";

const char* const kCreateDayStartsTable = R"(CREATE TABLE IF NOT EXISTS day_starts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    logged_at TEXT NOT NULL DEFAULT (datetime('now')),
    account_id TEXT NOT NULL,
    day_start TEXT NOT NULL,
    taken_at TEXT NOT NULL,
    symbol TEXT,
    quantity REAL,
    cost_basis REAL,
    before_row INTEGER
))";

// The subquery notes the highest order row at the moment of the insert, or 0 with no orders. If
// that is 41, a fill from row 42 counts as journaled after this start.
const std::string_view kInsertDayStart =
    "INSERT INTO day_starts (account_id, day_start, taken_at, symbol, quantity, cost_basis, before_row) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, (SELECT COALESCE(MAX(id), 0) FROM orders))";

// Columns added since the first journals, each with its type: an older file gains them, its rows
// kept (empty in the new columns).
const std::pair<const char*, const char*> kAddedColumns[] = {{"stop_price", "REAL"}, {"commission", "REAL"}};

// Writing an order_id and version again deletes the old row and inserts another, with a new id and
// logged_at.
const std::string_view kInsertOrder =
    "INSERT OR REPLACE INTO orders (account_id, order_id, order_chain_id, version, instrument, side, order_type, "
    "status, final_status, quantity, limit_price, average_price, filled_quantity, tif, issue_time, "
    "transaction_time, raw_json, stop_price, commission) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
    "?13, ?14, ?15, ?16, ?17, ?18, ?19)";

bool add_missing_columns(sqlite3* db) {
    std::vector<std::string> present;
    auto info = sqlite::prepare(db, "PRAGMA table_info(orders)");
    if (!info) return false;
    while (sqlite3_step(info->get()) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(info->get(), 1);
        if (name != nullptr) present.emplace_back(reinterpret_cast<const char*>(name));
    }
    for (const auto& [name, type] : kAddedColumns) {
        // SQLite refuses to add a column twice; skipping those present lets this run on a file
        // that is already up to date.
        if (std::ranges::find(present, name) != present.end()) continue;
        const std::string add = fmt::format("ALTER TABLE orders ADD COLUMN {} {};", name, type);
        if (!sqlite::exec(db, add.c_str())) return false;
    }
    return true;
}

bool mark_layout(sqlite3* db) {
    auto read = sqlite::prepare(db, "PRAGMA user_version");
    if (!read || sqlite3_step(read->get()) != SQLITE_ROW) return false;
    // A file marked with a higher layout keeps its number.
    if (sqlite3_column_int(read->get(), 0) >= kJournalLayout) return true;
    const std::string mark = fmt::format("PRAGMA user_version={};", kJournalLayout);
    return sqlite::exec(db, mark.c_str());
}

bool write_order(sqlite3_stmt* insert, const std::string& account_id, const Order& o) {
    // An order that cannot be turned into JSON is still written, with empty text here. The string
    // must live until the insert has stepped.
    const std::string raw_json = to_json_text(o).value_or("");
    sqlite::bind(insert, 1, std::string_view(account_id));
    sqlite::bind(insert, 2, o.orderId);
    sqlite::bind(insert, 3, o.orderChainId);
    sqlite::bind(insert, 4, o.version);
    sqlite::bind(insert, 5, o.instrument);
    sqlite::bind(insert, 6, o.side);
    sqlite::bind(insert, 7, o.type);
    sqlite::bind(insert, 8, o.status);
    sqlite::bind(insert, 9, o.finalStatus);
    sqlite::bind(insert, 10, o.quantity);
    sqlite::bind(insert, 11, o.limitPrice);
    sqlite::bind(insert, 12, o.averagePrice);
    sqlite::bind(insert, 13, o.filledQuantity);
    sqlite::bind(insert, 14, o.tif);
    sqlite::bind(insert, 15, o.issueTime);
    sqlite::bind(insert, 16, o.transactionTime);
    sqlite::bind(insert, 17, std::string_view(raw_json));
    sqlite::bind(insert, 18, o.stopPrice);
    sqlite::bind(insert, 19, o.commission);
    return sqlite::step_done(insert);
}

}  // namespace kesmarin::journal

namespace kesmarin::journal {

bool write_day_start(sqlite3_stmt* insert, const std::string& account_id, const std::string& day_start,
                     const std::string& taken_at, const std::vector<StartHolding>& holdings) {
    const auto row = [&](const StartHolding* h) {
        sqlite::bind(insert, 1, std::string_view(account_id));
        sqlite::bind(insert, 2, std::string_view(day_start));
        sqlite::bind(insert, 3, std::string_view(taken_at));
        // Without a holding, parameters 4 to 6 get no value here; SQLite reads a parameter never
        // bound as NULL.
        if (h == nullptr) return sqlite::step_done(insert);
        sqlite::bind(insert, 4, std::string_view(h->instrument));
        sqlite::bind(insert, 5, std::optional<double>(h->quantity));
        sqlite::bind(insert, 6, h->average);
        return sqlite::step_done(insert);
    };
    // An account that holds nothing still gets one row, which tells an empty start from one not
    // recorded.
    if (holdings.empty()) return row(nullptr);
    for (const StartHolding& h : holdings) {
        if (!row(&h)) return false;
    }
    return true;
}

}  // namespace kesmarin::journal
