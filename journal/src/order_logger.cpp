#include "kesmarin/journal/order_logger.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <utility>

#include "kesmarin/diag.hpp"
#include "kesmarin/private_files.hpp"
#include "kesmarin/journal/order_rows.hpp"
#include "kesmarin/journal/sqlite.hpp"

namespace kesmarin::journal {

namespace {

std::expected<sqlite::Db, std::string> open_journal(const std::filesystem::path& path, const JournalSettings& settings) {
    // Created owner-only before SQLite opens it: SQLite gives its WAL and shared-memory files the
    // database's mode.
    if (std::error_code ec = create_private_file(path)) return std::unexpected(ec.message());
    auto db = sqlite::open(path.string(),
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!db) return std::unexpected(db.error());
    sqlite3* raw = db->get();
    sqlite3_busy_timeout(raw, 5000);
    // WAL with FULL: a commit is durable when it returns (NORMAL would not be). The journal only
    // appends: SQLite's default page cache (2 MB) would fill with pages never read again, the
    // largest part of the program's growth over a day; 64 KiB (16 pages) holds the pages an
    // append touches, the table's and the unique index's right-hand paths.
    for (const char* setup :
         {"PRAGMA journal_mode=WAL;", "PRAGMA synchronous=FULL;", "PRAGMA cache_size=-64;", kCreateOrdersTable,
          kCreateDayStartsTable}) {
        if (!sqlite::exec(raw, setup)) return std::unexpected(sqlite::last_error(raw));
    }
    if (!add_missing_columns(raw) || !mark_layout(raw)) return std::unexpected(sqlite::last_error(raw));
    if (settings.max_page_count) {
        const std::string cap = fmt::format("PRAGMA max_page_count={};", *settings.max_page_count);
        if (!sqlite::exec(raw, cap.c_str())) return std::unexpected(sqlite::last_error(raw));
    }
    return db;
}

// The thread's state: the open database, the rows not yet committed, and what it last said.
class JournalWriter {
public:
    JournalWriter(std::filesystem::path path, JournalListener listener, JournalSettings settings,
                  UnwrittenCount unwritten)
        : path_(std::move(path)),
          listener_(std::move(listener)),
          settings_(settings),
          unwritten_(std::move(unwritten)) {}

    // Rows held, or a file not open: either is tried again after a while.
    bool waiting() const { return held_rows_ > 0 || !starts_.empty() || !db_; }
    const JournalSettings& settings() const { return settings_; }

    // A day's start is held until it is written, like an order update (a few per day, uncapped).
    // It is written where it came among the order updates: a day's start stands before the
    // updates queued after it, and after those before it.
    void hold(LogEvent::DayStart start) { starts_.push_back({held_.size(), std::move(start)}); }

    // Each event's rows are held as they came, together: a row is moved once, onto the channel.
    void hold(LogEvent::Orders event) {
        held_rows_ += event.orders.size();
        held_.push_back(std::move(event));
        std::size_t dropped = 0;
        while (held_rows_ > settings_.max_held) {  // the oldest rows go first
            std::vector<Order>& oldest = held_.front().orders;
            const std::size_t excess = std::min(held_rows_ - settings_.max_held, oldest.size());
            oldest.erase(oldest.begin(), oldest.begin() + static_cast<std::ptrdiff_t>(excess));
            if (oldest.empty()) {
                held_.pop_front();
                for (HeldStart& start : starts_) start.before_event -= start.before_event > 0 ? 1 : 0;
            }
            held_rows_ -= excess;
            dropped += excess;
        }
        if (dropped > 0) {
            dropped_ += dropped;
            fail(fmt::format("{} held updates dropped so far", dropped_));
        }
    }

    // Opens the file when it is not, then writes every held row in one transaction; on failure
    // they stay held for the next try.
    void flush() {
        if (!db_) {
            auto db = open_journal(path_, settings_);
            if (!db) return fail(db.error());
            db_ = std::move(*db);
        }
        if (held_rows_ == 0 && starts_.empty()) {
            held_.clear();
            return recovered(0);
        }
        if (auto why = commit(); !why.empty()) {
            // A fresh connection next time: the file may have moved or its disk been changed.
            insert_.reset();
            start_insert_.reset();
            db_.reset();
            return fail(why);
        }
        if (unwritten_) *unwritten_ -= static_cast<std::int64_t>(held_rows_);
        const std::size_t written = std::exchange(held_rows_, 0);
        if (settings_.on_commit) settings_.on_commit(written);
        held_.clear();
        starts_.clear();
        recovered(written);
    }

private:
    // The reason the transaction failed, or nothing.
    std::string commit() {
        sqlite3* db = db_->get();
        if (!insert_) {
            auto insert = sqlite::prepare(db, kInsertOrder);
            if (!insert) return sqlite::last_error(db);
            insert_ = std::move(*insert);
        }
        if (!starts_.empty() && !start_insert_) {
            auto insert = sqlite::prepare(db, kInsertDayStart);
            if (!insert) return sqlite::last_error(db);
            start_insert_ = std::move(*insert);
        }
        if (!sqlite::exec(db, "BEGIN IMMEDIATE;")) return sqlite::last_error(db);
        auto start = starts_.begin();
        // The reason the starts held before `event` could not be written, or nothing.
        const auto write_starts_before = [&](std::size_t event) -> std::optional<std::string> {
            for (; start != starts_.end() && start->before_event <= event; ++start) {
                const LogEvent::DayStart& s = start->start;
                if (!write_day_start(start_insert_->get(), s.account_id, s.day_start, s.taken_at, s.holdings)) {
                    std::string why = sqlite::last_error(db);
                    sqlite3_reset(start_insert_->get());
                    return why;
                }
            }
            return std::nullopt;
        };
        for (std::size_t i = 0; i <= held_.size(); ++i) {
            if (auto why = write_starts_before(i)) {
                (void)sqlite::exec(db, "ROLLBACK;");
                return *why;
            }
            if (i == held_.size()) break;
            for (const Order& order : held_[i].orders) {
                if (!write_order(insert_->get(), held_[i].account_id, order)) {
                    std::string why = sqlite::last_error(db);
                    sqlite3_reset(insert_->get());
                    (void)sqlite::exec(db, "ROLLBACK;");
                    return why;
                }
            }
        }
        if (!sqlite::exec(db, "COMMIT;")) {
            std::string why = sqlite::last_error(db);
            (void)sqlite::exec(db, "ROLLBACK;");
            return why;
        }
        return {};
    }

    // Told once per reason: a retry that fails alike says nothing new.
    void fail(const std::string& why) {
        if (trouble_ == why) return;
        trouble_ = why;
        tell({JournalNews::Kind::Failing,
              fmt::format("Journal {} cannot be written: {} — {} updates held, retried; trading goes on", path_.string(),
                          why, held_rows_)});
    }

    void recovered(std::size_t written) {
        if (!trouble_) return;
        trouble_.reset();
        tell({JournalNews::Kind::Recovered,
              written == 0 ? fmt::format("Journal {} is writing again", path_.string())
                           : fmt::format("Journal {} is writing again ({} held updates written)", path_.string(), written)});
    }

    void tell(JournalNews news) {
        diag::always("[journal] {}", news.text);
        if (listener_) listener_(std::move(news));
    }

    std::filesystem::path path_;
    JournalListener listener_;
    JournalSettings settings_;
    UnwrittenCount unwritten_;
    std::optional<sqlite::Db> db_;
    std::optional<sqlite::Stmt> insert_;
    std::optional<sqlite::Stmt> start_insert_;
    std::deque<LogEvent::Orders> held_;
    struct HeldStart {
        std::size_t before_event;  // the held order event it came before
        LogEvent::DayStart start;
    };
    std::vector<HeldStart> starts_;
    std::size_t held_rows_ = 0;
    std::size_t dropped_ = 0;
    std::optional<std::string> trouble_;
};

}  // namespace

std::expected<OrderLogger, std::string> OrderLogger::start(std::filesystem::path path, JournalListener listener,
                                                           JournalSettings settings) {
    auto [tx, rx] = channel<LogEvent>();
    auto unwritten = std::make_shared<std::atomic<std::int64_t>>(0);
    auto thread = start_thread("order-logger", [path = std::move(path), rx = std::move(rx), listener = std::move(listener),
                                                settings, unwritten]() mutable {
        logger_thread(path, std::move(rx), std::move(listener), settings, unwritten);
    });
    if (!thread) return std::unexpected(fmt::format("Failed to spawn order-logger thread: {}", thread.error().message()));
    return OrderLogger(std::move(tx), std::move(*thread), std::move(unwritten));
}

void OrderLogger::log_orders(std::string_view account_id, std::vector<Order> orders) const {
    if (orders.empty()) return;
    *unwritten_ += static_cast<std::int64_t>(orders.size());
    (void)sender_.send(LogEvent{LogEvent::Orders{std::string(account_id), std::move(orders)}});
}

void OrderLogger::log_day_start(LogEvent::DayStart start) const { (void)sender_.send(LogEvent{std::move(start)}); }

void OrderLogger::shutdown() const { (void)sender_.send(LogEvent{LogEvent::Shutdown{}}); }

void logger_thread(const std::filesystem::path& path, Receiver<LogEvent> events, JournalListener listener,
                   JournalSettings settings, UnwrittenCount unwritten) {
    JournalWriter writer(path, std::move(listener), settings, std::move(unwritten));
    writer.flush();  // a file that cannot be opened is told at once, not at the first order
    for (bool stopping = false; !stopping;) {
        // Held rows or a file not open are tried again after a while, whatever arrives.
        auto first = writer.waiting() ? events.recv_timeout(writer.settings().retry_every) : events.recv();
        std::vector<LogEvent> batch;
        if (first) {
            batch.push_back(std::move(*first));
            if (auto more = events.try_recv_all()) {
                for (LogEvent& e : *more) batch.push_back(std::move(e));
            }
        } else if (first.error() == RecvError::Disconnected) {
            stopping = true;  // every sender is gone
        }
        for (LogEvent& event : batch) {
            if (std::holds_alternative<LogEvent::Shutdown>(event.value)) {
                stopping = true;  // what came after it is not written
                break;
            }
            std::visit([&](auto& held) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(held)>, LogEvent::Shutdown>) writer.hold(std::move(held));
            }, event.value);
        }
        writer.flush();
    }
}

std::filesystem::path default_journal_path(const Environment& env) {
    return std::filesystem::path(env.get("HOME").value_or(".")) / ".local" / "share" / "kesmarin" / "orders.db";
}

}  // namespace kesmarin::journal
