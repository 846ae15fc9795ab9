#pragma once

// The order journal: a background thread writes every order update it is handed into SQLite,
// one row per order, the updates that arrive together in one transaction. A failure to open or
// write the file is told to a listener (and the diagnostics) and retried with the rows held; the
// recovery is told too. Nothing the main loop hands over is dropped unsaid.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kesmarin/channel.hpp"
#include "kesmarin/env.hpp"
#include "kesmarin/fill_ledger.hpp"
#include "kesmarin/owned_thread.hpp"
#include "kesmarin/types.hpp"

namespace kesmarin::journal {

struct LogEvent {
    struct Orders {
        std::string account_id;
        std::vector<Order> orders;
    };
    // What an account held when its day began, as the first connect of the day found it.
    struct DayStart {
        std::string account_id;
        std::string day_start;  // the day's first instant, UTC ISO 8601
        std::string taken_at;   // when the broker listed the positions it comes from
        std::vector<StartHolding> holdings;
    };
    struct Shutdown {};

    std::variant<Orders, DayStart, Shutdown> value;
};

// What the journal says of itself: it cannot write (the file and why), or it writes again.
struct JournalNews {
    enum class Kind { Failing, Recovered };
    Kind kind = Kind::Failing;
    std::string text;
};
using JournalListener = std::function<void(JournalNews)>;

struct JournalSettings {
    // How often a journal that cannot write tries again.
    std::chrono::milliseconds retry_every{std::chrono::seconds(5)};
    // Updates held while the file cannot be written; beyond, the oldest go (and are counted).
    std::size_t max_held = 100'000;
    // A cap on the database's pages: tests make a full disk with it.
    std::optional<int> max_page_count;
    // Told the number of rows of each transaction committed (benchmarks compare by it).
    std::function<void(std::size_t rows)> on_commit;
};

// What the thread shares with its owner: updates handed over and not yet committed.
using UnwrittenCount = std::shared_ptr<std::atomic<std::int64_t>>;

class OrderLogger {
public:
    // Starts the "order-logger" thread on the database at `path`.
    static std::expected<OrderLogger, std::string> start(std::filesystem::path path, JournalListener listener = {},
                                                         JournalSettings settings = {});

    explicit OrderLogger(Sender<LogEvent> sender, OwnedThread thread = {},
                         UnwrittenCount unwritten = std::make_shared<std::atomic<std::int64_t>>(0))
        : sender_(std::move(sender)), thread_(std::move(thread)), unwritten_(std::move(unwritten)) {}

    // Queues `orders`; an empty list sends nothing. Never blocks.
    void log_orders(std::string_view account_id, std::vector<Order> orders) const;
    // Queues an account's start of the day (a flat account's too: it says it held nothing).
    void log_day_start(LogEvent::DayStart start) const;
    // Asks the thread to stop once the events queued before are written (or tried once more).
    void shutdown() const;
    // After `shutdown`: waits at most `timeout` for the queued events to be written.
    bool wait_for(std::chrono::milliseconds timeout) { return thread_.join_for(timeout); }
    // Order updates handed over and not committed (yet, or ever once the thread ended).
    std::int64_t unwritten() const { return unwritten_->load(); }

private:
    Sender<LogEvent> sender_;
    OwnedThread thread_;
    UnwrittenCount unwritten_;
};

// The thread body: opens the database (its directory 0700, the file 0600 when it creates them),
// then writes events until Shutdown or a closed channel.
void logger_thread(const std::filesystem::path& path, Receiver<LogEvent> events, JournalListener listener = {},
                   JournalSettings settings = {}, UnwrittenCount unwritten = {});

// $HOME/.local/share/kesmarin/orders.db, with "." standing in for an unset HOME.
std::filesystem::path default_journal_path(const Environment& env = process_environment());

}  // namespace kesmarin::journal
