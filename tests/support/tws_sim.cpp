/*
 * Runs the TWS simulator as a node child process and picks orders and messages out of its log
 * file. A restart keeps the port, the log path and the scenario path, so a client can reconnect to
 * the same address. Messages arrive while the test runs, so await_received polls the log where
 * received takes a single look.
 */
#include "tws_sim.hpp"

#include <chrono>
#include <thread>

#include "temp_dir.hpp"

namespace kesmarin::testing {

namespace fs = std::filesystem;

TwsSim::TwsSim(const nlohmann::json& scenario, const fs::path& dir)
    : log_path_(dir / "tws-sim.jsonl"), scenario_path_(dir / "tws-scenario.json") {
    write_text(scenario_path_, scenario.dump());
    args_ = {"--scenario", scenario_path_.string(), "--log", log_path_.string()};
    process_ = std::make_unique<SimProcess>("sim/tws/server.js", args_);
}

void TwsSim::restart(const nlohmann::json& scenario) {
    write_text(scenario_path_, scenario.dump());
    restart();
}

void TwsSim::restart() {
    const std::string port = std::to_string(process_->port());
    // The old process has to be gone before the new one asks for its port, and the port has to be
    // read before this line.
    process_.reset();
    auto args = args_;
    args.insert(args.end(), {"--port", port});
    process_ = std::make_unique<SimProcess>("sim/tws/server.js", std::move(args));
}

std::vector<nlohmann::json> TwsSim::placed_orders() const {
    std::vector<nlohmann::json> out;
    for (auto& entry : log()) {
        if (entry.contains("placeOrder")) out.push_back(entry["placeOrder"]);
    }
    return out;
}

std::vector<std::vector<std::string>> TwsSim::received(int message_id) const {
    std::vector<std::vector<std::string>> out;
    for (auto& entry : log()) {
        // The first field is the message id as text, so 3 matches "3".
        if (entry.contains("fields") && entry["fields"].at(0) == std::to_string(message_id)) {
            out.push_back(entry["fields"].get<std::vector<std::string>>());
        }
    }
    return out;
}

std::vector<std::vector<std::string>> TwsSim::await_received(int message_id, std::size_t count) const {
    auto got = received(message_id);
    // Sleeps at most 250 times 20 ms, about 5 seconds. On timeout it returns what has arrived, so
    // the caller still has to check the size.
    for (int i = 0; i < 250 && got.size() < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        got = received(message_id);
    }
    return got;
}

nlohmann::json tws_demo_scenario() {
    return nlohmann::json::parse(slurp(fs::path(KESMARIN_SOURCE_DIR) / "sim/tws/scenarios/demo.json"));
}

}  // namespace kesmarin::testing
