#pragma once

// The order journal: a background thread writes every order update it is handed into SQLite,
// one row per order. The main loop only ever sends; nothing is reported back.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kesmarin/channel.hpp"
#include "kesmarin/env.hpp"
#include "kesmarin/owned_thread.hpp"
#include "kesmarin/types.hpp"

namespace kesmarin::tui {

struct LogEvent {
    struct Orders {
        std::string account_id;
        std::vector<Order> orders;
    };
    struct Shutdown {};

    std::variant<Orders, Shutdown> value;
};

class OrderLogger {
public:
    // Starts the "order-logger" thread on the database at `path`.
    static std::expected<OrderLogger, std::string> start(std::filesystem::path path);

    explicit OrderLogger(Sender<LogEvent> sender, OwnedThread thread = {})
        : sender_(std::move(sender)), thread_(std::move(thread)) {}

    // Queues copies of `orders`; an empty list sends nothing. Never blocks, never fails visibly.
    void log_orders(std::string_view account_id, const std::vector<Order>& orders) const;
    // Asks the thread to stop once the events queued before are written.
    void shutdown() const;
    // After `shutdown`: waits at most `timeout` for the queued events to be written.
    bool wait_for(std::chrono::milliseconds timeout) { return thread_.join_for(timeout); }

private:
    Sender<LogEvent> sender_;
    OwnedThread thread_;
};

// The thread body: sets up the database, then writes events until Shutdown or a closed channel.
void logger_thread(const std::filesystem::path& path, Receiver<LogEvent> events);

// $HOME/.local/share/kesmarin/orders.db, with "." standing in for an unset HOME.
std::filesystem::path default_journal_path(const Environment& env = process_environment());

}  // namespace kesmarin::tui
