#include "kesmarin/dxtrade/dxtrade.hpp"

namespace kesmarin::dxtrade {

DxTradeHandle::DxTradeHandle(HttpAgent agent, std::string base_url, std::string csrf_token, std::string tracking_id,
                             CookieJar jar, std::optional<std::string> account_id,
                             std::optional<std::string> default_stock_route, bool allow_live,
                             std::shared_ptr<ws::StreamStop> stream_stop)
    : agent_(std::move(agent)),
      base_url_(std::move(base_url)),
      csrf_token_(std::move(csrf_token)),
      tracking_id_(std::move(tracking_id)),
      cookie_jar_(std::move(jar)),
      account_id_(std::move(account_id)),
      default_stock_route_(std::move(default_stock_route)),
      allow_live_(allow_live),
      stream_stop_(std::move(stream_stop)) {}

void DxTradeHandle::disconnect() {
    stopped_.store(true);
    if (stream_stop_) stream_stop_->request();
}

HeaderList DxTradeHandle::auth_headers() const {
    std::lock_guard lock(jar_mutex_);
    return api_headers(base_url_, csrf_token_, tracking_id_, cookie_jar_.to_header_string());
}

std::optional<std::string> DxTradeHandle::account_id() const {
    std::lock_guard lock(account_mutex_);
    return account_id_;
}

// Unlike connect, the trader's switch reports a refusal: a switch the server answered with an
// error status did not happen, so the account requests act on stays as it was. The jar is locked
// only to copy it and to merge the answer's cookies: a slow switch holds up no order or cancel.
Result<> DxTradeHandle::switch_account(const std::string& account_id) {
    CookieJar jar;
    {
        std::lock_guard lock(jar_mutex_);
        jar = cookie_jar_;
    }
    auto r = auth::switch_account(agent_, base_url_, csrf_token_, account_id, jar);
    if (!r) return fail(r.error());
    {
        std::lock_guard lock(jar_mutex_);
        cookie_jar_.merge_from_response(*r);
    }
    if (auto refused = std::move(*r).or_status_error(); !refused) return fail(refused.error());
    std::lock_guard lock(account_mutex_);
    account_id_ = account_id;
    return {};
}

Result<std::string> DxTradeHandle::reply_text(std::string_view method, const std::string& path,
                                              const std::optional<std::string>& body) const {
    auto response = agent_.request_ok(method, base_url_ + path, auth_headers(), body);
    if (!response) return fail(response.error());
    return std::move(response->body);
}

}  // namespace kesmarin::dxtrade
