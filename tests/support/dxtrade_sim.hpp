#pragma once

// The DXtrade simulator (sim/dxtrade/server.js) as a child process on a free loopback port.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kesmarin/dxtrade/ws.hpp"
#include "sim_process.hpp"

namespace kesmarin::testing {

// The login the simulator accepts in tests (not a real account).
inline constexpr const char* kSimUser = "sim-trader";
inline constexpr const char* kSimPassword = "sim-password-1";

struct TestCa {
    std::filesystem::path ca_cert, server_cert, server_key;
};

// A throw-away CA and a server certificate for localhost / 127.0.0.1, made with openssl.
TestCa make_test_ca(const std::filesystem::path& dir);

class DxTradeSim {
public:
    DxTradeSim(const nlohmann::json& scenario, const std::filesystem::path& dir, const std::optional<TestCa>& tls = {});

    std::string base_url() const;
    // The request log so far, one JSON object per entry.
    std::vector<nlohmann::json> log() const;
    std::vector<nlohmann::json> requests(const std::string& method, const std::string& path) const;
    void stop() { process_->stop(); }
    // A new simulator on the same port, with the same scenario and log (a server that came back).
    void restart();
    // The same, with the server's state as `scenario` says (what changed while it was away).
    void restart(const nlohmann::json& scenario);
    void pause() { process_->pause(); }
    void resume() { process_->resume(); }

private:
    bool tls_ = false;
    std::vector<std::string> args_;
    std::filesystem::path log_path_;
    std::filesystem::path scenario_path_;
    std::unique_ptr<SimProcess> process_;
};

// Connect's waits, short enough for tests against the simulator (which answers at once).
kesmarin::dxtrade::Timings fast_timings();

// The demo scenario shipped with the simulator.
nlohmann::json demo_scenario();

}  // namespace kesmarin::testing
