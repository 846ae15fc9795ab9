#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "kesmarin/channel.hpp"
#include "kesmarin/clock.hpp"
#include "kesmarin/config.hpp"
#include "kesmarin/connect.hpp"
#include "kesmarin/journal/order_logger.hpp"
#include "kesmarin/state.hpp"
#include "session/connection.hpp"
#include "session/lanes.hpp"
#include "session/market_feed.hpp"
#include "session/reconnect.hpp"
#include "screen/screen_state.hpp"
#include "app/status_line.hpp"
#include "trading/trading_state.hpp"

namespace kesmarin::tui {

// Logs into the configured broker; runs on the connection thread with its own copy of the config.
using Connector = std::function<Result<BrokerSession>(Config, ConnectProgress)>;

// Everything the main loop owns for the whole run.
struct App {
    explicit App(Config cfg, std::optional<std::string> config_file = std::nullopt);

    Config config;
    // The file the configuration came from (`--config`), where the settings editor saves; the
    // default path when absent.
    std::optional<std::string> config_path;

    // The broker's picture of the session, the link to it, what the screen shows of it, what the
    // safety rules follow of the orders sent, and what streams.
    AppState state;
    Connection connection;
    ScreenState screen;
    TradingState trading;
    MarketFeed feed;
    // The status line, the message log behind it and the warnings drawn above it.
    StatusLine line;
    // Fills and rejections not yet rung for (the loop rings, `[tui] bell` allowing), and the
    // orders already rung for.
    struct Bells {
        std::size_t owed = 0;
        std::unordered_set<std::string> rung;
    } bells;
    // What tests replace: which connector "c" runs, the wall clock, where the order journal lives,
    // the automatic reconnect's waits and where its jitter comes from (random when unset).
    struct Seams {
        Connector connector = connect_configured_broker;
        const kesmarin::Clock* clock = &kesmarin::system_clock();
        std::filesystem::path journal_path = journal::default_journal_path();
        journal::JournalSettings journal_settings;
        ReconnectTimings reconnect_timings;
        std::function<double()> spread_source;
        // How long a switch waits for the new account's positions, orders and figures from a broker
        // that pushes them before the push channel is opened again for them.
        std::chrono::milliseconds switch_picture_wait{2'000};
    } seams;
    // Signalled by the event and connection channels, so the main loop wakes when they deliver.
    std::shared_ptr<Wakeup> wakeup = Wakeup::create().value_or(nullptr);
    // Started with the first session; kept until the program ends, across disconnects.
    std::optional<journal::OrderLogger> journal;
    // The days (account and day start) whose start the journal holds, as this run found or wrote
    // them: a day begins once, at its first connect, whatever reconnects follow.
    std::unordered_set<std::string> days_begun;
    // What the broker calls yield (it wakes the loop; it outlives sessions, so a call's end is
    // said even after a disconnect).
    std::pair<Sender<Outcome>, Receiver<Outcome>> outcomes = channel<Outcome>();
    // A yes to quitting.
    bool quit_requested = false;
    // Ctrl+Z: the loop hands the terminal back and stops the process until it is resumed.
    bool suspend_requested = false;
    // The terminal hung up or its input ended: the loop quit, and nothing is left to restore.
    bool terminal_gone = false;

    // The jitter of the next reconnect wait, within -1..1.
    double reconnect_spread() const;

    // Owes the bells of the orders the last folded events ended (seen working, now filled or
    // rejected).
    void ring_for_ended();
    // Sets the status line and writes it to the message log, with the time from the clock.
    void say(std::string text);
    // Writes `text` to the message log only (what the order dialog says in its own line).
    void log_message(const std::string& text);
    // Owes a bell for an order that filled or was rejected, once per order.
    void ring_for(const Order& order);
};


// Local midnight in America/New_York to `now`, in epoch milliseconds.
std::pair<std::int64_t, std::int64_t> today_order_range_ms(
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace kesmarin::tui
