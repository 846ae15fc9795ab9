#pragma once

// A broker for tests: a handle that records what it was asked, and a streamer that hands over a
// prepared event channel (or fails to start).

#include <atomic>
#include <mutex>

#include "kesmarin/state.hpp"

namespace kesmarin::testing {

class ScriptedHandle final : public BrokerHandle {
public:
    Result<std::string> place_order(const std::string&, const std::string&, double, const std::string&,
                                    std::optional<double>, std::optional<double>, const std::string&,
                                    const std::optional<std::string>&) override {
        return "1";
    }
    Result<std::string> cancel_order(const std::string&, const std::string&) override { return "ok"; }
    Result<std::string> close_position(const std::string&, const std::string&) override { return "ok"; }
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) override { return {}; }
    Result<Instrument> get_instrument_info(const std::string&) override { return Instrument{}; }
    Result<> switch_account(const std::string& id) override {
        std::lock_guard lock(mutex);
        switched.push_back(id);
        if (switch_error) return fail(*switch_error);
        return {};
    }
    Result<> subscribe_quotes(const std::vector<std::string>& symbols) override {
        std::lock_guard lock(mutex);
        subscriptions.push_back(symbols);
        return {};
    }
    Result<> request_order_history(std::int64_t from, std::int64_t to) override {
        std::lock_guard lock(mutex);
        history_requests.emplace_back(from, to);
        return {};
    }
    std::string broker_name() const override { return "dxtrade"; }
    void disconnect() override { disconnected = true; }

    std::mutex mutex;
    std::vector<std::vector<std::string>> subscriptions;
    std::vector<std::string> switched;
    std::vector<std::pair<std::int64_t, std::int64_t>> history_requests;
    std::optional<Error> switch_error;
    std::atomic<bool> disconnected{false};
};

class ScriptedStreamer final : public BrokerStreamer {
public:
    explicit ScriptedStreamer(std::optional<Receiver<BrokerEvent>> events) : events_(std::move(events)) {}
    Result<EventStream> start() && override {
        if (!events_) return fail(Error::websocket("stream refused"));
        return EventStream{std::move(*events_), {}};
    }

private:
    std::optional<Receiver<BrokerEvent>> events_;
};

}  // namespace kesmarin::testing
