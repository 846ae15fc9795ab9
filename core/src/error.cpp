/*
 * Builds errors that need more than a plain message and words an error for display by its kind.
 * The message field differs in meaning: for the live account guard it holds the account id, and
 * to_string writes the sentence around it. An HTTP error's text is put together when the error is
 * made, so to_string only adds a prefix.
 */
#include "kesmarin/error.hpp"

#include "kesmarin/diag.hpp"

namespace kesmarin {

Error Error::live_account_guard(std::string account_id, std::optional<bool> paper_money) {
    return {Kind::LiveAccountGuard, std::move(account_id), paper_money};
}

namespace {

// An unlisted status gives an empty phrase, and the caller then shows the bare number.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

}  // namespace

// The status and what the server said, for the screen; the address goes to the diagnostics only.
Error Error::http_status(long status, std::string_view url, const std::optional<std::string>& body) {
    diag::always("[http] {} answered {}", url, status);
    const std::string_view reason = reason_phrase(status);
    std::string text = reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
    const std::string whole = body.value_or("");
    std::string_view said = whole;
    // Only the first line is kept; a body that starts with a line break leaves nothing to add.
    said = said.substr(0, said.find_first_of("\r\n"));
    // A body that merely repeats the phrase is dropped: 404 with "Not Found" stays "404 Not
    // Found", while "no such order" gives "404 Not Found: no such order".
    if (!said.empty() && said != reason) {
        const std::string_view shown = diag::cut(said, 200);
        text += fmt::format(": {}{}", shown, shown.size() < said.size() ? "…" : "");
    }
    return http(std::move(text));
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
            // An empty optional does not equal false, so an account of unknown status gets the
            // second wording.
            return paper_money_ == false
                       ? fmt::format("{} is a live account (enable allow_live to trade live)", message_)
                       : fmt::format("{} does not say it is a paper account (enable allow_live to trade it)", message_);
        case Kind::BrokerError: return message_;
    }
    return message_;
}

}  // namespace kesmarin
