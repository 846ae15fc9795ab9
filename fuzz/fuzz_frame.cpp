// A push frame, whatever its bytes, decodes into messages and events without failing, whole or
// cut in two frames at any point (the first byte picks where).
#include <cstddef>
#include <cstdint>

#include "kesmarin/diag.hpp"
#include "kesmarin/dxtrade/types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kesmarin::FixedClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1765807200)));
    kesmarin::diag::set_debug_override(false);
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)kesmarin::dxtrade::parse_atmosphere_frame(text, clock);

    const std::size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);
    kesmarin::dxtrade::AtmosphereReader reader;
    for (std::string_view part : {text.substr(0, cut), text.substr(cut)}) {
        (void)kesmarin::dxtrade::read_atmosphere_frame(reader, part, clock);
    }
    return 0;
}
