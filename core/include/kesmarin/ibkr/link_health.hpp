#pragma once

// What TWS's connection notices and the liveness probe say about the link, as Link and
// MarketData events: 1100 lost, 1101 restored with its data lost (everything is requested
// again), 1102 restored; 2110 TWS cannot reach IB's servers until a restore or a farm is back;
// the market data farm notices break and mend the quotes farm by farm.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kesmarin/broker.hpp"
#include "tws/messages.hpp"

namespace kesmarin::ibkr {

class LinkHealth {
public:
    // The events a connection notice makes, and whether it asks for everything to be requested
    // again (1101).
    struct Outcome {
        std::vector<BrokerEvent> events;
        bool renew = false;
    };
    Outcome on_notice(const tws::ErrorMessage& notice);
    // A probe answered: the link is live again unless TWS itself is cut off.
    std::optional<BrokerEvent> on_probe_answered();
    // A probe's answer is overdue; `silence` is how long since the last answer.
    std::optional<BrokerEvent> on_probe_overdue(std::chrono::milliseconds silence);

private:
    BrokerEvent::Link current() const;
    std::optional<BrokerEvent> changed();

    bool cut_off_ = false;  // 1100 until 1101 or 1102
    std::string cut_off_reason_;
    bool server_unreachable_ = false;  // 2110 until a restore or a farm's "OK"
    std::optional<std::string> overdue_;  // why the probe counts as late
    BrokerEvent::Link::State shown_ = BrokerEvent::Link::State::Live;
    std::set<std::string> broken_farms_;
};

}  // namespace kesmarin::ibkr
