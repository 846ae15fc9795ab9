/*
 * Checks how JSON text becomes Order, Position, Instrument and AccountMetrics records and how an
 * Order is written back out. The reading tests feed literal text through from_json_text or
 * list_from_json_text and compare fields or error messages; the writing tests use to_json_text,
 * and one of them reads its own output in again. Two policies stand side by side: an Order turns
 * an unusable number into an absent field, while the other records fail as a whole. The last test
 * is apart from JSON and pins the text given for epoch milliseconds, up to both ends of the
 * calendar.
 */
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kesmarin/json_form.hpp"

namespace kesmarin {
namespace {

using ::testing::HasSubstr;

// Records a parse failure with its input, then hands back a default Order, so the calling test
// carries on and its own comparisons run on a real object instead of an empty result.
Order order(std::string_view text) {
    auto o = from_json_text<Order>(text);
    // The streamed operands are evaluated when the expectation fails and not otherwise, so error()
    // is not called on a result that holds a value.
    EXPECT_TRUE(o) << text << ": " << o.error().to_string();
    return o.value_or(Order{});
}

TEST(JsonForm, OrderIdReadsStringsNumbersAndAbsence) {
    struct Case {
        const char* json;
        std::optional<std::string> id;
    };
    // The id ends up as text whatever JSON type it came in: 4711 and "4711" give the same id, null
    // and a missing key both give nullopt, and other values keep their JSON text, so [1,2] becomes
    // the string "[1,2]".
    const Case cases[] = {
        {R"({"orderId":4711})", "4711"},
        {R"({"orderId":"4711"})", "4711"},
        {R"({"orderId":null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"orderId":12.5})", "12.5"},
        {R"({"orderId":true})", "true"},
        {R"({"orderId":[1,2]})", "[1,2]"},
        {R"({"orderId":{"a":1}})", R"({"a":1})"},
    };
    for (const auto& c : cases) EXPECT_EQ(order(c.json).orderId, c.id) << c.json;
}

TEST(JsonForm, LenientFloatsReadOnlyNumbers) {
    // Even "12.5", a string that spells a number, leaves the quantity absent. The record itself
    // must still parse, because order() reports a failure otherwise.
    for (const char* json : {R"({"quantity":"NaN"})", R"({"quantity":"12.5"})", R"({"quantity":true})",
                             R"({"quantity":[1]})", R"({"quantity":null})"}) {
        EXPECT_FALSE(order(json).quantity) << json;
    }
    EXPECT_EQ(order(R"({"quantity":5})").quantity, 5.0);
    // The unusable price sits in the same leg as a good quantity, so this shows that one bad
    // number costs neither the leg nor its neighbours.
    EXPECT_EQ(order(R"({"legs":[{"price":"NaN","quantity":2}]})").legs->at(0).quantity, 2.0);
}

TEST(JsonForm, OrderWritesTwentyFourKeysInOrder) {
    // The keys come in a different order from the one written, with some that the output lacks
    // (createdTime, instruments, unknownKey), so the expected text cannot come from echoing the
    // input.
    Order o = order(R"({"quantity":5,"orderId":4711,"createdTime":1,"modifiedTime":2,"lastFillTime":3,
                        "instruments":[{"x":1}],"unknownKey":"ignored","tif":"DAY","finalStatus":false,
                        "legs":[{"instrument":"AAPL","price":101}],"limitPrice":"NaN","version":3})");
    // The whole text is compared: absent fields are written as null and not left out, the float 5
    // becomes 5.0 while the integer version stays 3, and the leg writes its own eight keys in
    // their fixed order.
    EXPECT_EQ(to_json_text(o).value(),
              R"({"account":null,"orderId":"4711","orderCode":null,"version":3,"clientOrderId":null,)"
              R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,)"
              R"("finalStatus":false,"side":null,"tif":"DAY","legs":[{"instrument":"AAPL",)"
              R"("positionEffect":null,"price":101.0,"legRatio":null,"quantity":null,"filledQuantity":null,)"
              R"("remainingQuantity":null,"averagePrice":null}],"issueTime":null,"transactionTime":null,)"
              R"("orderChainId":null,"quantity":5.0,"limitPrice":null,"averagePrice":null,)"
              R"("filledQuantity":null,"remainingQuantity":null,"rejectReason":null,"timeInForce":null})");
    // size() counts top-level keys, so the keys inside the leg are not among the 24.
    EXPECT_EQ(to_json(o).size(), 24u);
}

TEST(JsonForm, WriterTurnsNonFiniteIntoNullAndRoundTrips) {
    Order o;
    o.quantity = std::numeric_limits<double>::quiet_NaN();
    o.limitPrice = std::numeric_limits<double>::infinity();
    // In binary doubles this sum is not 0.3. The writer has to give enough digits,
    // 0.30000000000000004, for the exact comparison after reading it back to hold.
    o.averagePrice = 0.1 + 0.2;
    o.orderChainId = "77";
    o.rejectReason = "quote \" and \\ and \n";
    const std::string text = to_json_text(o).value();
    EXPECT_THAT(text, HasSubstr(R"("quantity":null,"limitPrice":null,"averagePrice":0.30000000000000004)"));
    Order back = order(text);
    // NaN and infinity were written as null, and null reads as absent, so these two values do not
    // survive the round trip.
    EXPECT_FALSE(back.quantity);
    EXPECT_FALSE(back.limitPrice);
    EXPECT_EQ(back.averagePrice, o.averagePrice);
    EXPECT_EQ(back.rejectReason, o.rejectReason);
    EXPECT_EQ(back.orderChainId, "77");

    Order bad;
    // The byte 0xff cannot occur in UTF-8, so writing has to end in an error result.
    bad.instrument = "\xff";
    EXPECT_FALSE(to_json_text(bad)) << "text that is not UTF-8 cannot be written";
}

TEST(JsonForm, PlainFieldsFailTheRecord) {
    struct Case {
        const char* json;
        bool ok;
        // A part of the expected error message; it is left empty for accepted input, where it is
        // not looked at.
        const char* message;
    };
    // A negative quantity, a numeric instrumentId, free-form nested values and unknown keys are
    // accepted. A number sent as a string, a fraction for an integer, a repeated key and an array
    // in place of the object each fail the record.
    const Case positions[] = {
        {R"({"quantity":"NaN"})", false, "invalid type: string \"NaN\", expected f64"},
        {R"({"quantity":-100})", true, ""},
        {R"({"time":1.5})", false, "expected i64"},
        {R"({"positionKey":{"instrumentId":42,"positionCode":"P1"},"takeProfit":{"a":[1]}})", true, ""},
        {R"({"quantity":1,"quantity":2})", false, "duplicate field `quantity`"},
        {R"({"symbol":"A","newField":{"deep":[1,2]}})", true, ""},
        {R"([1])", false, "expected struct Position"},
    };
    for (const auto& c : positions) {
        auto p = from_json_text<Position>(c.json);
        EXPECT_EQ(p.has_value(), c.ok) << c.json;
        if (!p) {
            EXPECT_EQ(p.error().kind(), Error::Kind::JsonError);
            EXPECT_THAT(p.error().message(), HasSubstr(c.message)) << c.json;
        }
    }
    EXPECT_EQ(from_json_text<Position>(R"({"quantity":-100})")->quantity, -100.0);
    EXPECT_EQ(from_json_text<Position>(R"({"positionKey":{"instrumentId":42}})")->positionKey->instrumentId, "42");

    // 3000000000 is a whole number but above 2147483647, the largest 32-bit signed integer, so it
    // must be refused and not wrapped. In additionalFields one value that is not a string fails
    // the instrument.
    const Case instruments[] = {
        {R"({"id":42,"precision":2})", true, ""},
        {R"({"precision":2.5})", false, "expected i32"},
        {R"({"precision":3000000000})", false, "expected i32"},
        {R"({"additionalFields":{"a":"b","c":1}})", false, "expected a string"},
        {R"({"open":"yes"})", false, "expected a boolean"},
    };
    for (const auto& c : instruments) {
        auto i = from_json_text<Instrument>(c.json);
        EXPECT_EQ(i.has_value(), c.ok) << c.json;
        if (!i) {
            EXPECT_THAT(i.error().message(), HasSubstr(c.message)) << c.json;
        }
    }
    EXPECT_EQ(from_json_text<Instrument>(R"({"id":42})")->id, "42");
    EXPECT_FALSE(from_json_text<AccountMetrics>(R"({"equity":"1000"})"));
    EXPECT_EQ(from_json_text<AccountMetrics>(R"({"equity":1000,"dayOpenPl":-2.5})")->dayOpenPl, -2.5);
}

TEST(JsonForm, ListsFailAsAWhole) {
    // The first row is good, yet no partial list comes back.
    EXPECT_FALSE(list_from_json_text<Position>(R"([{"quantity":1},{"quantity":"NaN"}])"));
    auto ok = list_from_json_text<Order>(R"([{"orderId":1},{"orderId":"2"}])");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 2u);
    // A single object is not taken as a list of one.
    EXPECT_FALSE(list_from_json_text<Order>(R"({"orderId":1})"));
    // A field repeated in a nested record fails the whole list.
    auto dup = list_from_json_text<Order>(R"([{"legs":[{"price":1,"price":null}]}])");
    // The leniency towards an Order's numbers does not reach repeated keys: the second price is
    // null and still counts as a duplicate.
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().to_string(), "JSON error: duplicate field `price`");
    auto broken = list_from_json_text<Order>("[{");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), Error::Kind::JsonError);
    EXPECT_FALSE(from_json_text<Order>("{\"instrument\":\"\xff\"}")) << "text that is not UTF-8";
}

// Milliseconds are rounded down to the second, also before 1970: 999 stays at 00:00:00, while -1
// belongs to 23:59:59 of the day before. Years have at least four digits, with a minus sign before
// year 0. An instant outside the calendar gives an empty text, including the two extremes of the
// 64-bit range.
TEST(JsonForm, EpochMillisecondsToIso) {
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    // The texts the date library's own formatter gave for these instants.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {999, "1970-01-01T00:00:00Z"},
        {1'700'000'000'999, "2023-11-14T22:13:20Z"},
        {-86'400'001, "1969-12-30T23:59:59Z"},
        {951'782'400'000, "2000-02-29T00:00:00Z"},  // a leap day
        {951'868'799'999, "2000-02-29T23:59:59Z"},
        {4'107'542'400'000, "2100-03-01T00:00:00Z"},  // 2100 is not a leap year
        {-2'208'988'800'000, "1900-01-01T00:00:00Z"},
        {-62'135'596'800'000, "0001-01-01T00:00:00Z"},
        {-62'135'596'800'001, "0000-12-31T23:59:59Z"},
        {-62'167'219'200'001, "-0001-12-31T23:59:59Z"},
        {253'402'300'800'000, "10000-01-01T00:00:00Z"},
        {-1'096'193'779'200'000, "-32767-01-01T00:00:00Z"},  // the calendar's first day
        {971'890'963'199'999, "32767-12-31T23:59:59Z"},      // and its last second
        {971'890'963'200'000, ""},
        {-1'096'193'779'200'001, ""},
        {std::numeric_limits<std::int64_t>::max(), ""},
        {std::numeric_limits<std::int64_t>::min(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(epoch_ms_to_iso(c.ms), c.text) << c.ms;
}

}  // namespace
}  // namespace kesmarin
