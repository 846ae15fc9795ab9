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
#include "config_editor.hpp"
#include "connection.hpp"
#include "kesmarin/clock.hpp"
#include "lanes.hpp"
#include "message_log.hpp"
#include "order_entry.hpp"
#include "kesmarin/journal/order_logger.hpp"
#include "reconnect.hpp"
#include "term/widgets.hpp"

namespace kesmarin::tui {

enum class Mode { Normal, OrderEntry, AccountPicker, ConfigEditor, Confirm, MessageLog };

struct App;

// The question of the Confirm popup. It binds what it showed: at the answer `still_valid` is
// asked again (empty: nothing changed; else why the action is refused), then `on_yes` runs.
struct Confirmation {
    std::string question;
    std::function<std::string(const App&)> still_valid;
    std::function<void(App&)> on_yes;
    // Runs on a no, or when the answer is refused.
    std::function<void(App&)> on_no;
    // The mode the answer returns to, and where a "no" or a refusal is said (the status line when
    // empty): a question from the order dialog answers in the dialog.
    Mode back_to = Mode::Normal;
    std::function<void(App&, std::string)> say;
};

// A close sent and not yet seen through: the position's quantity when it was sent, and the order
// the broker said closes it. A second close of the same position is refused until its outcome is
// known.
struct CloseInFlight {
    std::optional<double> quantity;
    std::optional<std::string> order_id;
};

// A flatten between its cancels and its closes, or a cancel-all (`closes` false) waiting for its
// confirmations: the cancels sent and not yet confirmed (order key to symbol), the symbols whose
// cancel failed, and when the wait for confirmations ends.
struct Flatten {
    std::string account;
    std::string shown_as;  // the account as the header named it
    std::unordered_map<std::string, std::string> pending;
    std::vector<std::string> failed_symbols;
    std::size_t cancels_sent = 0;
    std::chrono::steady_clock::time_point deadline;
    bool closes = true;
};

// The waits of the safety rules; tests shorten them.
struct SafetyTimings {
    // How long a flatten waits for its cancels to be confirmed before closing what it may.
    std::chrono::milliseconds flatten_wait{std::chrono::seconds(5)};
    // How long a cancel sent waits for the broker to confirm it before the line says it was not.
    std::chrono::milliseconds cancel_confirm_wait{std::chrono::seconds(10)};
    // How long a placement whose outcome is unknown is looked for among the orders that arrive.
    std::chrono::milliseconds unknown_outcome_check{std::chrono::seconds(15)};
    // How long rows being checked wait for a broker that pushes the day's orders on its stream,
    // from the answer to the request for them.
    std::chrono::milliseconds history_wait{std::chrono::seconds(5)};
    // How long quitting waits for the broker calls in flight.
    std::chrono::milliseconds quit_grace{std::chrono::seconds(2)};
};

// Logs into the configured broker; runs on the connection thread with its own copy of the config.
using Connector = std::function<Result<BrokerSession>(Config, ConnectProgress)>;

// A placement whose answer never came: looked for by its client reference among the orders that
// arrive. Until `deadline` the check runs; after it the order is still said when it shows up,
// with how late it came.
struct UnknownOutcome {
    std::string description;
    std::string client_ref;
    std::chrono::steady_clock::time_point keyed;  // when it was handed to the lane
    std::chrono::steady_clock::time_point deadline;
    bool given_up = false;
    std::function<void(App&, std::string)> say;
};

// The rows of an earlier picture (before a reconnect or refresh) the broker has not listed again:
// `checking` until the broker's record of the day answered (and `ends`), `unknown` after.
struct OrderRecheck {
    std::string since;
    std::set<std::string> checking;
    std::set<std::string> unknown;
    std::optional<std::chrono::steady_clock::time_point> ends;
};

// Everything the main loop owns for the whole run.
struct App {
    explicit App(Config cfg, std::optional<std::string> config_file = std::nullopt);

    term::TableState positions_table;
    term::TableState orders_table;
    AppState state;
    // The link to the broker: disconnected, connecting, connected or lost.
    Connection connection;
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
    Config config;
    OrderEntry order_entry;
    // The status line's text. `say` sets it and writes it to the message log, with the time from
    // `clock`; `message_log_scroll` is how many lines the log popup is scrolled up from its end.
    std::string status;
    MessageLog messages;
    const kesmarin::Clock* clock = &kesmarin::system_clock();
    std::size_t message_log_scroll = 0;
    // How many lines `say` said, and how many when a popup opened: a popup that closes having said
    // nothing clears the line from before it.
    std::uint64_t said = 0;
    std::uint64_t said_at_popup = 0;
    // Fills and rejections not yet rung for (the loop rings, `[tui] bell` allowing), and the
    // orders already rung for.
    std::size_t bells_owed = 0;
    std::unordered_set<std::string> rung_orders;
    ConfigEditor editor;
    std::optional<std::string> active_symbol;
    OrderRecheck recheck;
    // The longest time between frames while the screen shows something that changes with the
    // clock alone; otherwise frames come only when something changed.
    std::uint64_t refresh_ms;
    std::size_t account_picker_index = 0;
    bool orders_focused = false;
    // The level 2 panel (book and prints of the active symbol) is shown; only then do they stream.
    bool level2_shown = false;
    // The size of the screen last drawn (what the keys act on); absent before the first frame.
    std::optional<term::Rect> screen;
    // The identity of each table's selected row (order key; position code or symbol): what the
    // selection follows when rows come and go. A key handler that moves a row index clears it.
    std::optional<std::string> selected_order_key;
    std::optional<std::string> selected_position_key;
    Mode mode = Mode::Normal;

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
    // Orders sent this session whose end is still to be said (order id → description), and the
    // placements whose outcome is being checked.
    std::unordered_map<std::string, std::string> followed_orders;
    // Single cancels sent and not yet confirmed (order id → when the wait for them ends).
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> unconfirmed_cancels;
    std::vector<UnknownOutcome> unknown_outcomes;
    // The open question (Mode::Confirm), and a yes to quitting.
    std::optional<Confirmation> confirmation;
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
    // Closes sent, by position identity; the flatten in progress.
    std::unordered_map<std::string, CloseInFlight> closes_in_flight;
    std::optional<Flatten> flatten;
    SafetyTimings safety;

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
