#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include <fmt/ranges.h>

#include "kesmarin/account_guard.hpp"
#include "kesmarin/diag.hpp"
#include "kesmarin/ibkr/ibkr.hpp"
#include "kesmarin/ibkr/day_orders.hpp"
#include "kesmarin/ibkr/mapping.hpp"

namespace kesmarin::ibkr {

namespace {

constexpr const char* kDefaultAddress = "127.0.0.1:4002";
constexpr std::int32_t kDefaultClientId = 2001;

const std::chrono::seconds kHandshakeTimeout{10};

// Added to the configured client id once an id stayed in use for too long: later connects
// (reconnects) then keep the id that worked.
std::atomic<std::int32_t> g_client_id_offset{0};

// TWS's refusal of a client id it still holds for another (or an old, not yet dead) socket.
bool client_id_in_use(const std::string& error) { return error.find("TWS error 326") != std::string::npos; }

// Connects with the process's client id. TWS lets only the placing client id cancel or follow an
// order, so a reconnect keeps the id: a "client id in use" refusal is retried with the same id
// (TWS frees it once it notices the old socket is dead) for `in_use_retry_for`, then the next id
// is taken for good. Each id refused is said once, as its retries begin.
std::expected<std::shared_ptr<tws::Client>, std::string> connect_client(const std::string& address, std::int32_t configured,
                                                                         const ClientIdTimings& t, std::int32_t& used,
                                                                         const std::function<void(std::string_view)>& step) {
    for (;;) {
        used = configured + g_client_id_offset.load();
        const auto until = std::chrono::steady_clock::now() + t.in_use_retry_for;
        for (bool said = false;; said = true) {
            diag::always("[ibkr] connecting to {} with client_id={}", address, used);
            auto client = tws::Client::connect(address, used, kHandshakeTimeout, [](const std::string& why) {
                diag::always("[ibkr] a TWS message could not be read and was skipped: {}", why);
            });
            if (client || !client_id_in_use(client.error())) return client;
            if (!said) step(fmt::format("TWS says client id {} is in use — retrying", used));
            if (std::chrono::steady_clock::now() >= until) break;
            std::this_thread::sleep_for(t.in_use_retry_every);
        }
        std::int32_t expected = used - configured;
        g_client_id_offset.compare_exchange_strong(expected, expected + 1);
    }
}

// What taking another client id means for the orders of the ids given up.
std::string other_id_notice(std::int32_t configured, std::int32_t used) {
    const std::string old = used - configured == 1 ? std::to_string(configured)
                                                   : fmt::format("{}–{}", configured, used - 1);
    return fmt::format("TWS kept client id {} in use: connected as {} — orders placed under {} stay listed but cannot "
                       "be cancelled or changed from here",
                       old, used, old);
}

std::string hint_for(const std::string& error) {
    if (error.find("fill whole buffer") != std::string::npos || error.find("connection reset") != std::string::npos) {
        return " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
               "Check that TWS is running and API connections are enabled.";
    }
    if (error.find("Connection refused") != std::string::npos || error.find("No connection") != std::string::npos) {
        return " \u2014 is TWS/Gateway running and accepting API connections?";
    }
    return "";
}

// The configured account when there is one (it must be the login's), else the login's first.
Result<std::string> choose_account(const std::vector<std::string>& managed, const std::optional<std::string>& configured) {
    if (!configured) return managed.front();
    if (auto r = check_managed(managed, *configured); !r) return fail(r.error());
    return *configured;
}

// A session that cannot show the account's positions and open orders does not start: an empty
// list would stand for an account that holds something. The day's history (executions, ended
// orders) is not waited for: it follows once the session is live.
Result<> apply_snapshots(AppState& state, tws::Client& client, const std::string& account_id, OrderTimes& times) {
    auto positions = fetch_positions(client, account_id);
    if (!positions) return fail(positions.error());
    if (!positions->empty()) state.apply(BrokerEvent::Positions{account_id, std::move(*positions)});
    auto orders = fetch_open_orders(client, account_id, times);
    if (!orders) return fail(orders.error());
    if (!orders->empty()) state.apply(BrokerEvent::Orders{account_id, std::move(*orders)});
    if (auto metrics = fetch_account_summary(client, account_id)) {
        state.apply(BrokerEvent::Metrics{*metrics, account_id});
    }
    return {};
}

}  // namespace

Result<> check_managed(const std::vector<std::string>& managed, const std::string& account_id) {
    if (std::find(managed.begin(), managed.end(), account_id) != managed.end()) return {};
    return fail(Error::config(fmt::format("Account {} is not an account of this TWS login ({})", account_id,
                                          fmt::join(managed, ", "))));
}

std::string connection_error_text(const std::string& address, int client_id, const std::string& error) {
    return fmt::format("cannot reach TWS/Gateway at {} (client_id={}): {}{}", address, client_id, error,
                       hint_for(error));
}

Result<BrokerSession> connect(const Config& config, const ClientIdTimings& ids, const ConnectProgress& progress) {
    auto step = [&](std::string_view text) {
        if (progress) progress(text);
    };
    step("Connecting to TWS…");
    const std::string address = config.broker.gateway_address.value_or(kDefaultAddress);
    std::int32_t client_id = 0;
    const std::int32_t configured_id = config.broker.client_id.value_or(kDefaultClientId);
    const std::int32_t tried_first = configured_id + g_client_id_offset.load();
    auto connected = connect_client(address, configured_id, ids, client_id, step);
    if (!connected) return fail(Error::broker(connection_error_text(address, client_id, connected.error())));
    std::shared_ptr<tws::Client> client = std::move(*connected);
    diag::always("[ibkr] connected successfully (server_version={})", client->server_version());

    step("Receiving account…");
    auto managed = client->managed_accounts(kAnswerTimeout);
    if (!managed) return fail(Error::broker("Failed to get managed accounts: " + managed.error()));
    if (managed->empty()) return fail(Error::broker("No managed accounts returned by TWS"));
    auto chosen = choose_account(*managed, config.account.id);
    if (!chosen) return fail(chosen.error());
    const std::string account_id = std::move(*chosen);

    std::vector<Account> accounts;
    for (const auto& id : *managed) accounts.push_back(account_from_ibkr(id));
    BrokerSession session;
    session.state.apply(BrokerEvent::Accounts{std::move(accounts), account_from_ibkr(account_id)});

    // The guard judges the account every order will carry.
    if (auto r = guard_account(session.state.current_account, config.account.allow_live); !r) return fail(r.error());

    // Listening before the snapshot is asked for: a status that comes between the snapshot and
    // the stream's start is the stream's first news, not lost; so is a connection notice (TWS
    // losing its servers while the snapshot is read).
    auto order_updates = client->order_updates();
    auto notices = client->connection_notices();
    auto times = std::make_shared<OrderTimes>();
    auto fills = std::make_shared<DayFills>();
    if (auto r = apply_snapshots(session.state, *client, account_id, *times); !r) return fail(r.error());

    if (!client->is_connected()) return fail(Error::broker("Failed to start order update stream: not connected"));
    auto quotes = client->market_data_feed();
    // Live data where the account is entitled to it, delayed data elsewhere.
    if (auto r = client->request_market_data_type(3); !r) diag::always("[ibkr] market data type refused: {}", r.error());
    auto pnl = client->pnl(account_id, "");
    if (!pnl) return fail(Error::broker("Failed to start P&L stream: " + pnl.error()));

    auto shutdown = std::make_shared<std::atomic<bool>>(false);
    auto handle = std::make_shared<IbkrHandle>(shutdown, client, account_id, *managed, config.account.allow_live,
                                               std::move(times), std::move(fills));
    handle->bars_regular_hours = config.tui.chart_regular_hours;
    // Said by the connect that took another id; a later reconnect keeps the id and knows the old.
    if (client_id != configured_id) {
        handle->set_given_up_ids(configured_id, client_id,
                                 client_id != tried_first ? std::optional(other_id_notice(configured_id, client_id))
                                                          : std::nullopt);
    }
    session.handle = handle;
    session.streamer = std::make_unique<IbkrStreamer>(std::move(order_updates), std::move(*pnl), std::move(notices),
                                                     std::move(quotes), handle, shutdown);
    return session;
}

}  // namespace kesmarin::ibkr
