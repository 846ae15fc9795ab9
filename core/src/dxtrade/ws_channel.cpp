// The push channel's WebSocket on Boost.Beast, plain or under TLS.

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "kesmarin/dxtrade/auth.hpp"
#include "kesmarin/dxtrade/ws.hpp"

namespace kesmarin::dxtrade::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(30);
constexpr int kMaxRedirects = 3;

struct Url {
    bool tls = false;
    std::string host;  // without port
    std::string port;
    std::string authority;
    std::string target;  // path and query
};

std::optional<Url> parse_url(std::string_view text) {
    Url u;
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = text.substr(0, scheme_end);
    if (scheme == "wss" || scheme == "https") {
        u.tls = true;
    } else if (scheme != "ws" && scheme != "http") {
        return std::nullopt;
    }
    std::string_view rest = text.substr(scheme_end + 3);
    const auto slash = rest.find_first_of("/?");
    u.authority = std::string(rest.substr(0, slash));
    u.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (u.target.front() == '?') u.target.insert(0, "/");
    auto host_port = split_authority(u.authority, u.tls ? "443" : "80");
    if (!host_port) return std::nullopt;
    u.host = std::move(host_port->host);
    u.port = std::move(host_port->port);
    return u;
}

// Puts the upgrade request's headers in the browser's order (Host, Cookie, Origin, Connection,
// Upgrade, Sec-WebSocket-Version, Sec-WebSocket-Key), without a User-Agent.
void order_upgrade_headers(websocket::request_type& req, const std::string& host, const std::string& cookie,
                           const std::string& origin) {
    const std::string key(req[http::field::sec_websocket_key]);
    for (auto it = req.begin(); it != req.end();) it = req.erase(it);
    req.insert(http::field::host, host);
    req.insert(http::field::cookie, cookie);
    req.insert(http::field::origin, origin);
    req.insert(http::field::connection, "Upgrade");
    req.insert(http::field::upgrade, "websocket");
    req.insert(http::field::sec_websocket_version, "13");
    req.insert(http::field::sec_websocket_key, key);
}

// The end of one asynchronous step, shared with its handler so the handler may outlive the wait.
struct Completion {
    bool done = false;
    beast::error_code ec;
    void finish(beast::error_code e) {
        ec = e;
        done = true;
    }
};

template <class Stream>
class BeastChannel final : public Channel {
public:
    // `keep` holds what the stream refers to (the TLS context) for as long as the channel lives.
    template <class... Args>
    BeastChannel(std::shared_ptr<void> keep, std::unique_ptr<asio::io_context> ioc, Args&&... args)
        : keep_(std::move(keep)), ioc_(std::move(ioc)), ws_(*ioc_, std::forward<Args>(args)...) {
        // A ping's answer (and any control frame) counts as being heard.
        ws_.control_callback([this](websocket::frame_type, beast::string_view) { heard_ = std::chrono::steady_clock::now(); });
    }

    ~BeastChannel() override {
        // Finish or abandon what is outstanding before the stream goes.
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        ioc_->restart();
        ioc_->poll();
    }

    websocket::stream<Stream>& stream() { return ws_; }
    asio::io_context& context() { return *ioc_; }

    Frame read() override {
        if (!pending_) {
            buffer_.clear();
            done_ = false;
            ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
                done_ = true;
                ec_ = ec;
            });
            pending_ = true;
        }
        if (!done_) {
            ioc_->restart();
            ioc_->run_for(timeout_);
        }
        if (!done_) return quiet();
        pending_ = false;
        heard_ = std::chrono::steady_clock::now();
        if (ec_ == websocket::error::closed) return {Frame::Kind::Close, {}, {}};
        if (ec_) return {Frame::Kind::Error, {}, ec_.message()};
        if (!ws_.got_text()) return {Frame::Kind::Other, {}, {}};
        return {Frame::Kind::Text, beast::buffers_to_string(buffer_.data()), {}};
    }

    void set_read_timeout(std::chrono::milliseconds timeout) override { timeout_ = timeout; }

    Result<> write_text(std::string_view text) override {
        auto written = std::make_shared<Completion>();
        ws_.text(true);
        ws_.async_write(asio::buffer(text.data(), text.size()),
                        [written](beast::error_code ec, std::size_t) { written->finish(ec); });
        run_until(*written, std::chrono::steady_clock::now() + kConnectTimeout);
        if (!written->done) return fail(Error::websocket("write timed out"));
        if (written->ec) return fail(Error::websocket(written->ec.message()));
        return {};
    }

    void close() override {
        auto closed = std::make_shared<Completion>();
        ws_.async_close(websocket::close_code::normal, [closed](beast::error_code ec) { closed->finish(ec); });
        run_until(*closed, std::chrono::steady_clock::now() + std::chrono::seconds(1));
    }

    // Pings of our own rather than Beast's idle-timeout option: with that option set, pushed
    // frames went missing under this polling read (orders sent and never shown).
    void keep_alive(std::chrono::milliseconds idle_timeout) override { idle_timeout_ = idle_timeout; }

    std::chrono::steady_clock::time_point last_heard() const override { return heard_; }

    void ping_now() override {
        if (pinging_) return;
        pinging_ = true;
        ws_.async_ping({}, [this](beast::error_code) { pinging_ = false; });
    }

    std::function<void()> interrupter() override {
        // Posted rather than stopped directly: a stop between two reads would be undone by the
        // next read's restart, a queued handler is not.
        return [ioc = ioc_.get()] { asio::post(*ioc, [ioc] { ioc->stop(); }); };
    }

private:
    // Runs the context until `op` completes or `deadline` passes. A stop posted by the interrupter
    // must not end the wait early; `op`'s state is shared with its handler, which may still run
    // later (from the destructor's poll) when the deadline passed first.
    void run_until(const Completion& op, std::chrono::steady_clock::time_point deadline) {
        while (!op.done && std::chrono::steady_clock::now() < deadline) {
            ioc_->restart();
            if (ioc_->run_one_until(deadline) == 0 && !ioc_->stopped()) break;  // nothing left to run
        }
    }

    // No frame within the read timeout: a ping once the silence reaches half the idle timeout,
    // and the channel given up once it reaches all of it.
    Frame quiet() {
        if (!idle_timeout_) return {Frame::Kind::Timeout, {}, {}};
        const auto silence = std::chrono::steady_clock::now() - heard_;
        if (silence >= *idle_timeout_) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(silence).count();
            return {Frame::Kind::Error, {}, fmt::format("no answer to the keep-alive ping for {} s", seconds)};
        }
        if (silence >= *idle_timeout_ / 2) ping_now();
        return {Frame::Kind::Timeout, {}, {}};
    }

    std::shared_ptr<void> keep_;
    std::unique_ptr<asio::io_context> ioc_;
    websocket::stream<Stream> ws_;
    beast::flat_buffer buffer_;
    std::chrono::milliseconds timeout_{15'000};
    bool pending_ = false;
    bool done_ = false;
    std::chrono::steady_clock::time_point heard_ = std::chrono::steady_clock::now();
    std::optional<std::chrono::milliseconds> idle_timeout_;
    bool pinging_ = false;
    beast::error_code ec_;
};

using PlainChannel = BeastChannel<beast::tcp_stream>;
using TlsChannel = BeastChannel<beast::ssl_stream<beast::tcp_stream>>;

// TLS with the system's roots (OpenSSL reads SSL_CERT_FILE / SSL_CERT_DIR), peer and host name
// verified, SNI set.
std::shared_ptr<asio::ssl::context> tls_context() {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    ctx->set_default_verify_paths();
    ctx->set_verify_mode(asio::ssl::verify_peer);
    return ctx;
}

// Connects, runs the TLS and WebSocket handshakes; `response` is the server's answer to the
// upgrade (for following a redirect).
// Runs one asynchronous step on the channel's context until it completes; the stream's expiry
// bounds it.
template <class Ch, class Start>
beast::error_code run_step(Ch& channel, Start start) {
    auto step = std::make_shared<Completion>();
    start([step](beast::error_code e, auto&&...) { step->finish(e); });
    channel.context().restart();
    while (!step->done && channel.context().run_one() > 0) {}
    // The stream's expiry ends every step; a step still running here has no handler left to wait for.
    return step->done ? step->ec : beast::error_code(asio::error::operation_aborted);
}

template <class Ch>
beast::error_code upgrade(Ch& channel, const Url& url, const std::string& cookie, const std::string& origin,
                          std::chrono::milliseconds timeout, websocket::response_type& response) {
    auto& ws = channel.stream();
    beast::error_code ec;
    tcp::resolver resolver(ws.get_executor());
    const auto endpoints = resolver.resolve(url.host, url.port, ec);
    if (ec) return ec;
    auto& lowest = beast::get_lowest_layer(ws);
    // One deadline for the TCP connect, the TLS handshake and the upgrade: a server that accepts
    // and then says nothing must not hold the connect.
    lowest.expires_after(timeout);
    ec = run_step(channel, [&](auto handler) { lowest.async_connect(endpoints, handler); });
    if (ec) return ec;
    lowest.socket().set_option(tcp::no_delay(true), ec);
    if constexpr (std::is_same_v<Ch, TlsChannel>) {
        if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), url.host.c_str())) {
            return beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
        }
        ws.next_layer().set_verify_callback(asio::ssl::host_name_verification(url.host));
        ec = run_step(channel, [&](auto handler) { ws.next_layer().async_handshake(asio::ssl::stream_base::client, handler); });
        if (ec) return ec;
    }
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
        order_upgrade_headers(req, url.authority, cookie, origin);
    }));
    // The asynchronous handshake hands back the server's answer also when it declines (the
    // synchronous one does not), which a redirect needs.
    ec = run_step(channel, [&](auto handler) { ws.async_handshake(response, url.authority, url.target, handler); });
    lowest.expires_never();
    return ec;
}

std::string describe(const beast::error_code& ec, const websocket::response_type& response) {
    if (ec == websocket::error::upgrade_declined && response.result_int() != 0) {
        return fmt::format("{} (HTTP {})", ec.message(), response.result_int());
    }
    return ec.message();
}

}  // namespace

std::string channel_url(std::string_view base) {
    std::string url(base);
    auto replace_all = [&](std::string_view from, std::string_view to) {
        for (std::size_t pos = 0; (pos = url.find(from, pos)) != std::string::npos; pos += to.size()) {
            url.replace(pos, from.size(), to);
        }
    };
    replace_all("https://", "wss://");
    replace_all("http://", "ws://");
    return fmt::format(
        "{}/client/connector?X-Atmosphere-tracking-id={}&X-Atmosphere-Framework=2.3.2-javascript"
        "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
        "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new"
        "&guest-mode=false",
        url, "0");
}

Result<std::unique_ptr<Channel>> open(std::string_view base, const std::string& cookie,
                                      std::chrono::milliseconds connect_timeout) {
    std::string target_url = channel_url(base);
    const std::string origin(base);
    for (int redirects = 0;; ++redirects) {
        const auto url = parse_url(target_url);
        if (!url) return fail(Error::websocket(fmt::format("Failed to build WS request: invalid URL {}", target_url)));
        if (cookie.find_first_of("\r\n") != std::string::npos || origin.find_first_of("\r\n") != std::string::npos) {
            return fail(Error::websocket("Failed to build WS request: invalid header value"));
        }
        auto ioc = std::make_unique<asio::io_context>();
        websocket::response_type response;
        std::unique_ptr<Channel> channel;
        beast::error_code ec;
        if (url->tls) {
            auto ctx = tls_context();
            auto tls = std::make_unique<TlsChannel>(ctx, std::move(ioc), *ctx);
            ec = upgrade(*tls, *url, cookie, origin, connect_timeout, response);
            channel = std::move(tls);
        } else {
            auto plain = std::make_unique<PlainChannel>(nullptr, std::move(ioc));
            ec = upgrade(*plain, *url, cookie, origin, connect_timeout, response);
            channel = std::move(plain);
        }
        if (!ec) return channel;
        if (ec == beast::error::timeout) {
            return fail(Error::websocket(fmt::format("no answer from {} within {} s", url->authority,
                                                     std::chrono::duration<double>(connect_timeout).count())));
        }
        const auto status = response.result_int();
        const auto location = response[http::field::location];
        if (ec == websocket::error::upgrade_declined && status >= 300 && status < 400 && !location.empty() &&
            redirects < kMaxRedirects) {
            target_url = location.starts_with("/") ? fmt::format("{}{}{}", url->tls ? "wss://" : "ws://", url->authority,
                                                                 std::string_view(location))
                                                   : std::string(location);
            continue;
        }
        return fail(Error::websocket(describe(ec, response)));
    }
}

void set_read_timeout(Channel& channel, std::chrono::milliseconds timeout) { channel.set_read_timeout(timeout); }

}  // namespace kesmarin::dxtrade::ws
