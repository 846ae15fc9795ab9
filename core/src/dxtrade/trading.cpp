// DxTradeHandle: placing and cancelling orders, closing positions, the order history.

#include <uuid/uuid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "kesmarin/diag.hpp"
#include "kesmarin/dxtrade/dxtrade.hpp"
#include "kesmarin/dxtrade/replies.hpp"
#include "kesmarin/parse_integer.hpp"

namespace kesmarin::dxtrade {

namespace {

using OJson = nlohmann::ordered_json;

// One generator per thread, seeded at its first use, so no lock is needed. Both bounds are
// inclusive, which keeps the number at four digits.
int request_number() {
    thread_local std::mt19937 rng{std::random_device{}()};
    return std::uniform_int_distribution<int>(1000, 9999)(rng);
}

// The buffer holds the 36 characters of a printed UUID and the terminating zero that
// uuid_unparse_lower writes.
std::string uuid_v4() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}


// Whole, non-zero quantities go as integers, everything else as a float.
OJson signed_quantity(Side side, double quantity) {
    // The side alone decides the sign and the caller's own sign is dropped: Sell with 5 or -5
    // gives -5, Buy with -5 gives 5.
    const double q = side == Side::Sell ? -std::abs(quantity) : std::abs(quantity);
    // The bound stays just under the int64 limit of about 9.22e18, beyond which the cast would be
    // undefined. So 100.0 is sent as 100, while 0.5 and 1e19 stay floating point.
    if (q != 0 && std::trunc(q) == q && std::abs(q) < 9.2e18) return static_cast<std::int64_t>(q);
    return q;
}

// Deadline::max() stands for "no deadline". It has to be tested before any subtraction or timeout
// is built on the value.
bool has_deadline(Deadline deadline) { return deadline != Deadline::max(); }

// "1 s", "0.4 s": the time an order had to reach the server from when its call began, in tenths
// rounded up (the call starts a few milliseconds after the key that gave it its second).
std::string budget_words(std::chrono::steady_clock::duration budget) {
    // The small subtraction keeps floating-point noise from pushing an exact tenth up to the next
    // one. A budget of 0.31 s gives 3.1 tenths, rounded up to 4, and reads "0.4 s"; one that is a
    // full second overdue reads "0 s".
    const double tenths = std::ceil(std::chrono::duration<double>(budget).count() * 10 - 1e-6);
    return fmt::format("{:g} s", std::max(tenths, 0.0) / 10);
}

// A gateway's error: the platform behind it may have taken the request before the answer was lost.
bool gateway_error(long status) { return status == 502 || status == 503 || status == 504; }

std::string payload_of(const OJson& body) {
    try {
        return body.dump();
    } catch (const Json::exception& e) {
        return fmt::format("<serialize error: {}>", e.what());
    }
}

}  // namespace

// The counter is advanced atomically, so concurrent orders draw different values. The remainder
// keeps the number within 1000 to 9999: a counter of 8999 gives 9999, and 9000 starts again at
// 1000.
std::string DxTradeHandle::client_reference() {
    // The browser's shape; the number counts on from a random start, so no two orders of the
    // session share a reference.
    const int n = 1000 + static_cast<int>(next_reference_.fetch_add(1) % 9000);
    return fmt::format("gwt-uid-{}-{}", n, tracking_id_);
}

// Without an instrument id the leg names its instrument by symbol alone.
Result<std::string> DxTradeHandle::place_order(const OrderRequest& order) {
    return place_order_for(order, std::nullopt);
}

RequestLimits DxTradeHandle::order_limits(Deadline deadline, SendTurn* turn) const {
    return {has_deadline(deadline) ? std::optional(deadline) : std::nullopt, order_answer_timeout, &stopped_, true, turn};
}

Result<std::string> DxTradeHandle::order_reply(const std::string& path, const std::string& payload, Deadline deadline,
                                               SendTurn* turn) {
    auto response = agent_.request("POST", base_url_ + path, auth_headers(), payload, order_limits(deadline, turn));
    if (!response) return fail(response.error());
    if (gateway_error(response->status)) {
        return fail(Error::outcome_unknown(Error::http_status(response->status, response->url, response->body)));
    }
    auto ok = std::move(*response).or_status_error();
    if (!ok) return fail(ok.error());
    return std::move(ok->body);
}

Result<std::string> DxTradeHandle::place_order_for(const OrderRequest& order,
                                                   const std::optional<std::string>& instrument_id) {
    const auto began = std::chrono::steady_clock::now();
    if (order.account.empty()) return fail(Error::not_sent("no account was named for it"));
    OJson leg = OJson::object();
    if (instrument_id) {
        if (auto id = parse_integer<std::int64_t>(*instrument_id)) leg["instrumentId"] = *id;
    }
    leg["positionEffect"] = to_string(order.position_effect);
    leg["ratioQuantity"] = 1;
    leg["symbol"] = order.symbol;

    OJson body = OJson::object();
    body["accountId"] = order.account;
    if (default_stock_route_) body["additionalParameters"] = {{"DXBRO_ROUTING", *default_stock_route_}};
    body["legs"] = OJson::array({leg});
    const bool limited = order.type == OrderType::Limit || order.type == OrderType::StopLimit;
    const bool stopped = order.type == OrderType::StopMarket || order.type == OrderType::StopLimit;
    if (order.limit_price && limited) body["limitPrice"] = *order.limit_price;
    body["orderSide"] = to_string(order.side);
    body["orderType"] = to_string(order.type);
    body["quantity"] = signed_quantity(order.side, order.quantity);
    body["requestId"] = order.client_ref.empty() ? client_reference() : order.client_ref;
    if (order.stop_price && stopped) body["stopPrice"] = *order.stop_price;
    body["timeInForce"] = to_string(order.time_in_force);

    const std::string payload = payload_of(body);
    diag::always("[order] payload: {}", payload);

    // The pre-check may take only what is left of the order's time: an order must not go out late.
    const std::string check_path = "/api/prospectiveMetrics/orders/single";
    diag::always("[order] POST {} (pre-check)", base_url_ + check_path);
    RequestLimits check_limits{std::nullopt, std::nullopt, &stopped_, false};
    if (has_deadline(order.deadline)) {
        check_limits.send_by = order.deadline;
        // Rounded up: a budget cut to the millisecond below ended the pre-check just before the
        // deadline, and the order then went out on the edge of it, its pre-check unanswered.
        check_limits.timeout = std::chrono::ceil<std::chrono::milliseconds>(order.deadline - began);
    }
    if (auto check = agent_.request("POST", base_url_ + check_path, auth_headers(), payload, check_limits); !check) {
        if (stopped_.load()) return fail(Error::not_sent("the session ended first"));
        if (has_deadline(order.deadline) && std::chrono::steady_clock::now() >= order.deadline) {
            return fail(Error::not_sent(fmt::format("the server took over {} (pre-check)", budget_words(order.deadline - began))));
        }
        diag::always("[order] pre-check failed (continuing): {}", check.error().message());
    } else if (check->status >= 400) {
        diag::always("[order] pre-check failed (continuing): {}",
                     Error::http_status(check->status, check->url, check->body).message());
    } else {
        diag::write_line(pre_check_line(check->body));
    }

    const std::string order_path = "/api/orders/single";
    diag::always("[order] POST {} (order)", base_url_ + order_path);
    auto reply = order_reply(order_path, payload, order.deadline, order.turn.get());
    if (!reply) {
        if (reply.error().not_sent() && !stopped_.load() && reply.error().message() != kNotSentBehindEarlierOrder) {
            return fail(Error::not_sent(fmt::format("the server took over {} (pre-check)", budget_words(order.deadline - began))));
        }
        return fail(reply.error());
    }
    if (auto id = read_order_reply_id(*reply)) return *id;
    // Taken, but under no id that can be followed: the order may well exist.
    return fail(Error::outcome_unknown(Error::http(fmt::format("the order reply names no order id: {}", diag::cut(*reply, 200)))));
}

// The id is sent as orderChainId, whatever the argument is called. Success returns a line for the
// user, which may say no more than that the cancel was requested.
Result<std::string> DxTradeHandle::cancel_order(const std::string& account_id, const std::string& order_id) {
    auto reply = reply_text("DELETE", fmt::format("/api/orders/cancel?accountId={}&orderChainId={}",
                                                  encode_query_value(account_id), encode_query_value(order_id)));
    if (!reply) return reply;
    return cancel_reply_line(*reply, order_id);
}

Result<CloseSent> DxTradeHandle::close_position(const CloseRequest& request) {
    if (request.account.empty()) return fail(Error::not_sent("no account was named for it"));
    OJson key = OJson::object();
    key["accountId"] = request.account;
    key["positionCode"] = request.position_code;
    key["symbol"] = request.symbol;
    // The close's order carries its request id as its client reference: an answer lost on the way
    // still lets the order be known as this close when the lists show it.
    const std::string request_id =
        request.client_ref.empty() ? fmt::format("gwt-uid-{}-{}", request_number(), uuid_v4()) : request.client_ref;
    const OJson body = {{"positionKey", key}, {"requestId", request_id}};
    std::string payload;
    try {
        payload = body.dump();
    } catch (const Json::exception& e) {
        return fail(Error::json(e.what()));
    }
    auto reply = order_reply("/api/positions/close", payload, request.deadline, request.turn.get());
    if (!reply) return fail(reply.error());
    const auto id = read_order_reply_id(*reply);
    return CloseSent{id, id ? fmt::format("order {}", *id) : std::string()};
}

// The returned list is empty whether the request succeeds or fails, and the outcome shows only in
// the debug lines. An empty result therefore does not mean that the period holds no orders.
Result<std::vector<Order>> DxTradeHandle::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
    const std::string path = fmt::format("/api/orders/historyToOrders?from={}&to={}", from_ms, to_ms);
    diag::debug("[orders] POST {}", base_url_ + path);
    if (auto r = reply_text("POST", path, std::string())) {
        diag::debug("[orders] historyToOrders request accepted");
    } else {
        diag::debug("[orders] historyToOrders failed: {}", r.error().message());
    }
    return std::vector<Order>{};
}

}  // namespace kesmarin::dxtrade
