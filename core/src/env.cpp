/*
 * Looks up environment variables behind one interface, either from the process or from a map held
 * in memory. Both lookups give nullopt for a name that is absent and also for a value that is not
 * valid UTF-8, so a caller cannot tell the two apart. They share one hand-written decoder for that
 * check.
 */
#include "kesmarin/env.hpp"

#include <cstdlib>

namespace kesmarin {

namespace {

class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override {
        // getenv needs a NUL at the end, which a string_view does not promise, hence the temporary
        // string.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
        return std::string(value);
    }
};

}  // namespace

const Environment& process_environment() {
    // Never destroyed: detached connector threads may still read it while the process exits.
    static const auto* env = new ProcessEnvironment;
    return *env;
}

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
    auto it = vars_.find(name);
    if (it == vars_.end() || !is_valid_utf8(it->second)) return std::nullopt;
    return it->second;
}

bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t len;
        unsigned min;
        unsigned cp;
        if (c < 0x80) { ++i; continue; }
        // min is the smallest code point that needs this length: the bytes C0 80 decode to 0,
        // below 0x80, and are refused as overlong.
        if ((c & 0xE0) == 0xC0) { len = 2; min = 0x80; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; min = 0x800; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; min = 0x10000; cp = c & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

}  // namespace kesmarin
