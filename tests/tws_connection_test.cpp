/*
 * Runs the client Connection against a one-connection server thread on loopback and compares what
 * each side receives. The byte counts the server waits for set the order: version range in,
 * version and accounts out, start message in, one more message out, close. The recorded bytes are
 * handed out after the server thread has been joined, so they need no lock.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "kesmarin/channel.hpp"
#include "tws/connection.hpp"

namespace tws {
namespace {

// A TWS stand-in on a loopback port that answers the handshake with `version`, records what the
// client sends, pushes two messages and closes.
class FakeTws {
public:
    explicit FakeTws(std::string version) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 1);
        // Port 0 lets the kernel choose, and the choice is read back here. The socket already
        // listens, so a client can connect before the thread reaches accept.
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        server_ = std::thread([this, version] { serve(version); });
    }
    ~FakeTws() {
        server_.join();
        ::close(listener_);
    }
    std::string address() const { return "localhost:" + std::to_string(port_); }
    std::string received() {
        // Waits for the server to finish, then puts an empty thread in its place so that the
        // destructor has something to join. A client must have connected, or accept does not
        // return.
        server_.join();
        server_ = std::thread([] {});
        return received_;
    }

private:
    void serve(const std::string& version) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        char buf[256];
        // "API\0" + the framed version range, then the START_API message.
        auto read_some = [&] {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) received_.append(buf, static_cast<std::size_t>(n));
            return n;
        };
        // 4 bytes for "API" and its zero, 4 of length and 9 of "v145..176" make 17.
        while (received_.size() < 17 && read_some() > 0) {}
        // The accounts go out together with the handshake answer, so the client has to keep bytes
        // that arrive beyond it until its reader starts.
        const std::string answer = encode_message({version, "20261215 10:00:00 EST"}) +
                                   encode_message({"15", "1", "DU111,DU222"});
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        // The start message adds a 4-byte length and 11 bytes for 71, 2, 2001 and a blank, each
        // with its closing zero: 3 + 2 + 5 + 1. A client that refuses the version must close its
        // socket to end this wait.
        while (received_.size() < 17 + 4 + 11 && read_some() > 0) {}
        const std::string more = encode_message({"9", "1", "42"});
        ::send(fd, more.data(), more.size(), MSG_NOSIGNAL);
        ::close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread server_;
    std::string received_;
};

TEST(TwsConnection, HandshakeStartApiAndTheReaderThread) {
    FakeTws server("176");
    auto c = Connection::open(server.address(), 2001);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ((*c)->server_version(), 176);
    EXPECT_EQ((*c)->connection_time(), "20261215 10:00:00 EST");

    auto [tx, rx] = kesmarin::channel<Fields>();
    std::promise<std::string> closed;
    (*c)->start_reader([tx = tx](Fields f) { (void)tx.send(std::move(f)); },
                       [&](std::string reason) { closed.set_value(std::move(reason)); });
    EXPECT_EQ(rx.recv_timeout(std::chrono::seconds(5)).value(), (Fields{"15", "1", "DU111,DU222"}));
    EXPECT_EQ(rx.recv_timeout(std::chrono::seconds(5)).value(), (Fields{"9", "1", "42"}));
    EXPECT_EQ(closed.get_future().get(), "the server closed the connection");
    EXPECT_FALSE((*c)->is_open());
    EXPECT_EQ(server.received(), encode_handshake(145, 176) + encode_message({"71", "2", "2001", ""}));
}

TEST(TwsConnection, RefusedVersionsAndAddresses) {
    {
        FakeTws old("144");
        auto c = Connection::open(old.address(), 1);
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error(), "unsupported server version 144");
    }
    auto nowhere = Connection::open("127.0.0.1:1", 1);
    ASSERT_FALSE(nowhere);
    EXPECT_NE(nowhere.error().find("Connection refused"), std::string::npos) << nowhere.error();
    EXPECT_FALSE(Connection::open("no-port", 1));
}

}  // namespace
}  // namespace tws
