/*
 * Translates TWS order, account and security-type records into the program's own types and
 * vocabulary. An open order goes through order_from_ibkr, which combines it with a status report
 * if there is one; a completed order takes the same path without one and then has its order ids
 * removed. Names come from constant tables or comparison chains, each with a fallback for unlisted
 * values. Nothing here keeps state between calls.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string_view>
#include <utility>

#include "kesmarin/ibkr/mapping.hpp"

namespace kesmarin::ibkr {

namespace {

// Tables of names as constants: nothing to destroy at exit while a stream thread may still read.
template <std::size_t N>
std::string named(const std::array<std::pair<std::string_view, std::string_view>, N>& names, std::string_view key) {
    // A key missing from the table comes back unchanged, so an order type such as "TRAIL" stays
    // "TRAIL" instead of turning empty.
    const auto it = std::ranges::find(names, key, &std::pair<std::string_view, std::string_view>::first);
    return std::string(it == names.end() ? key : it->second);
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kOrderTypes{
    {{"MKT", "MARKET"}, {"LMT", "LIMIT"}, {"STP", "STOP"}, {"STP LMT", "STOP_LIMIT"}}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kSecTypes{
    {{"STK", "Stock"}, {"OPT", "Option"}, {"FUT", "Future"}, {"FOP", "Future option"}, {"CASH", "Forex"},
     {"IND", "Index"}, {"BOND", "Bond"}, {"CFD", "CFD"}, {"FUND", "Fund"}, {"WAR", "Warrant"},
     {"BAG", "Combo"}, {"CMDTY", "Commodity"}, {"CRYPTO", "Crypto"}}};

std::string order_type_name(const std::string& type) { return named(kOrderTypes, type); }

// Everything but these three, an empty string included, reads as DAY.
std::string tif_name(const std::string& tif) { return tif == "GTC" || tif == "IOC" || tif == "GTD" ? tif : "DAY"; }

}  // namespace

Order order_from_ibkr(const tws::OpenOrder& open, const std::optional<tws::OrderStatus>& status) {
    Order o;
    o.account = open.order.account;
    o.orderId = std::to_string(open.order_id);
    o.orderChainId = o.orderId;
    // The open order's own permanent id wins; the status supplies one only when the order carries
    // none.
    const auto perm_id = open.order.perm_id ? open.order.perm_id : status ? status->perm_id : std::nullopt;
    if (perm_id && *perm_id > 0) o.orderCode = std::to_string(*perm_id);
    if (!open.order.order_ref.empty()) o.clientOrderId = open.order.order_ref;
    o.instrument = open.contract.symbol;
    o.side = open.order.action == "BUY" ? "BUY" : "SELL";
    o.type = order_type_name(open.order.order_type);
    o.tif = tif_name(open.order.tif);
    o.timeInForce = o.tif;
    // A status report takes precedence over the state inside the open order.
    o.status = normalize_order_status(status ? status->status : open.state.status);
    o.quantity = open.order.total_quantity;
    o.outsideRegularHours = open.order.outside_rth;
    // TWS sends 0 as a market order's limit: it has none.
    const std::string& type = open.order.order_type;
    if (type == "LMT" || type == "STP LMT") o.limitPrice = open.order.limit_price;
    if (type == "STP" || type == "STP LMT") o.stopPrice = open.order.aux_price;
    if (status) {
        // An average of 0 leaves averagePrice unset, so an unfilled order shows no price instead
        // of a price of zero.
        if (status->average_fill_price > 0) o.averagePrice = status->average_fill_price;
        o.filledQuantity = status->filled;
        o.remainingQuantity = status->remaining;
    }
    return o;
}

Order order_from_completed(const tws::CompletedOrder& completed) {
    // The 0 only fills the order id slot and would appear as the id "0", hence the two resets
    // below.
    Order o = order_from_ibkr(tws::OpenOrder{0, completed.contract, completed.order, completed.state}, std::nullopt);
    o.orderId.reset();
    o.orderChainId.reset();
    // The record names no fill figures; a filled order filled all of it.
    if (o.status == "FILLED") {
        o.filledQuantity = o.quantity;
        o.remainingQuantity = 0.0;
    }
    return o;
}

std::string normalize_order_status(std::string_view status) {
    if (status == "ApiPending" || status == "PendingSubmit" || status == "PreSubmitted") return "PENDING";
    if (status == "Submitted") return "WORKING";
    if (status == "Filled") return "FILLED";
    if (status == "Cancelled" || status == "ApiCancelled") return "CANCELLED";
    if (status == "Inactive") return "REJECTED";
    // Unlisted statuses pass through in upper case: "PendingCancel" becomes "PENDINGCANCEL". The
    // cast to unsigned char matters because toupper is undefined for negative char values.
    std::string upper(status);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

Account account_from_ibkr(const std::string& account_id) {
    Account a;
    a.id = account_id;
    a.account_code = account_id;
    a.currency = "USD";
    a.paper_money = account_id.starts_with("DU");
    return a;
}

std::optional<double> parse_number(const std::string& text) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be one number: "12.5" parses, while "12.5x", " 12" and an out-of-range
    // "1e999" give nullopt.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::string sec_type_name(std::string_view sec_type) { return named(kSecTypes, sec_type); }

}  // namespace kesmarin::ibkr
