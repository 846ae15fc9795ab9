#include "kesmarin/error.hpp"

#include "kesmarin/diag.hpp"

namespace kesmarin {

Error Error::live_account_guard(std::string account_id, std::optional<bool> paper_money) {
    return {Kind::LiveAccountGuard, std::move(account_id), paper_money};
}

Error Error::http_status(long status, std::string_view url, const std::optional<std::string>& body) {
    return http(fmt::format("HTTP {} from {}: {}", status, url, body.value_or("")));
}

std::string Error::to_string() const {
    switch (kind_) {
        case Kind::ConfigError: return fmt::format("config error: {}", message_);
        case Kind::LoginFailed: return fmt::format("login failed: {}", message_);
        case Kind::HttpError: return fmt::format("HTTP error: {}", message_);
        case Kind::WebSocketError: return fmt::format("WebSocket error: {}", message_);
        case Kind::JsonError: return fmt::format("JSON error: {}", message_);
        case Kind::IoError: return fmt::format("IO error: {}", message_);
        case Kind::LiveAccountGuard:
            return fmt::format(
                "live account guard: account {} is not a paper account (paperMoney={}). "
                "Set allow_live = true to trade on live accounts.",
                message_, diag::debug_form(paper_money_));
    }
    return message_;
}

}  // namespace kesmarin
