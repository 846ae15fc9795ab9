/*
 * Pins the byte layout and the reading rules of the TWS wire code: length-prefixed messages of
 * NUL-ended fields, rebuilt from whatever pieces arrive. In the second test each call on the one
 * FieldReader consumes the next field, so the expectations must stay in the order of the list.
 */
#include <gtest/gtest.h>

#include "tws/wire.hpp"

namespace tws {
namespace {

TEST(TwsWire, FramingAndHandshake) {
    // The length counts every terminator but not itself: 3 + 2 + 5 + 1 = 11 (0x0b), the empty
    // field being a lone NUL, so 15 bytes with the prefix.
    EXPECT_EQ(encode_message({"71", "2", "2001", ""}), std::string("\0\0\0\x0b" "71\0" "2\0" "2001\0" "\0", 15));
    // The "API\0" mark stands outside the length, which covers only the nine characters of the
    // version range: 4 + 4 + 9 = 17.
    EXPECT_EQ(encode_handshake(100, 187), std::string("API\0\0\0\0\x09v100..187", 17));

    // Two messages arriving byte by byte, then one split across feeds.
    const std::string bytes = encode_message({"15", "1", "DU111,DU222"}) + encode_message({"9", "1", "42"});
    FrameReader reader;
    for (char c : bytes) ASSERT_TRUE(reader.feed(std::string_view(&c, 1)));
    EXPECT_EQ(reader.next(), (Fields{"15", "1", "DU111,DU222"}));
    EXPECT_EQ(reader.next(), (Fields{"9", "1", "42"}));
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.buffered(), 0u);

    FrameReader huge;
    EXPECT_FALSE(huge.feed(std::string("\x7f\xff\xff\xff", 4))) << "a length beyond the limit breaks the stream";
    // The refusal sticks: once a length was out of bounds, later bytes are refused too.
    EXPECT_FALSE(huge.feed("more"));
}

TEST(TwsWire, FieldsReadWithTheApiUnsetValues) {
    const Fields f = {"42", "", "2147483647", "9223372036854775807", "1.7976931348623157E308", "2147483647",
                      "9223372036854775807", "2147483646", "12.5", "abc", "1", "0"};
    FieldReader r(f);
    EXPECT_EQ(r.integer(), 42);
    EXPECT_EQ(r.integer(), std::nullopt) << "empty";
    EXPECT_EQ(r.integer(), std::nullopt) << "the unset integer";
    EXPECT_EQ(r.integer(), std::nullopt) << "the unset long";
    EXPECT_EQ(r.decimal(), std::nullopt) << "the unset double";
    EXPECT_EQ(r.decimal(), std::nullopt) << "a size unset as the largest integer";
    EXPECT_EQ(r.decimal(), std::nullopt) << "a size unset as the largest long";
    // One below the unset integer is an ordinary size.
    EXPECT_EQ(r.decimal(), 2147483646.0);
    EXPECT_EQ(r.decimal(), 12.5);
    EXPECT_EQ(r.decimal(), std::nullopt) << "not a number";
    EXPECT_TRUE(r.flag());
    EXPECT_FALSE(r.flag());
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(r.text(), "") << "past the end: empty, as from an older server";
    EXPECT_EQ(split_fields(std::string_view("a\0b", 3)), (Fields{"a", "b"}));
}

}  // namespace
}  // namespace tws
