// Any configuration text parses or fails cleanly; a parsed configuration saves to a text that
// parses again into the same record (the credentials are never written, so they are left out).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "kesmarin/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kesmarin::Config;
    auto config = Config::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!config) return 0;
    auto text = config->to_toml();
    if (!text) return 0;  // refresh_ms or max_quote_age_ms beyond a TOML integer: refused, nothing written
    auto again = Config::parse(*text);
    if (!again || again->to_toml() != text) {
        std::fprintf(stderr, "config round trip changed:\n%s\n%s\n", text->c_str(),
                     again ? "" : again.error().c_str());
        std::abort();
    }
    return 0;
}
