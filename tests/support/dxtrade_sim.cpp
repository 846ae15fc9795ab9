/*
 * Runs the DXtrade simulator as a node child process and gives tests its URL and the requests it
 * logged. The constructor writes the scenario to a file and keeps the argument list; both restarts
 * reuse that list and add the old port, so a client finds the simulator at the same address. The
 * request log is read from its file on each call, so a result shows the state at that moment and
 * does not grow. With the certificates from make_test_ca the simulator is started for TLS and the
 * URL turns to https.
 */
#include "dxtrade_sim.hpp"

#include <stdexcept>

#include "process.hpp"
#include "temp_dir.hpp"

namespace kesmarin::testing {

namespace fs = std::filesystem;

TestCa make_test_ca(const fs::path& dir) {
    TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    const std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}};
    // Throws with openssl's stderr when a step fails, since each later step reads files that an
    // earlier one wrote.
    const auto run = [&](std::vector<std::string> args) {
        auto r = run_process(args, env);
        if (r.status != 0) throw std::runtime_error("openssl failed: " + r.err);
    };
    // Used only by the signing step below, through -extfile. It puts both the host name and the
    // loopback address in the certificate, so a client that checks the host accepts either.
    write_text(dir / "san.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=kesmarin test CA",
         "-keyout", (dir / "ca.key").string(), "-out", ca.ca_cert.string()});
    run({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
         ca.server_key.string(), "-out", (dir / "server.csr").string()});
    run({"/usr/bin/openssl", "x509", "-req", "-in", (dir / "server.csr").string(), "-CA", ca.ca_cert.string(), "-CAkey",
         (dir / "ca.key").string(), "-CAcreateserial", "-days", "2", "-extfile", (dir / "san.cnf").string(), "-out",
         ca.server_cert.string()});
    return ca;
}

// Fields not set here keep the defaults of Timings.
kesmarin::dxtrade::Timings fast_timings() {
    kesmarin::dxtrade::Timings t;
    t.handshake_read_timeout = std::chrono::milliseconds(500);
    t.accounts_wait = std::chrono::milliseconds(3000);
    t.after_accounts_drain = std::chrono::milliseconds(300);
    t.switch_wait = std::chrono::milliseconds(100);
    t.switch_drain_read_timeout = std::chrono::milliseconds(100);
    t.switch_drain = std::chrono::milliseconds(400);
    t.restored_read_timeout = std::chrono::milliseconds(500);
    t.settings_wait = std::chrono::milliseconds(100);
    t.stream_read_timeout = std::chrono::milliseconds(200);
    return t;
}

nlohmann::json demo_scenario() {
    return nlohmann::json::parse(slurp(fs::path(KESMARIN_SOURCE_DIR) / "sim/dxtrade/scenarios/demo.json"));
}

DxTradeSim::DxTradeSim(const nlohmann::json& scenario, const fs::path& dir, const std::optional<TestCa>& tls)
    : tls_(tls.has_value()), log_path_(dir / "sim-requests.jsonl"), scenario_path_(dir / "scenario.json") {
    write_text(scenario_path_, scenario.dump());
    std::vector<std::string> args = {"--scenario", scenario_path_.string(), "--log", log_path_.string(),
                                     "--username", kSimUser, "--password", kSimPassword};
    if (tls) {
        for (const std::string& a : {std::string("--tls-cert"), tls->server_cert.string(), std::string("--tls-key"),
                                     tls->server_key.string()}) {
            args.push_back(a);
        }
    }
    // Kept without a port, and copied before args is moved from on the next line.
    args_ = args;
    process_ = std::make_unique<SimProcess>("sim/dxtrade/server.js", std::move(args));
}

void DxTradeSim::restart(const nlohmann::json& scenario) {
    write_text(scenario_path_, scenario.dump());
    restart();
}

void DxTradeSim::restart() {
    // Must be read before the reset, which destroys the object that holds it.
    const std::string port = std::to_string(process_->port());
    // The destructor waits for the old process to end, so its port is released before the new one
    // asks for it.
    process_.reset();
    // A copy, so that repeated restarts do not pile up --port arguments.
    auto args = args_;
    args.insert(args.end(), {"--port", port});
    process_ = std::make_unique<SimProcess>("sim/dxtrade/server.js", std::move(args));
}

std::string DxTradeSim::base_url() const {
    const std::string port = std::to_string(process_->port());
    return tls_ ? "https://localhost:" + port : "http://127.0.0.1:" + port;
}

std::vector<nlohmann::json> DxTradeSim::log() const { return read_json_lines(log_path_); }

std::vector<nlohmann::json> DxTradeSim::requests(const std::string& method, const std::string& path) const {
    std::vector<nlohmann::json> out;
    for (auto& entry : log()) {
        // An entry without a method or path counts as having an empty one, where a plain lookup
        // would fail.
        if (entry.value("method", "") == method && entry.value("path", "") == path) out.push_back(entry);
    }
    return out;
}

}  // namespace kesmarin::testing
