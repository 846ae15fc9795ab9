#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kesmarin/broker.hpp"
#include "kesmarin/channel.hpp"
#include "kesmarin/config.hpp"
#include "kesmarin/connect.hpp"
#include "kesmarin/state.hpp"
#include "kesmarin/subscriptions.hpp"
#include "connection.hpp"
#include "kesmarin/clock.hpp"
#include "lanes.hpp"
#include "message_log.hpp"
#include "kesmarin/journal/order_logger.hpp"
#include "reconnect.hpp"
#include "screen_state.hpp"
#include "trading_state.hpp"

namespace kesmarin::tui {

// Logs into the configured broker; runs on the connection thread with its own copy of the config.
using Connector = std::function<Result<BrokerSession>(Config, ConnectProgress)>;

// Everything the main loop owns for the whole run.
struct App {
    explicit App(Config cfg, std::optional<std::string> config_file = std::nullopt);

    Config config;

    // The broker's picture of the session, the link to it, what the screen shows of it and what
    // the safety rules follow of the orders sent.
    AppState state;
    Connection connection;
    ScreenState screen;
    TradingState trading;
    // Signalled by the event and connection channels, so the main loop wakes when they deliver.
    std::shared_ptr<Wakeup> wakeup = Wakeup::create().value_or(nullptr);
    // Started with the first session; kept until the program ends, across disconnects.
    std::optional<journal::OrderLogger> journal;
    // Troubles that last until they end, drawn above the status line until then: "journal" (it
    // cannot write), "credentials" (the configuration still holds the password).
    std::map<std::string, std::string> warnings;
    // When the broker last sent the account figures, by `clock`.
    std::optional<std::chrono::system_clock::time_point> metrics_time;
    // The positions' symbols, wanted in the subscription registry as "positions".
    std::set<std::string> position_symbols;
    // The status line's text. `say` sets it and writes it to the message log, with the time from
    // `clock`.
    std::string status;
    MessageLog messages;
    const kesmarin::Clock* clock = &kesmarin::system_clock();
    // How many lines `say` said (see ScreenState::said_at_popup).
    std::uint64_t said = 0;
    // Fills and rejections not yet rung for (the loop rings, `[tui] bell` allowing), and the
    // orders already rung for.
    std::size_t bells_owed = 0;
    std::unordered_set<std::string> rung_orders;
    // The longest time between frames while the screen shows something that changes with the
    // clock alone; otherwise frames come only when something changed.
    std::uint64_t refresh_ms;

    // The file the configuration came from (`--config`), where the settings editor saves; the
    // default path when absent.
    std::optional<std::string> config_path;
    // Seams: which connector "c" runs, and where the order journal lives.
    Connector connector = connect_configured_broker;
    std::filesystem::path journal_path;
    journal::JournalSettings journal_settings;
    // Ticks of the symbols looked up this session (absent while the answer is out, or when the
    // broker has none).
    std::unordered_map<std::string, std::optional<double>> ticks;
    // What the broker calls yield (it wakes the loop; it outlives sessions, so a call's end is
    // said even after a disconnect).
    std::pair<Sender<Outcome>, Receiver<Outcome>> outcomes = channel<Outcome>();
    // A yes to quitting.
    bool quit_requested = false;
    // Ctrl+Z: the loop hands the terminal back and stops the process until it is resumed.
    bool suspend_requested = false;
    // The terminal hung up or its input ended: the loop quit, and nothing is left to restore.
    bool terminal_gone = false;
    // The automatic reconnect's waits, and where its jitter comes from (random when unset).
    ReconnectTimings reconnect_timings;
    std::function<double()> spread_source;
    double reconnect_spread() const;
    // What the broker streams, by who wants it; renewed with every new session.
    SubscriptionRegistry subscriptions;
    // When each symbol's quote last arrived, by the wall clock `clock`.
    std::unordered_map<std::string, std::chrono::system_clock::time_point> quote_times;

    // Owes the bells of the orders the last folded events ended (seen working, now filled or
    // rejected).
    void ring_for_ended();
    void say(std::string text);
    // Writes `text` to the message log only (what the order dialog says in its own line).
    void log_message(const std::string& text);
    // Owes a bell for an order that filled or was rejected, once per order.
    void ring_for(const Order& order);
};

// `refresh_ms` within 10 ms to 1 s: shorter spins, longer freezes clock-driven content.
std::uint64_t bounded_refresh_ms(std::uint64_t configured);

// Local midnight in America/New_York to `now`, in epoch milliseconds.
std::pair<std::int64_t, std::int64_t> today_order_range_ms(
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace kesmarin::tui
