/*
 * Answers for a broker handle whose broker offers no more than the basics. Subscription calls and
 * disconnect succeed without doing anything, and order history comes back empty. Fetching
 * positions or orders, changing an order, brackets and short locates fail with an error that says
 * why. The last function is separate from these: it makes up the client references, drawing on
 * state shared by the whole process.
 */
#include "kesmarin/broker.hpp"

#include <atomic>
#include <random>

namespace kesmarin {

namespace {
Result<> short_locate_unsupported() { return fail(Error::http("Short locate not supported")); }
}  // namespace

Result<> BrokerHandle::subscribe_quotes(const std::vector<std::string>&) { return {}; }
Result<> BrokerHandle::unsubscribe_quotes(const std::vector<std::string>&) { return {}; }
Result<> BrokerHandle::subscribe_depth(const std::vector<std::string>&, const std::vector<std::string>&) { return {}; }
Result<> BrokerHandle::subscribe_bars(const std::vector<std::string>&, const std::vector<std::string>&) { return {}; }
Result<> BrokerHandle::subscribe_timeandsale(const std::vector<std::string>&, const std::vector<std::string>&) {
    return {};
}
Result<std::vector<Position>> BrokerHandle::get_positions() {
    return fail(Error::http("this broker pushes its positions; they are not fetched"));
}
Result<std::vector<Order>> BrokerHandle::get_orders() {
    return fail(Error::http("this broker pushes its orders; they are not fetched"));
}
// An empty list, not an error: a caller sees no past orders and need not handle a failure.
Result<std::vector<Order>> BrokerHandle::request_order_history(std::int64_t, std::int64_t) {
    return std::vector<Order>{};
}
Result<> BrokerHandle::request_short_locate(const std::string&, std::int64_t) { return short_locate_unsupported(); }
Result<> BrokerHandle::accept_short_locate(const std::string&) { return short_locate_unsupported(); }
Result<> BrokerHandle::decline_short_locate(const std::string&) { return short_locate_unsupported(); }
Result<std::string> BrokerHandle::modify_order(const std::string&, const OrderRequest&) {
    return fail(Error::broker("this broker changes an order by cancelling it and placing a new one"));
}
Result<std::string> BrokerHandle::place_bracket(const BracketRequest&) {
    return fail(Error::broker("a bracket is an Interactive Brokers feature"));
}
void BrokerHandle::disconnect() {}
// A run's own prefix, so references of an earlier run that TWS still reports are never taken for
// this run's.
std::string BrokerHandle::client_reference() {
    // Both statics belong to the process, not to a handle, so two handles never give out the same
    // reference. With a run value of 0x1a2b the first calls return "kt-00001a2b-1" and
    // "kt-00001a2b-2".
    static const std::uint32_t run = std::random_device{}();
    static std::atomic<std::uint64_t> next{1};
    return fmt::format("kt-{:08x}-{}", run, next.fetch_add(1));
}

}  // namespace kesmarin
