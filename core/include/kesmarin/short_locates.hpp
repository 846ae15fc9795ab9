#pragma once

// What the short-locate workflow needs to know beyond the requests themselves: whether the server
// asks for a locate before a short sale of an instrument, and what the trader holds of them.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kesmarin/types.hpp"

namespace kesmarin {

// Whether the server marks the instrument as needing a locate before a short sale; absent when it
// says nothing. DXtrade says it in the instrument's additional fields: "shortLocateRequired"
// ("true" / "false"), or "easyToBorrow" (a stock that is not easy to borrow needs a locate).
std::optional<bool> needs_locate(const Instrument& instrument);

// The shares of the accepted locates of `symbol` (the offer's, else the request's quantity).
std::int64_t accepted_locate_shares(const std::vector<ShortLocateRequest>& locates, std::string_view symbol);

// The request still waits for the server (asked, not yet offered) or for the trader (offered).
inline bool is_open(const ShortLocateRequest& r) {
    return r.status == ShortLocateStatus::Pending || r.status == ShortLocateStatus::Quoted;
}

}  // namespace kesmarin
