#pragma once

// The DXtrade session's HTTP agent on libcurl: a 30 s deadline, at most 5 redirects, no proxy,
// gzip decoding, TLS with verification against the system's roots (SSL_CERT_FILE / SSL_CERT_DIR
// override them), the browser's User-Agent on every request, and kept-alive connections: a small
// pool of curl handles, each used by one thread at a time and reset before reuse (which keeps its
// open connection), sharing only their TLS sessions and DNS answers.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kesmarin/env.hpp"
#include "kesmarin/error.hpp"
#include "kesmarin/send_turn.hpp"

namespace kesmarin::dxtrade {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 Safari/537.36";

struct HttpResponse {
    long status = 0;
    std::string url;      // the URL requested
    HeaderList headers;   // of the final response only, in the order received
    std::string body;

    // Every value of the header `name` (compared without regard to case).
    std::vector<std::string> header_values(std::string_view name) const;
    // The response as a value, or the "HTTP {} from {}: {}" error for a status of 400 or above.
    Result<HttpResponse> or_status_error() &&;
};

// What holds one request back or cuts it short. The checks run immediately before the request's
// bytes go out, on a kept-alive connection as on a new one.
struct RequestLimits {
    // Not sent at all once this has passed (`Error::not_sent`).
    std::optional<std::chrono::steady_clock::time_point> send_by;
    // How long the whole exchange may take, instead of the agent's timeout.
    std::optional<std::chrono::milliseconds> timeout;
    // Once set, nothing more goes out and a request under way is abandoned (`Error::not_sent`
    // before its bytes went out, an unknown outcome after).
    const std::atomic<bool>* stop = nullptr;
    // Sent at most once: libcurl re-sends a request on a fresh connection when a kept-alive one
    // closes before any byte of the answer, and a server that read the first one would act twice.
    // A second attempt is refused and the outcome is unknown instead.
    bool once = false;
    // An order's turn among its account's orders: the request's bytes wait for it, and it is
    // passed on at the answer, or `kTurnSettle` after the bytes are all on the socket if sooner.
    SendTurn* turn = nullptr;
};

// Why a request with a turn was not sent: its time passed while the order before it was on its way.
inline constexpr std::string_view kNotSentBehindEarlierOrder = "its time to reach the server passed behind an earlier order";
// How long after an order's last byte is on its socket the next order of the account may follow
// when the server has not answered yet: each rides a connection of its own, and requests written a
// millisecond or two apart reached the server in the other order about one time in three; tens of
// milliseconds apart they arrive as written, and a slow answer still holds the next for no more.
inline constexpr std::chrono::milliseconds kTurnSettle{50};

class HttpAgent {
public:
    explicit HttpAgent(const Environment& env = process_environment());

    // Sends one request with exactly `headers` (in this order) besides Host, Content-Length and the
    // User-Agent. A response of any status is a value; only transport failures are errors
    // (`HttpError` with curl's description; marked `outcome_unknown` once the request went out).
    Result<HttpResponse> request(std::string_view method, const std::string& url, const HeaderList& headers,
                                 const std::optional<std::string>& body = std::nullopt,
                                 const RequestLimits& limits = {}) const;

    // `request`, with a status of 400 or above turned into its "HTTP {} from {}: {}" error.
    Result<HttpResponse> request_ok(std::string_view method, const std::string& url, const HeaderList& headers,
                                    const std::optional<std::string>& body = std::nullopt) const;

    // How long one request may take, connecting included (30 s unless set).
    void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    // Without keep-alive every request opens (and closes) its own connection; for measurements.
    void set_keep_alive(bool on) { keep_alive_ = on; }

    class Pool;

private:
    std::chrono::milliseconds timeout_{30'000};
    bool keep_alive_ = true;
    // Shared by the agent's copies: the connection belongs to the session, not to one copy.
    std::shared_ptr<Pool> pool_;
    std::optional<std::string> ca_file_;
    std::optional<std::string> ca_dir_;
};

}  // namespace kesmarin::dxtrade
