// Atmosphere's tracked message sizes: messages by their length prefix, across frames.

#include <gtest/gtest.h>

#include "kesmarin/dxtrade/atmosphere.hpp"

namespace kesmarin::dxtrade {
namespace {

using Parts = std::vector<std::string>;

// "LEN|TEXT" with LEN in UTF-16 units, as the server writes it.
std::string framed(std::string_view text, std::size_t units) { return std::to_string(units) + "|" + std::string(text); }

// Runs each case through a reader of its own and compares all the parts from all its frames, in
// order.
TEST(AtmosphereReader, MessagesByTheirLengthPrefix) {
    const std::string quote = R"({"type":"QUOTE","body":[{"symbol":"A|B","bid":1}]})";
    const std::string orders = R"({"type":"ORDERS","body":[]})";
    // "é" is one UTF-16 unit in two bytes, "𝄞" two units in four bytes.
    const std::string accented = R"({"type":"X","body":"é𝄞"})";
    // The prefix counts UTF-16 units while size() counts bytes. "é" has one byte more than units
    // and "𝄞" two more, so 28 bytes make 25 units.
    const std::string accented_frame = framed(accented, accented.size() - 1 - 2);
    // Lands after two of the four bytes of "𝄞", so neither frame of the split case holds the whole
    // character.
    const std::size_t mid_character = accented_frame.find("𝄞") + 2;
    struct Case {
        const char* name;
        std::vector<std::string> frames;
        Parts parts;
    };
    // The quote is 50 units long, so the frame that cuts its prefix ends after "5", which must not
    // pass for a length. In the wrong-prefix case orders has 27 units and 45 ends inside the
    // second message; the text is then split at the bars, and the numbers come out as parts too.
    // The bar after the tracking id adds no empty part.
    const Case cases[] = {
        {"a '|' inside a string", {framed(quote, quote.size())}, {quote}},
        {"two in one frame", {framed(quote, quote.size()) + framed(orders, orders.size())}, {quote, orders}},
        {"one over two frames",
         {framed(quote, quote.size()).substr(0, 20), framed(quote, quote.size()).substr(20)},
         {quote}},
        {"a prefix cut by the frame",
         {framed(quote, quote.size()).substr(0, 1), framed(quote, quote.size()).substr(1)},
         {quote}},
        {"multi-byte characters counted in UTF-16 units", {accented_frame}, {accented}},
        {"a character cut by the frame",
         {accented_frame.substr(0, mid_character), accented_frame.substr(mid_character)},
         {accented}},
        {"the tracking id and its trailing bar", {"36|0123abcd-0000-0000-0000-0123456789ab|"},
         {"0123abcd-0000-0000-0000-0123456789ab"}},
        {"a heartbeat", {"1|X"}, {"X"}},
        {"a wrong prefix: the parts between bars", {"45|" + orders + "|30|" + orders + "|"}, {"45", orders, "30", orders}},
        {"no prefix at all", {orders + "|" + orders}, {orders, orders}},
    };
    for (const Case& c : cases) {
        AtmosphereReader reader;
        Parts got;
        for (const std::string& f : c.frames) {
            // The parts are views that own no text, so each is copied before the next frame is
            // fed.
            for (std::string_view part : reader.feed(f)) got.emplace_back(part);
        }
        EXPECT_EQ(got, c.parts) << c.name;
        // Matching parts are not enough: no bytes may be left waiting that would run into a later
        // message.
        EXPECT_TRUE(reader.remainder().empty()) << c.name;
    }
}

// Covers both ends of waiting: a short message is kept whole, its prefix included, so that the
// length is still known when more arrives, and one that grows too long is dropped.
TEST(AtmosphereReader, AnUnfinishedMessageWaitsWithinItsBound) {
    AtmosphereReader reader;
    EXPECT_TRUE(reader.feed("100|{\"type\":").empty());
    EXPECT_EQ(reader.remainder(), "100|{\"type\":");
    AtmosphereReader huge;
    // The announced length is twice the bound, so the message is still incomplete when its text
    // goes one character past the bound.
    const std::string start = std::to_string(AtmosphereReader::kMaxRemainder * 2) + "|" +
                              std::string(AtmosphereReader::kMaxRemainder + 1, 'x');
    EXPECT_TRUE(huge.feed(start).empty());
    EXPECT_TRUE(huge.remainder().empty()) << "given up past the bound";
}

// The arguments are the text, a starting byte and a number of UTF-16 units. The result is the byte
// position after those units, counted from the start of the text, or npos when the text ends
// first.
TEST(AtmosphereReader, Utf16Units) {
    EXPECT_EQ(advance_utf16("abc", 0, 3), 3u);
    EXPECT_EQ(advance_utf16("é", 0, 1), 2u);
    // Two units in four bytes, then one unit in one byte: 5.
    EXPECT_EQ(advance_utf16("𝄞x", 0, 3), 5u);
    EXPECT_EQ(advance_utf16("ab", 0, 3), std::string_view::npos);
    // 0xe2 opens a character of three bytes and two are there, so the end cannot be told yet.
    EXPECT_EQ(advance_utf16("\xe2\x82", 0, 1), std::string_view::npos) << "a character cut short";
    // The literal is in two pieces because "a" is a hex digit and would otherwise be read as part
    // of the escape.
    EXPECT_EQ(advance_utf16("\xff" "a", 0, 2), 2u) << "a stray byte is one unit";
    // ASCII is taken eight bytes at a time: runs that end inside a word, and characters after one
    EXPECT_EQ(advance_utf16("abcdefghéx𝄞ijklmnop", 0, 13), 16u);
    // Seven ASCII bytes and "é" make 9 bytes; the first eight-byte word ends in the middle of that
    // character.
    EXPECT_EQ(advance_utf16("abcdefgé", 0, 8), 9u);
    // From byte 2, 17 units end at byte 19. In the next check 16 units remain from byte 4, one too
    // few for 17.
    EXPECT_EQ(advance_utf16("0123456789abcdefghij", 2, 17), 19u);
    EXPECT_EQ(advance_utf16("0123456789abcdefghij", 4, 17), std::string_view::npos);
}

}  // namespace
}  // namespace kesmarin::dxtrade
