// DxTradeHandle: placing and cancelling orders, closing positions, the order history.

#include <uuid/uuid.h>

#include <cmath>
#include <random>

#include "kesmarin/diag.hpp"
#include "kesmarin/dxtrade/dxtrade.hpp"
#include "kesmarin/dxtrade/replies.hpp"
#include "kesmarin/parse_integer.hpp"

namespace kesmarin::dxtrade {

namespace {

using OJson = nlohmann::ordered_json;

int request_number() {
    thread_local std::mt19937 rng{std::random_device{}()};
    return std::uniform_int_distribution<int>(1000, 9999)(rng);
}

std::string uuid_v4() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}


// Whole, non-zero quantities go as integers, everything else as a float.
OJson signed_quantity(const std::string& side, double quantity) {
    const double q = side == "SELL" ? -std::abs(quantity) : std::abs(quantity);
    if (q != 0 && std::trunc(q) == q && std::abs(q) < 9.2e18) return static_cast<std::int64_t>(q);
    return q;
}

}  // namespace

Result<std::string> DxTradeHandle::place_order(const std::string& symbol, const std::string& side, double quantity,
                                               const std::string& order_type, std::optional<double> limit_price,
                                               std::optional<double> stop_price, const std::string& time_in_force,
                                               const std::optional<std::string>& position_effect) {
    return place_order_for(symbol, side, quantity, order_type, limit_price, stop_price, time_in_force,
                           position_effect, std::nullopt);
}

Result<std::string> DxTradeHandle::place_order_for(const std::string& symbol, const std::string& side,
                                                   double quantity, const std::string& order_type,
                                                   std::optional<double> limit_price, std::optional<double> stop_price,
                                                   const std::string& time_in_force,
                                                   const std::optional<std::string>& position_effect,
                                                   const std::optional<std::string>& instrument_id) {
    const std::string account = account_or_empty();
    OJson leg = OJson::object();
    if (instrument_id) {
        if (auto id = parse_integer<std::int64_t>(*instrument_id)) leg["instrumentId"] = *id;
    }
    leg["positionEffect"] = position_effect.value_or("OPENING");
    leg["ratioQuantity"] = 1;
    leg["symbol"] = symbol;

    OJson body = OJson::object();
    body["accountId"] = account;
    if (default_stock_route_) body["additionalParameters"] = {{"DXBRO_ROUTING", *default_stock_route_}};
    body["legs"] = OJson::array({leg});
    if (limit_price && (order_type == "LIMIT" || order_type == "STOP_LIMIT")) body["limitPrice"] = *limit_price;
    body["orderSide"] = side;
    body["orderType"] = order_type;
    body["quantity"] = signed_quantity(side, quantity);
    body["requestId"] = fmt::format("gwt-uid-{}-{}", request_number(), tracking_id_);
    if (stop_price && (order_type == "STOP_MARKET" || order_type == "STOP_LIMIT")) body["stopPrice"] = *stop_price;
    body["timeInForce"] = time_in_force;

    std::string payload;
    try {
        payload = body.dump();
    } catch (const Json::exception& e) {
        payload = fmt::format("<serialize error: {}>", e.what());
    }
    diag::always("[order] payload: {}", payload);

    const std::string check_path = "/api/prospectiveMetrics/orders/single";
    diag::always("[order] POST {} (pre-check)", base_url_ + check_path);
    if (auto check = reply_text("POST", check_path, payload)) {
        diag::write_line(pre_check_line(*check));
    } else {
        diag::always("[order] pre-check failed (continuing): {}", check.error().message());
    }

    const std::string order_path = "/api/orders/single";
    diag::always("[order] POST {} (order)", base_url_ + order_path);
    auto reply = reply_text("POST", order_path, payload);
    if (!reply) return reply;
    if (auto id = read_order_reply_id(*reply)) return *id;
    // Taken, but under no id that can be followed: the order may well exist.
    return fail(Error::outcome_unknown(Error::http(fmt::format("the order reply names no order id: {}", diag::cut(*reply, 200)))));
}

Result<std::string> DxTradeHandle::cancel_order(const std::string& account_id, const std::string& order_id) {
    auto reply = reply_text("DELETE", fmt::format("/api/orders/cancel?accountId={}&orderChainId={}",
                                                  encode_query_value(account_id), encode_query_value(order_id)));
    if (!reply) return reply;
    return cancel_reply_line(*reply, order_id);
}

Result<std::string> DxTradeHandle::close_position(const CloseRequest& request) {
    OJson key = OJson::object();
    if (auto account = account_id()) key["accountId"] = *account;
    key["positionCode"] = request.position_code;
    key["symbol"] = request.symbol;
    const OJson body = {{"positionKey", key}, {"requestId", fmt::format("gwt-uid-{}-{}", request_number(), uuid_v4())}};
    std::string payload;
    try {
        payload = body.dump();
    } catch (const Json::exception& e) {
        return fail(Error::json(e.what()));
    }
    auto reply = reply_text("POST", "/api/positions/close", payload);
    if (!reply) return reply;
    const auto id = read_order_reply_id(*reply);
    return id ? fmt::format("order {}", *id) : std::string();
}

Result<> DxTradeHandle::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
    const std::string path = fmt::format("/api/orders/historyToOrders?from={}&to={}", from_ms, to_ms);
    diag::debug("[orders] POST {}", base_url_ + path);
    if (auto r = reply_text("POST", path, std::string())) {
        diag::debug("[orders] historyToOrders request accepted");
    } else {
        diag::debug("[orders] historyToOrders failed: {}", r.error().message());
    }
    return {};
}

}  // namespace kesmarin::dxtrade
