#include "kesmarin/clock.hpp"

namespace kesmarin {

namespace {
class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};
}  // namespace

const Clock& system_clock() {
    // Never destroyed: detached connector threads may still read it while the process exits.
    static const auto* clock = new SystemClock;
    return *clock;
}

}  // namespace kesmarin
