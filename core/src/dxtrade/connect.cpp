// dxtrade::connect: login page, login, push channel, account selection, live-account guard and
// the STOCK route, one pass and no retries.

#include <algorithm>
#include <thread>

#include "kesmarin/account_guard.hpp"
#include "kesmarin/credentials.hpp"
#include "kesmarin/diag.hpp"
#include "kesmarin/dxtrade/dxtrade.hpp"
#include "kesmarin/dxtrade/replies.hpp"

namespace kesmarin::dxtrade {

namespace {

using diag::dbg;
using SteadyClock = std::chrono::steady_clock;

// Builds a broker session by logging in over HTTP, opening the push channel with the resulting
// cookies, selecting the account and checking it against the live-account guard. The HTTP agent,
// cookie jar and handshake are passed by reference from step to step, each building on what the
// last left there, and are finally moved into the session's handle and streamer. The order
// matters: the channel needs the login's cookies, and the guard must see the account that is
// current after any switch. Apart from saving the STOCK route, a failed step ends the connect with
// its error.
struct Login {
    std::string csrf_token;
};

Result<Login> log_in(const HttpAgent& agent, const std::string& base, CookieJar& jar, const std::string& username,
                     const std::string& password) {
    // The login page is fetched first for its cookies and CSRF token; the cookies must be in the
    // jar before the POST builds its header.
    auto page = agent.request_ok("GET", base, page_headers());
    if (!page) return fail(page.error());
    jar.merge_from_response(*page);
    Login login{extract_csrf_token(page->body)};

    std::string body;
    try {
        // `dump` throws on text that is not valid UTF-8, which turns bad stored credentials into a
        // configuration error. The ordered type keeps `password` before `username`.
        body = nlohmann::ordered_json{{"password", password}, {"username", username}}.dump();
    } catch (const Json::exception&) {
        return fail(Error::config("the stored credentials are not valid UTF-8"));
    }
    auto ok = agent.request_ok("POST", base + "/api/auth/login", login_headers(base, jar.to_header_string()), body);
    if (!ok) return fail(ok.error());
    jar.merge_from_response(*ok);

    // An accepted HTTP status is not enough: the body can still report a failed login.
    if (auto read = read_login_reply(ok->body, username, password); !read) return fail(read.error());
    return login;
}

std::pair<std::size_t, std::size_t> short_locate_counts(const AppState& s) {
    return {s.short_locate_destinations.size(), s.short_locates.size()};
}

// After the switch: read what the server pushes for `drain`, dropping any tracking id.
void drain_after_switch(ws::Channel& channel, ws::Handshake& h, const Timings& t) {
    // This wait comes before the deadline is set, so it adds to the drain time instead of using it
    // up.
    std::this_thread::sleep_for(t.switch_wait);
    const auto end = SteadyClock::now() + t.switch_drain;
    for (auto now = SteadyClock::now(); now < end; now = SteadyClock::now()) {
        // The drain ends at its deadline, frames or not: no read outlasts it.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
        // The shorter limit wins: with a read timeout of 500 ms and 300 ms left, the read gets 300
        // ms.
        ws::set_read_timeout(channel, std::min(t.switch_drain_read_timeout, left));
        ws::Frame frame = channel.read();
        // A lost channel ends the drain without an error, because `select_account` replaces this
        // channel next.
        if (frame.kind == ws::Frame::Kind::Close || frame.kind == ws::Frame::Kind::Error) break;
        if (frame.kind != ws::Frame::Kind::Text) continue;
        // The events go into the handshake's state, which is how the account and lists checked
        // after the drain come to be up to date.
        for (BrokerEvent& e : read_atmosphere_frame(h.reader, frame.text).events) h.take(std::move(e));
    }
    ws::set_read_timeout(channel, t.restored_read_timeout);
}

// The orders the server last listed for its current account, unless that account is `target`.
std::optional<BrokerEvent::Orders> list_of_another_account(const AppState& state, const std::string& target) {
    const auto current = state.current_account_id();
    // An empty list is not worth handing on, and without a known account it could not be
    // attributed.
    if (!current || *current == target || state.listed.empty()) return std::nullopt;
    return BrokerEvent::Orders{*current, state.listed_orders()};
}

// Step 6: switch to the target account, and open a new channel when the account changed. A
// configured account must end up as the server's current account: a refused or unconfirmed switch
// fails the connect, so no request ever carries an account the server did not select. The order
// list of the account the server had goes to `left_behind`: the new channel lists only the target's.
Result<> select_account(const HttpAgent& agent, const std::string& base, const std::string& csrf,
                        const std::string& target, bool configured, CookieJar& jar, ws::Handshake& h,
                        const Timings& t, std::vector<BrokerEvent::Orders>& left_behind) {
    const auto current = h.state.current_account_id();
    // An unknown current account counts as a change, so it also gets a new channel.
    const bool needs_new_ws = !current || *current != target;
    diag::always("[connect] Account switch: target={}, current={}, needs_new_ws={}", target, dbg(current),
                 needs_new_ws);
    auto [dests, reqs] = short_locate_counts(h.state);
    diag::always("[connect] Pre-drain short locate: {} destinations, {} requests", dests, reqs);
    // Copied before the switch, because the events drained afterwards may move the state on to the
    // target account.
    auto theirs = list_of_another_account(h.state, target);
    auto switched = auth::switch_account(agent, base, csrf, target, jar);
    if (!switched) return fail(switched.error());
    // An HTTP refusal arrives here as an ordinary response, not as an error, so the status has to
    // be tested separately.
    if (switched->status >= 400) {
        if (!configured) return {};  // re-selecting the server's own account: nothing changed
        return fail(Error::http(fmt::format("Switch to account {} refused: HTTP {} {}", target, switched->status,
                                            diag::cut(switched->body, 200))));
    }
    // Re-selecting the account the server already has changes nothing to wait for: what it pushes
    // again reaches the stream.
    if (needs_new_ws) drain_after_switch(*h.channel, h, t);
    // If the state still names the other account after the drain, its newer list replaces the
    // first copy. If it already names the target, this gives nothing and the first copy stands.
    if (auto later = list_of_another_account(h.state, target)) theirs = std::move(later);
    std::tie(dests, reqs) = short_locate_counts(h.state);
    diag::always("[connect] Post-drain short locate: {} destinations, {} requests", dests, reqs);

    if (needs_new_ws) {
        // Copied now because assigning the new handshake to `h` replaces the whole state, and the
        // new channel may not send these lists again.
        auto saved_destinations = h.state.short_locate_destinations;
        auto saved_locates = h.state.short_locates;
        diag::always("[connect] Saved {} destinations and {} locates before new WS", saved_destinations.size(),
                     saved_locates.size());
        h.channel->close();
        if (theirs) left_behind.push_back(std::move(*theirs));
        // The old channel is already closed, so a failure here leaves nothing to fall back on and
        // fails the connect.
        auto again = ws::handshake(base, jar.to_header_string(), t);
        if (!again) return fail(again.error());
        // Moved out before `h` is overwritten, then joined with the new ones in order of arrival:
        // [a, b] from the old channel and [c] from the new give [a, b, c].
        std::vector<BrokerEvent::Orders> seen = std::move(h.orders_seen);
        h = std::move(*again);
        seen.insert(seen.end(), std::make_move_iterator(h.orders_seen.begin()), std::make_move_iterator(h.orders_seen.end()));
        h.orders_seen = std::move(seen);
        std::tie(dests, reqs) = short_locate_counts(h.state);
        diag::always("[connect] New WS handshake: {} destinations, {} requests", dests, reqs);
        // The saved list fills a gap only. Anything the new channel sent wins, and the two are not
        // mixed; the requests below follow the same rule.
        if (h.state.short_locate_destinations.empty() && !saved_destinations.empty()) {
            diag::debug("[connect] Merging {} saved short locate destinations from pre-switch WS",
                        saved_destinations.size());
            h.state.short_locate_destinations = std::move(saved_destinations);
        }
        if (h.state.short_locates.empty() && !saved_locates.empty()) {
            diag::debug("[connect] Merging {} saved short locate requests from pre-switch WS", saved_locates.size());
            h.state.short_locates = std::move(saved_locates);
        }
    }
    std::tie(dests, reqs) = short_locate_counts(h.state);
    diag::always("[connect] Final short locate: {} destinations, {} requests", dests, reqs);
    // Tested on the state after any new handshake, so it is the server's word that counts. An
    // unknown account compares unequal to the target and fails too.
    if (const auto now = h.state.current_account_id(); now != target) {
        return fail(Error::http(fmt::format("Switch to account {} not confirmed: the server's current account is {}",
                                            target, now.value_or("unknown"))));
    }
    return {};
}

// Looks up the account first, then "STOCK" within its routes. A gap at either level gives an empty
// result, leaving the fallback to the caller.
std::optional<std::string> stock_route(const AppState& state, const std::optional<std::string>& account) {
    if (!account) return std::nullopt;
    auto routes = state.default_routes.find(*account);
    if (routes == state.default_routes.end()) return std::nullopt;
    auto stock = routes->second.find("STOCK");
    if (stock == routes->second.end()) return std::nullopt;
    return stock->second;
}

// Step 8.3: writes the STOCK route into the user settings, over the push channel or by REST.
void save_stock_route(const HttpAgent& agent, const std::string& base, const std::string& csrf, const CookieJar& jar,
                      ws::Channel& channel, const std::string& key, const std::string& route, const Timings& t) {
    diag::debug("[connect] USER_SETTINGS missing STOCK route — setting {}={}", key, route);
    // The double braces make an object with one member, such as {"DEFAULT_ORDER_ROUTE_X STOCK":
    // "SMART"} for account X.
    nlohmann::ordered_json settings = {{key, route}};
    const std::string message =
        nlohmann::ordered_json{{"body", {{"settings", settings}}}, {"type", "SAVE_USER_SETTINGS"}}.dump();
    diag::debug("[ws] Writing user settings: {}", message);
    auto written = channel.write_text(message);
    if (written) {
        diag::debug("[connect] Sent SAVE_USER_SETTINGS via WS for STOCK route");
        // Success means only that the message was written. The pause gives the server time to act
        // on it, but no confirmation is read.
        std::this_thread::sleep_for(t.settings_wait);
        return;
    }
    diag::debug("[connect] WS settings write failed: {} — trying REST fallback", written.error());
    const std::string body = nlohmann::ordered_json{{"settings", settings}}.dump();
    // REST is tried only when the channel write fails. If this fails as well, a warning is logged
    // and the connect goes on.
    auto response =
        agent.request_ok("PUT", base + "/api/users/settings", settings_headers(csrf, jar.to_header_string()), body);
    if (response) {
        diag::debug("[connect] userSettings REST response: {}", diag::cut(response->body, 200));
        return;
    }
    diag::always("[connect] WARNING: Could not set default stock route via REST: {}", response.error());
}

}  // namespace

Result<BrokerSession> connect(const Config& config, const Timings& timings, const ConnectProgress& progress) {
    auto step = [&](std::string_view text) {
        if (progress) progress(text);
    };
    HttpAgent agent;
    // Set before the first request, so the login calls are bound by it too.
    agent.set_timeout(timings.http_timeout);
    CookieJar jar;
    const std::string base = trim_base_url(config.broker.base_url);

    // The login uses what `load_credentials` returns; the broker section of `config` is read here
    // only for its URL.
    auto credentials = load_credentials();
    if (!credentials) return fail(credentials.error());
    step("Logging in…");
    auto login = log_in(agent, base, jar, credentials->first, credentials->second);
    if (!login) return fail(login.error());

    step("Opening push channel…");
    auto handshake = ws::handshake(base, jar.to_header_string(), timings, [&] { step("Receiving account…"); });
    if (!handshake) return fail(handshake.error());
    // A reference to the stored handshake, so when `select_account` assigns a new one, the code
    // below sees the new channel and state.
    ws::Handshake& h = *handshake;

    // A configured account takes precedence over the server's current one. With neither there is
    // no switch, and the guard gets whatever the state holds.
    const std::optional<std::string> target = config.account.id ? config.account.id : h.state.current_account_id();
    std::vector<BrokerEvent::Orders> left_behind;
    if (target) {
        const bool configured = config.account.id.has_value();
        step("Selecting account…");
        if (auto r = select_account(agent, base, login->csrf_token, *target, configured, jar, h, timings, left_behind);
            !r) {
            return fail(r.error());
        }
    }

    // The guard judges the server's current account, and that account is the one requests carry.
    if (auto r = guard_account(h.state.current_account, config.account.allow_live); !r) return fail(r.error());

    std::optional<std::string> default_route = stock_route(h.state, h.state.current_account_id());
    const bool has_route = h.state.has_user_route();
    diag::debug("[connect] default_stock_route={} user_has_stock_route={}", dbg(default_route), has_route);
    // A user who already has a route setting keeps it; nothing is written.
    if (!has_route && target) {
        // The target's own default STOCK route is preferred, with "SMART" when the server listed
        // none.
        const std::string route = stock_route(h.state, target).value_or("SMART");
        save_stock_route(agent, base, login->csrf_token, jar, *h.channel,
                         fmt::format("DEFAULT_ORDER_ROUTE_{} STOCK", *target), route, timings);
        // The session uses this route even if saving it failed, since `save_stock_route` reports
        // no result.
        if (!default_route) default_route = route;
    }

    // Copied out before `h.state` is moved into the session below.
    auto account_id = h.state.current_account_id();
    // The handle and the streamer share this one object, so it lives until both are gone.
    auto stop = std::make_shared<ws::StreamStop>();
    // From here the agent, jar and CSRF token belong to the handle; the local ones are spent and
    // must not be used for further requests.
    auto handle = std::make_shared<DxTradeHandle>(std::move(agent), base, std::move(login->csrf_token),
                                                  std::move(h.tracking_id), std::move(jar), std::move(account_id),
                                                  std::move(default_route), config.account.allow_live, stop);
    handle->order_answer_timeout = timings.order_answer_timeout;
    // Each member of `h` is moved to just one owner: the state and seen orders to the session, the
    // channel, reader and heartbeat to the streamer. `left_behind` carries the previous account's
    // orders, which the new channel does not list.
    return BrokerSession{std::move(h.state), std::move(handle),
                         std::make_unique<DxTradeStreamer>(std::move(h.channel), std::move(h.reader), timings, std::move(stop),
                                                           std::move(h.heartbeat)),
                         std::move(left_behind), std::move(h.orders_seen)};
}

}  // namespace kesmarin::dxtrade
