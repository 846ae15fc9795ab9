#pragma once

// One TWS / IB Gateway socket: the handshake with the version range, the start of the API for a
// client id, thread-safe sends, and a reader thread that hands every message on.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "tws/versions.hpp"
#include "tws/wire.hpp"

namespace tws {

class Connection {
public:
    // Connects to "host:port" (each resolved address in turn), exchanges versions and starts the
    // API for `client_id`. The handshake waits at most `timeout` for the server's answer.
    static std::expected<std::unique_ptr<Connection>, std::string> open(
        std::string_view address, int client_id, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int server_version() const { return server_version_; }
    const std::string& connection_time() const { return connection_time_; }

    // Sends one message; callable from any thread.
    std::expected<void, std::string> send(const Fields& fields);

    // Starts the reader thread: each message to `on_message`, in order; `on_closed` once with the
    // reason when the socket ends. Both run on the reader thread.
    void start_reader(std::function<void(Fields)> on_message, std::function<void(std::string)> on_closed);

    // Ends the connection; the reader thread finishes and is joined.
    void close();
    bool is_open() const { return open_.load(); }

private:
    explicit Connection(int fd) : fd_(fd) {}
    std::expected<void, std::string> handshake(int client_id, std::chrono::milliseconds timeout);

    int fd_;
    std::atomic<bool> open_{true};
    std::mutex send_mutex_;
    std::thread reader_;
    FrameReader frames_;
    int server_version_ = 0;
    std::string connection_time_;
};

}  // namespace tws
