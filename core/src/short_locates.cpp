/*
 * Reads from an instrument's text fields whether shorting it needs a locate, and adds up the
 * shares of accepted locates.
 */
#include "kesmarin/short_locates.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace kesmarin {

namespace {

std::optional<bool> flag(const Instrument& instrument, std::string_view key) {
    if (!instrument.additionalFields) return std::nullopt;
    const auto it = instrument.additionalFields->find(std::string(key));
    if (it == instrument.additionalFields->end()) return std::nullopt;
    std::string value = it->second;
    std::ranges::transform(value, value.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (value == "true") return true;
    if (value == "false") return false;
    return std::nullopt;  // a word this program does not know says nothing
}

}  // namespace

// shortLocateRequired decides when it reads true or false; otherwise easyToBorrow is used,
// inverted. Nullopt means that neither field gave an answer, which differs from false.
std::optional<bool> needs_locate(const Instrument& instrument) {
    if (auto required = flag(instrument, "shortLocateRequired")) return required;
    if (auto easy = flag(instrument, "easyToBorrow")) return !*easy;
    return std::nullopt;
}

std::int64_t accepted_locate_shares(const std::vector<ShortLocateRequest>& locates, std::string_view symbol) {
    std::int64_t shares = 0;
    for (const ShortLocateRequest& r : locates) {
        if (r.symbol != symbol || r.status != ShortLocateStatus::Accepted) continue;
        // A positive quoted quantity replaces the requested one: a request for 500 quoted at 300
        // adds 300, and without a quote it adds 500.
        shares += r.quote && r.quote->available_quantity > 0 ? r.quote->available_quantity : r.quantity;
    }
    return shares;
}

}  // namespace kesmarin
