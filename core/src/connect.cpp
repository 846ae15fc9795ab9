/*
 * Routes the connection by `broker_type`: Ibkr goes to `ibkr::connect`, any other value to
 * `dxtrade::connect`, with the same progress callback.
 */
#include "kesmarin/connect.hpp"

#include "kesmarin/dxtrade/dxtrade.hpp"
#include "kesmarin/ibkr/ibkr.hpp"

namespace kesmarin {

Result<BrokerSession> connect_configured_broker(Config config, const ConnectProgress& progress) {
    if (config.broker.broker_type == BrokerType::Ibkr) return ibkr::connect(config, {}, progress);
    return dxtrade::connect(config, {}, progress);
}

}  // namespace kesmarin
