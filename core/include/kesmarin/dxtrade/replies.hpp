#pragma once

// Readers of the platform's REST replies, apart from the requests that fetch them, so that what a
// server answers can be read (and fuzzed) without a server.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kesmarin/error.hpp"
#include "kesmarin/types.hpp"

namespace kesmarin::dxtrade {

// The login reply: success only when "/loginInfoTO/successful" is the boolean true. A refusal
// carries the whole reply, indented, with any string equal to `username` or `password` shown as
// "***"; a reply that is not JSON is the IoError "Failed to read JSON: {}".
Result<> read_login_reply(std::string_view text, const std::string& username, const std::string& password);

// The symbol search reply; a misfit is the IoError "Failed to read JSON: {}".
Result<std::vector<SymbolSuggest>> read_search_reply(std::string_view text);

// The instrument info reply; a misfit is the IoError "Failed to read JSON: {}".
Result<Instrument> read_instrument_reply(std::string_view text);

// The order id of a placement's reply ({"orderId": 9001, …}, a whole number or a text); absent
// when the reply names none.
std::optional<std::string> read_order_reply_id(std::string_view text);

// A cancel's reply in plain words: "Order 902 cancelled" when its status says so, else "Cancel
// of order 902 requested".
std::string cancel_reply_line(std::string_view text, std::string_view order_id);

// The "[order] pre-check..." line for the pre-check reply: its figures when it has them, else the
// reply itself, cut to 500 characters.
std::string pre_check_line(std::string_view text);

}  // namespace kesmarin::dxtrade
