/*
 * Owns the TCP socket to TWS: it connects, agrees on a server version, and then carries framed
 * messages both ways. open() returns only after the handshake, and start_reader() then moves all
 * receiving to a thread of its own. The frame buffer passes from the handshake to that thread and
 * so needs no lock, while sends from several threads are put in order by a mutex. close() wakes
 * the reader and waits for it.
 */
#include "tws/connection.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tws {

namespace {

// Must come straight after the failed call, because another call may overwrite errno.
std::string os_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

std::expected<int, std::string> connect_any(std::string_view address) {
    // Splits at the last colon, since an IPv6 host has colons of its own; the brackets round such
    // a host are taken off below.
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::unexpected("address without a port: " + std::string(address));
    std::string host(address.substr(0, colon));
    const std::string port(address.substr(colon + 1));
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        return std::unexpected("cannot resolve " + std::string(address) + ": " + ::gai_strerror(rc));
    }
    std::string last_error = "no address for " + std::string(address);
    // Tries each resolved address in turn and keeps only the last error for the caller.
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            last_error = os_error("socket");
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::freeaddrinfo(found);
            return fd;
        }
        // The text is made before the socket is closed, which could change errno.
        last_error = os_error("connect to " + std::string(address));
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return std::unexpected(last_error);
}

// send() may take only part of the data: if 60 of 100 bytes go out, the loop sends the other 40.
// MSG_NOSIGNAL turns a broken connection into an error instead of a signal that would end the
// process.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(std::string_view address, int client_id,
                                                                         std::chrono::milliseconds timeout) {
    auto fd = connect_any(address);
    if (!fd) return std::unexpected(fd.error());
    // The object owns the socket from here on, so a failed handshake closes it through the
    // destructor.
    std::unique_ptr<Connection> c(new Connection(*fd));
    if (auto r = c->handshake(client_id, timeout); !r) return std::unexpected(r.error());
    return c;
}

std::expected<void, std::string> Connection::handshake(int client_id, std::chrono::milliseconds timeout) {
    if (!send_all(fd_, encode_handshake(kMinServerVersion, kMaxServerVersion))) {
        if (errno == ECONNRESET || errno == EPIPE) return std::unexpected("connection reset by the server during the handshake");
        return std::unexpected(os_error("send"));
    }
    // A fixed deadline, so a server that sends a few bytes at a time cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<Fields> answer;
    char buffer[4096];
    while (!(answer = frames_.next())) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected("no answer to the API handshake");
        pollfd p{fd_, POLLIN, 0};
        // Covers both a timeout and an interrupted wait; the loop then checks the deadline again.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // The texts name what happened the way callers look for it: a peer that drops the
        // connection before the version answer is complete.
        if (n == 0) return std::unexpected("the server closed the connection during the handshake (failed to fill whole buffer)");
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ECONNRESET) return std::unexpected("connection reset by the server during the handshake");
            return std::unexpected(os_error("recv"));
        }
        if (auto fed = frames_.feed(std::string_view(buffer, static_cast<std::size_t>(n))); !fed) {
            return std::unexpected(fed.error());
        }
    }
    FieldReader r(*answer);
    const auto version = r.integer();
    if (!version || *version < kMinServerVersion || *version > kMaxServerVersion) {
        return std::unexpected("unsupported server version " + (*answer).front());
    }
    server_version_ = static_cast<int>(*version);
    connection_time_ = r.text();
    // START_API: message 71, version 2, the client id, no optional capabilities.
    return send({"71", "2", std::to_string(client_id), ""});
}

// The lock keeps the bytes of two messages from mixing when threads send at once.
std::expected<void, std::string> Connection::send(const Fields& fields) {
    std::lock_guard lock(send_mutex_);
    if (!open_.load()) return std::unexpected("not connected");
    if (!send_all(fd_, encode_message(fields))) return std::unexpected(os_error("send"));
    return {};
}

// Both callbacks run on the reader thread, so a slow `on_message` holds up receiving. `on_closed`
// comes once, after the last message.
void Connection::start_reader(std::function<void(Fields)> on_message, std::function<void(std::string)> on_closed) {
    reader_ = std::thread([this, on_message = std::move(on_message), on_closed = std::move(on_closed)] {
        // Messages that arrived with the handshake's answer come first.
        while (auto f = frames_.next()) on_message(std::move(*f));
        char buffer[64 * 1024];
        std::string reason = "the server closed the connection";
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // An error after close() was called is expected, so it does not replace the
                // default reason.
                if (n < 0 && open_.load()) reason = os_error("recv");
                break;
            }
            if (auto fed = frames_.feed(std::string_view(buffer, static_cast<std::size_t>(n))); !fed) {
                reason = fed.error();
                break;
            }
            while (auto f = frames_.next()) on_message(std::move(*f));
        }
        // Cleared first, so that sends already fail by the time `on_closed` runs.
        open_.store(false);
        on_closed(std::move(reason));
    });
}

void Connection::close() {
    // The socket is shut down but not yet closed: this wakes a blocked recv() while the descriptor
    // stays reserved, so the reader cannot end up on a reused number.
    open_.store(false);
    ::shutdown(fd_, SHUT_RDWR);
    // A thread cannot join itself, so a call from within a callback skips the wait. Calling
    // close() again is harmless.
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

Connection::~Connection() {
    close();
    // Still joinable only when the destructor runs on the reader thread itself; destroying a
    // joinable std::thread would end the program.
    if (reader_.joinable()) reader_.detach();
    ::close(fd_);
}

}  // namespace tws
