#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace kesmarin {

// The one error type of the core. Each kind names the layer that failed; `to_string` gives the
// text the trader sees (callers put their own prefix in front of it).
class Error {
public:
    enum class Kind {
        ConfigError,
        LoginFailed,
        HttpError,
        WebSocketError,
        JsonError,
        IoError,
        LiveAccountGuard,
        // The broker refused or could not carry out what was asked, said in its own terms.
        BrokerError,
    };

    static Error config(std::string message) { return {Kind::ConfigError, std::move(message)}; }
    static Error login_failed(std::string message) { return {Kind::LoginFailed, std::move(message)}; }
    static Error http(std::string message) { return {Kind::HttpError, std::move(message)}; }
    static Error websocket(std::string message) { return {Kind::WebSocketError, std::move(message)}; }
    static Error json(std::string reader_message) { return {Kind::JsonError, std::move(reader_message)}; }
    static Error broker(std::string message) { return {Kind::BrokerError, std::move(message)}; }
    static Error io(const std::error_code& ec) { return {Kind::IoError, ec.message()}; }
    static Error io(std::string message) { return {Kind::IoError, std::move(message)}; }
    static Error live_account_guard(std::string account_id, std::optional<bool> paper_money);

    // A request that went out but whose answer never came (a timeout, a dropped connection): the
    // server may have carried it out. Shown as an HTTP error.
    static Error http_no_answer(std::string message) {
        Error e(Kind::HttpError, std::move(message));
        e.outcome_unknown_ = true;
        return e;
    }
    // `e`, marked as the error of a request whose outcome is unknown.
    static Error outcome_unknown(Error e) {
        e.outcome_unknown_ = true;
        return e;
    }

    // A request deliberately not sent (its deadline passed, its session ended): nothing reached
    // the broker. `message` says why, in the trader's words ("the server took over 1 s (pre-check)").
    static Error not_sent(std::string message) {
        Error e(Kind::IoError, std::move(message));
        e.not_sent_ = true;
        return e;
    }

    // An HTTP response with an error status; `body` is absent when it could not be read.
    static Error http_status(long status, std::string_view url, const std::optional<std::string>& body);

    Kind kind() const { return kind_; }
    // The payload text: the message, or the account id of a live-account guard.
    const std::string& message() const { return message_; }
    std::optional<bool> paper_money() const { return paper_money_; }
    // Whether the request may have been carried out although it failed.
    bool outcome_unknown() const { return outcome_unknown_; }
    // Whether the request was held back before any of it went out.
    bool not_sent() const { return not_sent_; }

    std::string to_string() const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    Error(Kind kind, std::string message, std::optional<bool> paper = std::nullopt)
        : kind_(kind), message_(std::move(message)), paper_money_(paper) {}

    Kind kind_;
    std::string message_;
    std::optional<bool> paper_money_;
    bool outcome_unknown_ = false;
    bool not_sent_ = false;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace kesmarin

template <>
struct fmt::formatter<kesmarin::Error> : fmt::formatter<std::string_view> {
    auto format(const kesmarin::Error& e, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
