#include "kesmarin/journal/order_rows.hpp"

#include "kesmarin/journal/sqlite.hpp"
#include "kesmarin/json_form.hpp"

namespace kesmarin::journal {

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
    UNIQUE(order_id, version)
))";

const std::string_view kInsertOrder =
    "INSERT OR REPLACE INTO orders (account_id, order_id, order_chain_id, version, instrument, side, order_type, "
    "status, final_status, quantity, limit_price, average_price, filled_quantity, tif, issue_time, "
    "transaction_time, raw_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
    "?17)";

bool write_order(sqlite3_stmt* insert, const std::string& account_id, const Order& o) {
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
    return sqlite::step_done(insert);
}

}  // namespace kesmarin::journal
