/*
 * Checks which texts `parse_integer` accepts: at most one sign, then nothing but digits, within
 * the range of the type.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "kesmarin/parse_integer.hpp"

namespace kesmarin {
namespace {

TEST(ParseInteger, OneOptionalSignThenDigitsOnly) {
    struct Case {
        std::string_view text;
        std::optional<std::int32_t> value;
    };
    // Both range ends are tried: 2147483647 fits and 2147483648 is one too many. The lowest value
    // is written as a difference because 2147483648 does not fit an int.
    const Case cases[] = {
        {"5", 5},           {"+5", 5},           {"-5", -5},          {"+-5", std::nullopt}, {"-+5", std::nullopt},
        {"++5", std::nullopt}, {"--5", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
        {"5x", std::nullopt}, {" 5", std::nullopt}, {"2147483647", 2147483647}, {"2147483648", std::nullopt},
        {"-2147483648", -2147483647 - 1},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_integer<std::int32_t>(c.text), c.value) << c.text;
    EXPECT_EQ(parse_integer<std::int64_t>("+9223372036854775807"), INT64_MAX);
}

}  // namespace
}  // namespace kesmarin
