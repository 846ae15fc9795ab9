// A push frame, whatever its bytes, decodes into messages and events without failing.
#include <cstddef>
#include <cstdint>

#include "kesmarin/diag.hpp"
#include "kesmarin/dxtrade/types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kesmarin::FixedClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1765807200)));
    kesmarin::diag::set_debug_override(false);
    auto frame = kesmarin::dxtrade::parse_atmosphere_frame(
        std::string_view(reinterpret_cast<const char*>(data), size), clock);
    for (auto& message : frame.messages) (void)std::move(message).into_broker_events();
    return 0;
}
