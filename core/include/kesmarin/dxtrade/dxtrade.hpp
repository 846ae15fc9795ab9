#pragma once

// The DXtrade connector: the session handle and the connect operation.

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <optional>
#include <string>

#include "kesmarin/broker.hpp"
#include "kesmarin/config.hpp"
#include "kesmarin/dxtrade/auth.hpp"
#include "kesmarin/dxtrade/http.hpp"
#include "kesmarin/dxtrade/ws.hpp"
#include "kesmarin/state.hpp"

namespace kesmarin::dxtrade {

class DxTradeHandle final : public BrokerHandle {
public:
    DxTradeHandle(HttpAgent agent, std::string base_url, std::string csrf_token, std::string tracking_id,
                  CookieJar jar, std::optional<std::string> account_id, std::optional<std::string> default_stock_route,
                  bool allow_live, std::shared_ptr<ws::StreamStop> stream_stop = nullptr);

    // The API header set with the jar's cookies at this moment.
    HeaderList auth_headers() const;
    std::optional<std::string> account_id() const;
    const std::string& base_url() const { return base_url_; }
    const std::string& csrf_token() const { return csrf_token_; }
    const std::string& tracking_id() const { return tracking_id_; }
    const std::optional<std::string>& default_stock_route() const { return default_stock_route_; }
    bool allow_live() const { return allow_live_; }

    Result<std::string> place_order(const OrderRequest& order) override;
    Result<std::string> cancel_order(const std::string& account_id, const std::string& order_id) override;
    Result<CloseSent> close_position(const CloseRequest& request) override;
    std::string client_reference() override;
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) override;
    Result<Instrument> get_instrument_info(const std::string& symbol) override;
    Result<> switch_account(const std::string& account_id) override;
    Result<> subscribe_quotes(const std::vector<std::string>& symbols) override;
    Result<> unsubscribe_quotes(const std::vector<std::string>& symbols) override;
    Result<> subscribe_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove) override;
    Result<> subscribe_timeandsale(const std::vector<std::string>& add, const std::vector<std::string>& remove) override;
    std::string broker_name() const override { return "dxtrade"; }
    Result<std::vector<Order>> request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
    Result<> request_short_locate(const std::string& symbol, std::int64_t quantity) override;
    Result<> accept_short_locate(const std::string& locate_id) override;
    Result<> decline_short_locate(const std::string& locate_id) override;
    // Asks the push channel's reader to close the channel now; nothing more is sent, and an order
    // or close between its steps stops before the next.
    void disconnect() override;

    // place_order with the leg's instrument id (sent only when it reads as a 64-bit integer).
    Result<std::string> place_order_for(const OrderRequest& order, const std::optional<std::string>& instrument_id);

    // How long an order or close POST, once sent, waits for its answer before its outcome is
    // unknown: bytes on the wire cannot be recalled, so the trader learns soon rather than late.
    std::chrono::milliseconds order_answer_timeout{std::chrono::seconds(5)};

private:
    // One request with the API header set: the reply body for a status below 400, else the error.
    Result<std::string> reply_text(std::string_view method, const std::string& path,
                                   const std::optional<std::string>& body = std::nullopt) const;
    // A short-locate POST; a failure is written as "[sls] {step} failed: ..." and returned as the
    // HttpError "Short locate {step} failed: ...".
    Result<std::string> short_locate_post(std::string_view step, const std::string& path) const;
    std::string account_or_empty() const { return account_id().value_or(""); }
    // An order or close POST: sent at most once, by its deadline, while the session lives; a
    // gateway's 502/503/504 leaves its outcome unknown.
    Result<std::string> order_reply(const std::string& path, const std::string& payload, Deadline deadline,
                                    SendTurn* turn);
    RequestLimits order_limits(Deadline deadline, SendTurn* turn) const;

    HttpAgent agent_;
    std::string base_url_;
    std::string csrf_token_;
    std::string tracking_id_;
    mutable std::mutex jar_mutex_;
    CookieJar cookie_jar_;
    mutable std::mutex account_mutex_;
    std::optional<std::string> account_id_;
    std::optional<std::string> default_stock_route_;
    bool allow_live_;
    std::shared_ptr<ws::StreamStop> stream_stop_;
    std::atomic<bool> stopped_{false};
    std::atomic<std::uint32_t> next_reference_{std::random_device{}()};
};

// Logs in the way the platform's browser client does, opens the push channel, selects the
// configured account, applies the live-account guard and settles the STOCK route.
Result<BrokerSession> connect(const Config& config, const Timings& timings = {}, const ConnectProgress& progress = {});

}  // namespace kesmarin::dxtrade
