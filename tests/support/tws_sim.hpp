#pragma once

// The TWS simulator (sim/tws/server.js) on a free loopback port.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_process.hpp"

namespace kesmarin::testing {

class TwsSim {
public:
    TwsSim(const nlohmann::json& scenario, const std::filesystem::path& dir);

    std::string address() const { return "127.0.0.1:" + std::to_string(process_->port()); }
    int port() const { return process_->port(); }
    void stop() { process_->stop(); }
    // A new simulator on the same port, with the same scenario and log (a TWS that came back).
    void restart();
    // The same, with TWS's state as `scenario` says (what changed while it was away).
    void restart(const nlohmann::json& scenario);
    void pause() { process_->pause(); }
    void resume() { process_->resume(); }
    // Every message received so far ({"client", "fields"}), and the orders placed ({"placeOrder"}).
    std::vector<nlohmann::json> log() const { return read_json_lines(log_path_); }
    std::vector<nlohmann::json> placed_orders() const;
    // The messages received with this outgoing message id.
    std::vector<std::vector<std::string>> received(int message_id) const;
    // received(), once at least `count` such messages arrived (or after a few seconds).
    std::vector<std::vector<std::string>> await_received(int message_id, std::size_t count) const;

private:
    std::filesystem::path log_path_;
    std::filesystem::path scenario_path_;
    std::vector<std::string> args_;
    std::unique_ptr<SimProcess> process_;
};

// The demo scenario shipped with the simulator.
nlohmann::json tws_demo_scenario();

}  // namespace kesmarin::testing
