/*
 * Writes orders to an SQLite journal on a thread of its own, so callers do not wait for the disk.
 * `log_orders` copies the orders into a channel; the thread opens the database, then receives
 * events and writes one row per order. It ends on a shutdown event, when the senders are gone, or
 * at once if the journal cannot be opened. Failures to write are not reported back.
 */
#include "order_logger.hpp"

#include <fmt/format.h>

#include "kesmarin/json_form.hpp"
#include "sqlite.hpp"

namespace kesmarin::tui {

namespace {

// SQLite treats NULLs as distinct in a UNIQUE constraint, so rows without an order id or version
// do not replace one another.
constexpr const char* kCreateTable = R"(CREATE TABLE IF NOT EXISTS orders (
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

// Logging the same order id and version again replaces the row, which then gets a new `id` and
// `logged_at`. The numbers ?1 to ?17 match the binds in `write_order`, so change both together.
constexpr std::string_view kInsert =
    "INSERT OR REPLACE INTO orders (account_id, order_id, order_chain_id, version, instrument, side, order_type, "
    "status, final_status, quantity, limit_price, average_price, filled_quantity, tif, issue_time, "
    "transaction_time, raw_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
    "?17)";

std::optional<sqlite::Db> open_journal(const std::filesystem::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::nullopt;
    }
    // NOMUTEX turns off SQLite's own locking of the connection, which therefore must stay on the
    // logger thread that opens it.
    auto db = sqlite::open(path.string(),
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!db) return std::nullopt;
    // Set before the first statement, so that switching to WAL also waits up to 5 seconds for
    // another connection's lock.
    sqlite3_busy_timeout(db->get(), 5000);
    if (!sqlite::exec(db->get(), "PRAGMA journal_mode=WAL;")) return std::nullopt;
    if (!sqlite::exec(db->get(), kCreateTable)) return std::nullopt;
    return db;
}

bool write_order(sqlite3_stmt* insert, const std::string& account_id, const Order& o) {
    // An order that cannot be turned into JSON is still logged, with empty text in this column.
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

// Each order is its own (autocommit) transaction; the first failure drops the rest of the event.
void write_event(sqlite3* db, std::optional<sqlite::Stmt>& insert, const LogEvent::Orders& event) {
    // Prepared at the first event and reused; if that fails, the event is dropped and the next one
    // tries again.
    if (!insert) insert = sqlite::prepare(db, kInsert);
    if (!insert) return;
    for (const Order& o : event.orders) {
        if (!write_order(insert->get(), event.account_id, o)) return;
    }
}

}  // namespace

// Success means that the thread started, not that the journal opened, since opening happens on the
// thread.
std::expected<OrderLogger, std::string> OrderLogger::start(std::filesystem::path path) {
    auto [tx, rx] = channel<LogEvent>();
    auto thread = start_thread("order-logger", [path = std::move(path), rx = std::move(rx)]() mutable {
        logger_thread(path, std::move(rx));
    });
    if (!thread) return std::unexpected(fmt::format("Failed to spawn order-logger thread: {}", thread.error().message()));
    return OrderLogger(std::move(tx), std::move(*thread));
}

void OrderLogger::log_orders(std::string_view account_id, const std::vector<Order>& orders) const {
    if (orders.empty()) return;
    (void)sender_.send(LogEvent{LogEvent::Orders{std::string(account_id), orders}});
}

// Only sends the request; it does not wait for the thread to end.
void OrderLogger::shutdown() const { (void)sender_.send(LogEvent{LogEvent::Shutdown{}}); }

void logger_thread(const std::filesystem::path& path, Receiver<LogEvent> events) {
    auto db = open_journal(path);
    if (!db) return;
    // Declared after `db` so that it is destroyed first: the statement must be gone before its
    // connection closes.
    std::optional<sqlite::Stmt> insert;
    for (;;) {
        auto event = events.recv();
        if (!event) return;  // every sender is gone
        auto* orders = std::get_if<LogEvent::Orders>(&event->value);
        if (orders == nullptr) return;  // Shutdown
        write_event(db->get(), insert, *orders);
    }
}

// Without HOME the path is relative to the working directory.
std::filesystem::path default_journal_path(const Environment& env) {
    return std::filesystem::path(env.get("HOME").value_or(".")) / ".local" / "share" / "kesmarin" / "orders.db";
}

}  // namespace kesmarin::tui
