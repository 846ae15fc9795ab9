#include "kesmarin/journal/journal_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "kesmarin/journal/order_rows.hpp"
#include "kesmarin/journal/sqlite.hpp"
#include "kesmarin/json_form.hpp"

namespace kesmarin::journal {

namespace {

// The columns kSelectFills names: a file lacking one is refused with that column's name instead of
// failing when the query is prepared. A column added to the query belongs here too. stop_price and
// commission are absent because the query does not use them, so an older journal without them
// still reads.
constexpr const char* kRequiredColumns[] = {"id",   "logged_at",       "account_id",    "order_id",
                                            "order_chain_id", "instrument", "side", "filled_quantity",
                                            "average_price",  "transaction_time"};

// The commission column came later than the first journals: {} is it, or NULL in a file without.
constexpr std::string_view kSelectFills =
    "SELECT id, logged_at, account_id, COALESCE(NULLIF(order_chain_id, ''), order_id), order_id, instrument, side, "
    "filled_quantity, average_price, transaction_time, {} FROM orders WHERE filled_quantity <> 0 ORDER BY id";

std::string text_at(sqlite3_stmt* stmt, int column) {
    // The pointer belongs to the statement and does not survive its next step, hence the copy.
    // NULL becomes an empty string.
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

std::optional<double> real_at(sqlite3_stmt* stmt, int column) {
    // SQLite converts NULL to 0.0, which would pass for a real price, so the type is asked first.
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_double(stmt, column);
}

// Why the file cannot be read at all, before SQLite is asked (whose words for it are vaguer).
std::optional<std::string> unreadable(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return fmt::format("No journal at {}: the program writes it once it has connected to a broker", path.string());
    }
    // Opening a directory with O_RDONLY succeeds, so the open below would not catch it.
    if (std::filesystem::is_directory(path, ec)) return fmt::format("{} is a directory, not a journal", path.string());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fmt::format("Cannot read the journal {}: {}", path.string(), std::strerror(errno));
    ::close(fd);
    return std::nullopt;
}

// The layout and the columns the report reads, or why this file is not a journal it can read.
std::optional<std::string> foreign(sqlite3* db, const std::string& name) {
    auto version = sqlite::prepare(db, "PRAGMA user_version");
    // SQLite reads the file lazily: opening one that is not a database can succeed, and the
    // failure shows only when a statement needs its contents.
    if (!version || sqlite3_step(version->get()) != SQLITE_ROW) {
        return fmt::format("{} is not a kesmarin-tui journal: {}", name, sqlite::last_error(db));
    }
    // A file never marked says 0 and passes, leaving the column check to judge it; with
    // kJournalLayout at 1, a file saying 2 is refused.
    if (const int layout = sqlite3_column_int(version->get(), 0); layout > kJournalLayout) {
        return fmt::format("{} was written by a newer kesmarin-tui (journal layout {}; this version reads layout {} "
                           "and older)",
                           name, layout, kJournalLayout);
    }
    auto info = sqlite::prepare(db, "PRAGMA table_info(orders)");
    if (!info) return fmt::format("{} is not a kesmarin-tui journal: {}", name, sqlite::last_error(db));
    std::vector<std::string> present;
    while (sqlite3_step(info->get()) == SQLITE_ROW) present.push_back(text_at(info->get(), 1));
    // For a table that does not exist, table_info returns no rows rather than an error.
    if (present.empty()) return fmt::format("{} is not a kesmarin-tui journal: it has no orders table", name);
    for (const char* column : kRequiredColumns) {
        if (std::ranges::find(present, column) == present.end()) {
            return fmt::format("{} is not a kesmarin-tui journal: its orders table has no column {}", name, column);
        }
    }
    return std::nullopt;
}

bool has_column(sqlite3* db, std::string_view column) {
    auto info = sqlite::prepare(db, "SELECT 1 FROM pragma_table_info('orders') WHERE name = ?1");
    if (!info) return false;
    sqlite::bind(info->get(), 1, column);
    return sqlite3_step(info->get()) == SQLITE_ROW;
}

bool has_commission(sqlite3* db) { return has_column(db, "commission"); }

// Opened for reading, checked to be a journal this version can read.
std::expected<sqlite::Db, std::string> open_journal(const std::filesystem::path& path) {
    if (auto why = unreadable(path)) return std::unexpected(*why);
    const std::string name = path.string();
    auto db = sqlite::open(name, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!db) return std::unexpected(fmt::format("Cannot read the journal {}: {}", name, db.error()));
    sqlite3_busy_timeout(db->get(), 2000);
    if (auto why = foreign(db->get(), name)) return std::unexpected(*why);
    return db;
}

bool has_table(sqlite3* db, std::string_view table) {
    auto info = sqlite::prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (!info) return false;
    sqlite::bind(info->get(), 1, table);
    return sqlite3_step(info->get()) == SQLITE_ROW;
}

// The rows of day_starts of one account and day (or of all when `account` is empty), the first
// list of each, oldest day first.
std::expected<std::vector<DayStartList>, std::string> day_starts(sqlite3* db, const std::string& name,
                                                                 const std::string& account, const std::string& day) {
    std::vector<DayStartList> out;
    if (!has_table(db, "day_starts")) return out;  // a journal from before they were kept
    auto select = sqlite::prepare(db,
                                  "SELECT account_id, day_start, taken_at, symbol, quantity, cost_basis, before_row FROM day_starts "
                                  "WHERE (?1 = '' OR (account_id = ?1 AND day_start = ?2)) ORDER BY day_start, id");
    if (!select) return std::unexpected(fmt::format("Cannot read the journal {}: {}", name, sqlite::last_error(db)));
    sqlite3_stmt* stmt = select->get();
    sqlite::bind(stmt, 1, std::string_view(account));
    sqlite::bind(stmt, 2, std::string_view(day));
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::string who = text_at(stmt, 0), when = text_at(stmt, 1), taken = text_at(stmt, 2);
        const auto same_list = [&](const DayStartList& l) { return l.account_id == who && l.day_start == when; };
        auto list = std::ranges::find_if(out, same_list);
        if (list == out.end()) {
            out.push_back({who, when, taken, sqlite3_column_int64(stmt, 6), {}});
            list = out.end() - 1;
        } else if (list->taken_at != taken) {
            continue;  // a later connect of a day already begun
        }
        if (sqlite3_column_type(stmt, 3) == SQLITE_NULL) continue;  // the list of an account that held nothing
        list->holdings.push_back({text_at(stmt, 3), real_at(stmt, 4).value_or(0.0), real_at(stmt, 5)});
    }
    if (rc != SQLITE_DONE) return std::unexpected(fmt::format("Cannot read the journal {}: {}", name, sqlite::last_error(db)));
    return out;
}

// SQLite's datetime('now') form of `at`, as logged_at holds it.
std::string logged_form(Millis at) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss time{seconds - day};
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()), time.hours().count(), time.minutes().count(),
                       time.seconds().count());
}

}  // namespace

std::expected<std::vector<DayStartList>, std::string> read_day_starts(const std::filesystem::path& path) {
    auto db = open_journal(path);
    if (!db) return std::unexpected(db.error());
    return day_starts(db->get(), path.string(), "", "");
}

std::expected<JournaledDay, std::string> read_day(const std::filesystem::path& path, const std::string& account_id,
                                                  Millis day_start) {
    auto db = open_journal(path);
    if (!db) return std::unexpected(db.error());
    sqlite3* raw = db->get();
    const std::string name = path.string();
    JournaledDay day;
    auto starts = day_starts(raw, name, account_id, epoch_ms_to_iso(day_start.time_since_epoch().count()));
    if (!starts) return std::unexpected(starts.error());
    if (!starts->empty()) day.start = std::move(starts->front());
    // The rows written since the day began, and those after its start (whatever the clocks say).
    // The rows before the start are the day's too: the start stands before every fill of the
    // orders the book held when it was taken (a connect's versions, journaled while the start
    // awaited the broker's history of the day; the orders a restart restored).
    // The stop price and commission have columns of their own, not a place in the row's JSON.
    auto select = sqlite::prepare(raw, fmt::format("SELECT raw_json, {}, {} FROM orders WHERE account_id = ?1 AND "
                                                   "(id > ?2 OR logged_at >= ?3) ORDER BY id",
                                                   has_column(raw, "stop_price") ? "stop_price" : "NULL",
                                                   has_commission(raw) ? "commission" : "NULL"));
    if (!select) return std::unexpected(fmt::format("Cannot read the journal {}: {}", name, sqlite::last_error(raw)));
    sqlite::bind(select->get(), 1, std::string_view(account_id));
    sqlite::bind(select->get(), 2, std::optional<std::int64_t>(day.start ? day.start->before_row
                                                                         : std::numeric_limits<std::int64_t>::max()));
    const std::string since = logged_form(day_start);  // bound, not copied: it must outlive the steps
    sqlite::bind(select->get(), 3, std::string_view(since));
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(select->get())) == SQLITE_ROW) {
        // A row whose JSON could not be written (or read) has nothing to restore.
        auto order = from_json_text<Order>(text_at(select->get(), 0));
        if (!order) continue;
        if (!order->stopPrice) order->stopPrice = real_at(select->get(), 1);
        if (!order->commission) order->commission = real_at(select->get(), 2);
        day.updates.push_back(std::move(*order));
    }
    if (rc != SQLITE_DONE) return std::unexpected(fmt::format("Cannot read the journal {}: {}", name, sqlite::last_error(raw)));
    return day;
}

std::expected<std::vector<FillRow>, std::string> read_fill_rows(const std::filesystem::path& path) {
    if (auto why = unreadable(path)) return std::unexpected(*why);
    const std::string name = path.string();
    auto db = sqlite::open(name, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!db) return std::unexpected(fmt::format("Cannot read the journal {}: {}", name, db.error()));
    sqlite3* raw = db->get();
    sqlite3_busy_timeout(raw, 2000);
    // Every row is read, the update's JSON beside the columns wanted included: mapped, the pages
    // are not copied through read() one by one. A failure leaves the ordinary reads.
    (void)sqlite::exec(raw, "PRAGMA mmap_size=1073741824;");
    if (auto why = foreign(raw, name)) return std::unexpected(*why);
    auto select = sqlite::prepare(raw, fmt::format(fmt::runtime(kSelectFills), has_commission(raw) ? "commission" : "NULL"));
    if (!select) return std::unexpected(fmt::format("Cannot read the journal {}: {}", name, sqlite::last_error(raw)));
    std::vector<FillRow> rows;
    sqlite3_stmt* stmt = select->get();
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        rows.push_back({.id = sqlite3_column_int64(stmt, 0),
                        .logged_at = text_at(stmt, 1),
                        .account_id = text_at(stmt, 2),
                        .order_key = text_at(stmt, 3),
                        .order_id = text_at(stmt, 4),
                        .instrument = text_at(stmt, 5),
                        .side = text_at(stmt, 6),
                        .filled_quantity = sqlite3_column_double(stmt, 7),
                        .average_price = real_at(stmt, 8),
                        .transaction_time = text_at(stmt, 9),
                        .commission = real_at(stmt, 10)});
    }
    if (rc != SQLITE_DONE) return std::unexpected(fmt::format("Cannot read the journal {}: {}", name, sqlite::last_error(raw)));
    return rows;
}

}  // namespace kesmarin::journal
