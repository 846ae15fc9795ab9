#include <fmt/format.h>

#include "tws/codec.hpp"
#include "tws/versions.hpp"

namespace tws {

namespace {

// Appends fields in protocol order.
class Builder {
public:
    explicit Builder(int message_id) { fields_.push_back(std::to_string(message_id)); }
    Builder& text(std::string_view v) {
        fields_.emplace_back(v);
        return *this;
    }
    Builder& integer(long long v) { return text(std::to_string(v)); }
    Builder& number(const std::optional<double>& v) { return text(number_field(v)); }
    Builder& flag(bool v) { return text(v ? "1" : "0"); }
    // Unset integers and doubles: the empty field.
    Builder& unset(int count = 1) {
        for (int i = 0; i < count; ++i) fields_.emplace_back();
        return *this;
    }
    Fields done() && { return std::move(fields_); }

private:
    Fields fields_;
};

void contract_fields(Builder& b, const Contract& c) {
    b.integer(c.con_id).text(c.symbol).text(c.sec_type).text(c.last_trade_date_or_contract_month).number(c.strike);
    b.text(c.right).text(c.multiplier).text(c.exchange).text(c.primary_exchange).text(c.currency);
    b.text(c.local_symbol).text(c.trading_class);
}

}  // namespace

Contract stock(std::string symbol) {
    Contract c;
    c.symbol = std::move(symbol);
    c.sec_type = "STK";
    c.exchange = "SMART";
    c.currency = "USD";
    return c;
}

std::string number_field(double value) { return fmt::format("{}", value); }

std::string number_field(const std::optional<double>& value) { return value ? number_field(*value) : std::string(); }

Fields encode_req_managed_accounts() { return std::move(Builder(out::kReqManagedAccounts).integer(1)).done(); }
Fields encode_req_current_time() { return std::move(Builder(out::kReqCurrentTime).integer(1)).done(); }
Fields encode_req_mkt_data(int request_id, const Contract& contract) {
    Builder b(out::kReqMktData);
    b.integer(11).integer(request_id);
    contract_fields(b, contract);
    // No delta-neutral contract, the shortable tick (236), streaming, no regulatory snapshot, no options.
    b.flag(false).text("236").flag(false).flag(false).text("");
    return std::move(b).done();
}

Fields encode_cancel_mkt_data(int request_id) {
    return std::move(Builder(out::kCancelMktData).integer(2).integer(request_id)).done();
}

Fields encode_req_mkt_depth(int server_version, int request_id, const Contract& contract, int rows, bool smart) {
    Builder b(out::kReqMktDepth);
    b.integer(5).integer(request_id);
    const Contract& c = contract;
    b.integer(c.con_id).text(c.symbol).text(c.sec_type).text(c.last_trade_date_or_contract_month).number(c.strike);
    b.text(c.right).text(c.multiplier).text(c.exchange);
    if (server_version >= version::kMktDepthPrimExchange) b.text(c.primary_exchange);
    b.text(c.currency).text(c.local_symbol).text(c.trading_class).integer(rows);
    if (server_version >= version::kSmartDepth) b.flag(smart);
    b.text("");  // no depth options
    return std::move(b).done();
}

Fields encode_cancel_mkt_depth(int server_version, int request_id, bool smart) {
    Builder b(out::kCancelMktDepth);
    b.integer(1).integer(request_id);
    if (server_version >= version::kSmartDepth) b.flag(smart);
    return std::move(b).done();
}

Fields encode_req_tick_by_tick_all_last(int request_id, const Contract& contract) {
    Builder b(out::kReqTickByTickData);
    b.integer(request_id);
    contract_fields(b, contract);
    // From now on (no history), every trade's size as reported.
    b.text("AllLast").integer(0).flag(false);
    return std::move(b).done();
}

Fields encode_cancel_tick_by_tick(int request_id) {
    return std::move(Builder(out::kCancelTickByTickData).integer(request_id)).done();
}

Fields encode_req_historical_bars(int request_id, const Contract& contract, bool regular_hours) {
    Builder b(out::kReqHistoricalData);
    b.integer(request_id);
    contract_fields(b, contract);
    // Not expired; up to now (a request kept up to date must not name an end); one-minute bars of
    // one day of trades; dates as epoch seconds; kept up to date; no chart options.
    b.flag(false).text("").text("1 min").text("1 D").flag(regular_hours).text("TRADES").integer(2);
    b.flag(true).text("");
    return std::move(b).done();
}

Fields encode_cancel_historical_data(int request_id) {
    return std::move(Builder(out::kCancelHistoricalData).integer(1).integer(request_id)).done();
}

Fields encode_req_market_data_type(int type) {
    return std::move(Builder(out::kReqMarketDataType).integer(1).integer(type)).done();
}

Fields encode_req_positions_multi(int request_id, std::string_view account, std::string_view model_code) {
    return std::move(Builder(out::kReqPositionsMulti).integer(1).integer(request_id).text(account).text(model_code))
        .done();
}

Fields encode_cancel_positions_multi(int request_id) {
    return std::move(Builder(out::kCancelPositionsMulti).integer(1).integer(request_id)).done();
}

Fields encode_req_all_open_orders() { return std::move(Builder(out::kReqAllOpenOrders).integer(1)).done(); }

Fields encode_req_completed_orders(bool api_only) {
    return std::move(Builder(out::kReqCompletedOrders).flag(api_only)).done();
}

Fields encode_req_executions(int request_id, std::string_view account) {
    // Message version 3, then the filter: client id (0: every client), account, time from (empty:
    // the whole day), symbol, security type, exchange, side.
    Builder b(out::kReqExecutions);
    b.integer(3).integer(request_id).integer(0).text(account).text("").text("").text("").text("").text("");
    return std::move(b).done();
}

Fields encode_req_account_summary(int request_id, std::string_view group, std::string_view tags) {
    return std::move(Builder(out::kReqAccountSummary).integer(1).integer(request_id).text(group).text(tags)).done();
}

Fields encode_cancel_account_summary(int request_id) {
    return std::move(Builder(out::kCancelAccountSummary).integer(1).integer(request_id)).done();
}

Fields encode_req_pnl(int request_id, std::string_view account, std::string_view model_code) {
    return std::move(Builder(out::kReqPnl).integer(request_id).text(account).text(model_code)).done();
}

Fields encode_cancel_pnl(int request_id) { return std::move(Builder(out::kCancelPnl).integer(request_id)).done(); }

Fields encode_req_matching_symbols(int request_id, std::string_view pattern) {
    return std::move(Builder(out::kReqMatchingSymbols).integer(request_id).text(pattern)).done();
}

Fields encode_req_contract_details(int server_version, int request_id, const Contract& c) {
    Builder b(out::kReqContractData);
    b.integer(8).integer(request_id);
    contract_fields(b, c);
    b.flag(false);       // include expired
    b.text("").text("");  // security id type and id
    if (server_version >= version::kBondIssuerId) b.text("");  // issuer id
    return std::move(b).done();
}

Fields encode_place_order(int sv, int order_id, const Contract& c, const Order& o) {
    Builder b(out::kPlaceOrder);
    b.integer(order_id);
    contract_fields(b, c);
    b.text("").text("");  // security id type and id
    b.text(o.action).number(o.total_quantity).text(o.order_type).number(o.limit_price).number(o.aux_price);
    b.text(o.tif).text(o.oca_group).text(o.account);  // time in force, OCA group, account
    b.text("").integer(0).text(o.order_ref);  // open/close, origin (customer), order reference
    b.flag(o.transmit).integer(o.parent_id);  // transmit, parent id
    b.flag(false).flag(false).integer(0).integer(0);  // block, sweep, display size, trigger method
    b.flag(o.outside_rth).flag(false);                // outside RTH, hidden
    b.text("");                                     // deprecated shares allocation
    b.integer(0).text("").text("");                 // discretionary amount, good after, good till
    b.text("").text("").text("");                   // FA group, method, percentage
    if (sv < version::kFaProfileDesupport) b.text("");  // FA profile
    b.text("");                                     // model code
    b.integer(0).text("").integer(-1);              // short sale slot, designated location, exempt code
    b.integer(o.oca_type).text("").text("").flag(false);  // OCA type, rule 80A, settling firm, all or none
    b.unset(2).flag(false).flag(false).unset();     // min qty, percent offset, e-trade only, firm quote only, NBBO cap
    b.integer(0).unset(5);                          // auction strategy, starting/ref price, delta, stock range
    b.flag(false);                                  // override percentage constraints
    b.unset(2).text("").unset();                    // volatility, its type, delta-neutral order type and aux price
    b.flag(false).unset();                          // continuous update, reference price type
    b.unset(2);                                     // trail stop price, trailing percent
    b.unset(3);                                     // scale initial/subsequent level size, price increment
    b.text("").text("").text("");                   // scale table, active start and stop time
    b.text("");                                     // hedge type
    b.flag(false).text("").text("").flag(false);    // opt out of SMART routing, clearing account/intent, not held
    b.flag(false);                                  // no delta-neutral contract
    b.text("").text("");                            // algo strategy, algo id
    b.flag(false).text("").flag(false);             // what-if, misc options, solicited
    b.flag(false).flag(false);                      // randomize size and price
    b.integer(0);                                   // no conditions
    b.text("").unset(5).integer(0);                 // adjusted order type, trigger/offset/stop/stop limit/trailing, unit
    b.text("").text("").text("");                   // ext operator, soft dollar tier name and value
    b.unset();                                      // cash quantity
    b.text("").text("").text("").text("");          // MiFID II decision maker/algo, execution trader/algo
    b.flag(false).flag(false);                      // don't use auto price for hedge, OMS container
    if (sv >= version::kDPegOrders) b.flag(false);  // discretionary up to limit price
    if (sv >= version::kPriceMgmtAlgo) b.unset();   // use price management algo: TWS default
    if (sv >= version::kDuration) b.unset();
    if (sv >= version::kPostToAts) b.unset();
    if (sv >= version::kAutoCancelParent) b.flag(false);
    if (sv >= version::kAdvancedOrderReject) b.text("");  // advanced error override
    if (sv >= version::kManualOrderTime) b.text("");
    // PEG BEST / PEG MID offsets go out only for those order types and for IBKRATS, never sent here.
    return std::move(b).done();
}

Fields encode_cancel_order(int sv, int order_id, std::string_view manual_cancel_time) {
    Builder b(out::kCancelOrder);
    b.integer(1).integer(order_id);
    if (sv >= version::kManualOrderTime) b.text(manual_cancel_time);
    return std::move(b).done();
}

}  // namespace tws
