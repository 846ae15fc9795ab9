#include "kesmarin/broker.hpp"

namespace kesmarin {

namespace {
Result<> short_locate_unsupported() { return fail(Error::http("Short locate not supported")); }
}  // namespace

Result<> BrokerHandle::subscribe_quotes(const std::vector<std::string>&) { return {}; }
Result<> BrokerHandle::unsubscribe_quotes(const std::vector<std::string>&) { return {}; }
Result<> BrokerHandle::subscribe_depth(const std::vector<std::string>&, const std::vector<std::string>&) { return {}; }
Result<> BrokerHandle::subscribe_timeandsale(const std::vector<std::string>&, const std::vector<std::string>&) {
    return {};
}
Result<std::vector<Position>> BrokerHandle::get_positions() {
    return fail(Error::http("this broker pushes its positions; they are not fetched"));
}
Result<std::vector<Order>> BrokerHandle::get_orders() {
    return fail(Error::http("this broker pushes its orders; they are not fetched"));
}
Result<> BrokerHandle::request_order_history(std::int64_t, std::int64_t) { return {}; }
Result<> BrokerHandle::request_short_locate(const std::string&, std::int64_t) { return short_locate_unsupported(); }
Result<> BrokerHandle::accept_short_locate(const std::string&) { return short_locate_unsupported(); }
Result<> BrokerHandle::decline_short_locate(const std::string&) { return short_locate_unsupported(); }
void BrokerHandle::disconnect() {}
std::optional<std::string> BrokerHandle::current_account() const { return std::nullopt; }

}  // namespace kesmarin
