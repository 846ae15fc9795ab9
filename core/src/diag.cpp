/*
 * Supplies the debug switch, line output to standard error and the text forms used in log
 * messages. An override set in code wins over the environment, which is read once.
 */
#include "kesmarin/diag.hpp"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "kesmarin/env.hpp"
#include "kesmarin/file_io.hpp"

namespace kesmarin::diag {

namespace {

// -1 unknown, 0 off, 1 on.
std::atomic<int> g_override{-1};

bool read_switch() { return process_environment().get("KESMARIN_DEBUG").has_value(); }

}  // namespace

bool debug_enabled() {
    int forced = g_override.load(std::memory_order_relaxed);
    if (forced >= 0) return forced == 1;
    // Read on the first call that has no override and kept from then on; clearing an override
    // returns to this value.
    static const bool from_env = read_switch();
    return from_env;
}

void set_debug_override(std::optional<bool> on) { g_override.store(on ? (*on ? 1 : 0) : -1); }

void write_line(std::string_view text) {
    // Text and newline are joined first so that they go out in one `write_all` call.
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    (void)write_all(STDERR_FILENO, line);
}

// Counts code points, not bytes, so a character is never split: "héllo" cut to 2 gives "hé", which
// is 3 bytes.
std::string_view cut(std::string_view text, std::size_t max_chars) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < max_chars && pos < text.size(); ++n) {
        ++pos;  // past the lead byte, then past its continuation bytes
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
    return text.substr(0, pos);
}

std::string debug_form(std::string_view text) { return fmt::format("{:?}", text); }

std::string debug_form(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::string s = fmt::format("{}", value);
    // Keeps whole numbers recognisable as floats: 5 becomes "5.0", while "1e+20" stays as it is.
    // NaN and the infinities must be handled earlier, or "inf" would become "inf.0".
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string debug_form(bool value) { return value ? "true" : "false"; }

std::string debug_form(long long value) { return fmt::format("{}", value); }

}  // namespace kesmarin::diag
