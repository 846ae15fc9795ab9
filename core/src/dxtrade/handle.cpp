#include "kesmarin/dxtrade/dxtrade.hpp"

namespace kesmarin::dxtrade {

DxTradeHandle::DxTradeHandle(HttpAgent agent, std::string base_url, std::string csrf_token, std::string tracking_id,
                             CookieJar jar, std::optional<std::string> account_id,
                             std::optional<std::string> default_stock_route, bool allow_live)
    : agent_(std::move(agent)),
      base_url_(std::move(base_url)),
      csrf_token_(std::move(csrf_token)),
      tracking_id_(std::move(tracking_id)),
      cookie_jar_(std::move(jar)),
      account_id_(std::move(account_id)),
      default_stock_route_(std::move(default_stock_route)),
      allow_live_(allow_live) {}

HeaderList DxTradeHandle::auth_headers() const {
    std::lock_guard lock(jar_mutex_);
    return api_headers(base_url_, csrf_token_, tracking_id_, cookie_jar_.to_header_string());
}

std::optional<std::string> DxTradeHandle::account_id() const {
    std::lock_guard lock(account_mutex_);
    return account_id_;
}

Result<> DxTradeHandle::switch_account(const std::string& account_id) {
    {
        std::lock_guard lock(jar_mutex_);
        if (auto r = auth::switch_account(agent_, base_url_, csrf_token_, account_id, cookie_jar_); !r) return r;
    }
    std::lock_guard lock(account_mutex_);
    account_id_ = account_id;
    return {};
}

namespace {
Result<std::string> not_yet(std::string_view what) {
    return fail(Error::http(fmt::format("{} is not available in this build", what)));
}
}  // namespace

Result<std::string> DxTradeHandle::place_order(const std::string&, const std::string&, double, const std::string&,
                                               std::optional<double>, std::optional<double>, const std::string&,
                                               const std::optional<std::string>&) {
    return not_yet("Order placement");
}

Result<std::string> DxTradeHandle::cancel_order(const std::string&, const std::string&) { return not_yet("Cancelling"); }

Result<std::string> DxTradeHandle::close_position(const std::string&, const std::string&) {
    return not_yet("Closing positions");
}

Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(const std::string&) {
    return fail(Error::http("Symbol search is not available in this build"));
}

Result<Instrument> DxTradeHandle::get_instrument_info(const std::string&) {
    return fail(Error::http("Instrument lookup is not available in this build"));
}

}  // namespace kesmarin::dxtrade
