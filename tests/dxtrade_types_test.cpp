/*
 * Checks the decoding of DXtrade's pushed text into BrokerEvents at two levels. The frame tests
 * give whole frames to parse_atmosphere_frame, or to read_atmosphere_frame with a reader that
 * remembers earlier frames, and check the splitting, the tracking id and the heartbeat. The decode
 * tests pass single envelopes through decode() and check defaults, fallbacks and which bad records
 * are dropped. A fixed clock makes times that default to now comparable, and the shared fixture
 * turns debug output off before each test, so a test that reads diagnostics switches it on itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kesmarin/diag.hpp"
#include "kesmarin/dxtrade/types.hpp"

namespace kesmarin::dxtrade {
namespace {

using ::testing::HasSubstr;
using E = BrokerEvent;
using Events = std::vector<BrokerEvent>;

// kNow is this same instant written as text, so the two must be changed together.
const FixedClock kClock(std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + std::chrono::hours(14));
constexpr const char* kNow = "2026-12-15T14:00:00Z";
// It is 36 characters long, which is the length prefix the frames below put before it.
constexpr const char* kTrackingId = "0b7c5a1e-2f3d-4c5b-9a8e-7d6c5b4a3f21";

struct DebugOff : ::testing::Test {
    void SetUp() override { diag::set_debug_override(false); }
    // Clears the override instead of setting it to false, so a test that turned debug on leaves no
    // setting behind for later tests in the process.
    void TearDown() override { diag::set_debug_override(std::nullopt); }
};

// The events of one envelope text.
Events decode(const std::string& envelope) { return decode_envelope(envelope, kClock); }

// The one event of `events`, as a T; fails the test otherwise.
template <class T>
const T& as(const Events& events) {
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and so cannot
    // be used in a function that returns a reference.
    EXPECT_EQ(events.size(), 1u);
    const T* v = events.empty() ? nullptr : events[0].get_if<T>();
    EXPECT_NE(v, nullptr);
    // Static so that the reference returned after a failed check stays valid; the test then goes
    // on with default values instead of reading through null.
    static const T empty{};
    // On success the reference points into `events`. A caller that passes a temporary must copy
    // the result or use it within the same expression, while one that keeps a reference needs a
    // named Events.
    return v ? *v : empty;
}

using FrameTest = DebugOff;

TEST_F(FrameTest, PartsTrackingIdAndEnvelopes) {
    auto only_id = parse_atmosphere_frame(fmt::format("36|{}|", kTrackingId), kClock);
    EXPECT_EQ(only_id.tracking_id, kTrackingId);
    EXPECT_TRUE(only_id.events.empty());

    // The prefixes 45 and 30 are not the lengths of these texts, which are 53 and 54 characters,
    // and both envelopes are still read: the split here does not depend on the numbers being
    // right.
    auto two = parse_atmosphere_frame(
        R"(45|{"type":"ACCOUNT_SWITCHED","body":{"accountId":"A1"}}|30|{"type":"USER_SETTINGS","body":{"settings":{"k":"v"}}}|)",
        kClock);
    EXPECT_FALSE(two.tracking_id);
    ASSERT_EQ(two.events.size(), 2u);
    EXPECT_EQ(two.events[0].get_if<E::AccountSwitched>()->account_id, "A1");
    EXPECT_EQ(two.events[1].get_if<E::UserSettings>()->settings.at("k"), "v");

    // A second id-shaped part is read as JSON (and fails); bad parts are skipped, not fatal.
    auto mixed = parse_atmosphere_frame(fmt::format("{0}|{0}|not json|{{\"no\":\"type\"}}|{{\"type\":\"X\",\"body\":\"a|b\"}}|"
                                                    "{{\"type\":\"TRADE\",\"body\":[{{\"symbol\":\"A\",\"last\":1}}]}}",
                                                    kTrackingId),
                                        kClock);
    EXPECT_EQ(mixed.tracking_id, kTrackingId);
    // Only the TRADE part survives. The second id and "not json" are no JSON, {"no":"type"} names
    // no type, and the X envelope is cut in two at the '|' inside its string, leaving two broken
    // halves.
    ASSERT_EQ(mixed.events.size(), 1u) << "a '|' inside a string splits the part";
    EXPECT_EQ(mixed.events[0].get_if<E::PriceUpdate>()->quote.symbol, "A");
}

// The server's first message in each form the framework writes, with what may share its frame,
// and the heartbeat it asks for.
TEST_F(FrameTest, TheHandshakeInEachFormAndItsHeartbeat) {
    using namespace std::chrono_literals;
    const std::string id = kTrackingId;
    const std::string settings = R"({"type":"USER_SETTINGS","body":{"settings":{"k":"v"}}})";
    const std::string sized_settings = fmt::format("{}|{}", settings.size(), settings);
    // Puts the byte count in front: the id with "|60000|X|" behind it is 36 + 9 characters, so the
    // frame starts with "45|".
    const auto sized = [](const std::string& text) { return fmt::format("{}|{}", text.size(), text); };
    struct Case {
        const char* name;
        std::string frame;
        std::optional<AtmosphereHeartbeat> heartbeat;
        // Counts decoded events; the handshake itself is not one of them.
        std::size_t messages;
    };
    // The field after the id is the interval in milliseconds and the next one the padding text. An
    // interval of 0 means no heartbeat at all, while 1 is raised to 100 ms, so a tiny value cannot
    // turn into a constant stream of beats.
    const Case cases[] = {
        {"the id alone", sized(id) + "|", std::nullopt, 0},
        {"the default form", sized(id + "|60000|X|"), AtmosphereHeartbeat{60000ms, "X"}, 0},
        {"the default form with the first state", sized(id + "|30000|X|") + sized_settings + sized_settings,
         AtmosphereHeartbeat{30000ms, "X"}, 2},
        {"sizes not tracked", id + "|60000|X|" + settings, AtmosphereHeartbeat{60000ms, "X"}, 1},
        {"no heartbeat", sized(id + "|0|X|"), std::nullopt, 0},
        {"a padding of its own", sized(id + "|5000|Y|"), AtmosphereHeartbeat{5000ms, "Y"}, 0},
        {"an interval too short to keep", sized(id + "|1|X|"), AtmosphereHeartbeat{100ms, "X"}, 0},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_atmosphere_frame(c.frame, kClock);
        EXPECT_EQ(parsed.tracking_id, id) << c.name;
        EXPECT_EQ(parsed.heartbeat, c.heartbeat) << c.name;
        EXPECT_EQ(parsed.events.size(), c.messages) << c.name;
    }

    // The server's heartbeat is no message; a message spread over two frames is read once.
    AtmosphereReader reader;
    // The reader has to see the handshake first: it is what announces X as the padding, and the
    // next frame consists of nothing else.
    EXPECT_EQ(read_atmosphere_frame(reader, sized(id + "|60000|X|"), kClock).tracking_id, id);
    const auto beat = read_atmosphere_frame(reader, "1|X", kClock);
    EXPECT_FALSE(beat.tracking_id);
    EXPECT_TRUE(beat.events.empty());
    // The first two characters are "54", so the cut falls inside the header, between the length
    // and its '|'. Nothing can be decoded yet.
    EXPECT_TRUE(read_atmosphere_frame(reader, sized_settings.substr(0, 2), kClock).events.empty());
    // The rest of the first message completes the held "54", and a whole second message follows in
    // the same frame, which makes two events.
    EXPECT_EQ(read_atmosphere_frame(reader, sized_settings.substr(2) + sized_settings, kClock).events.size(), 2u);
}

TEST_F(FrameTest, EnvelopeDiagnosticsOnlyWithTheSwitch) {
    const std::string big(500, 'x');
    // Three parts for three kinds of diagnostic: an object that breaks off, plain text that does
    // not begin like JSON, and a valid envelope whose account id stands outside the body.
    const std::string frame = "{\"type\":" + big + "|" + big + "|{\"type\":\"ACCOUNT_SWITCHED\",\"accountId\":7}";
    ::testing::internal::CaptureStderr();
    parse_atmosphere_frame(frame, kClock);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    diag::set_debug_override(true);
    ::testing::internal::CaptureStderr();
    parse_atmosphere_frame(frame, kClock);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[ws] Failed to parse envelope: "));
    // The raw text is cut at 300 characters: the 8 of {"type": and 292 of the 500 x's.
    EXPECT_THAT(err, HasSubstr(" | raw: {\"type\":" + std::string(292, 'x') + "\n"));
    // The length given is that of the whole part, 500, though only its first 200 characters are
    // printed.
    EXPECT_THAT(err, HasSubstr("[ws] Non-JSON frame part (500 chars): " + std::string(200, 'x') + "\n"));
    EXPECT_THAT(err, HasSubstr("[ws] Got message type=ACCOUNT_SWITCHED accountId=7\n"));
    // The name after "to" is empty because the switch takes its id from the body alone; the
    // envelope's 7 appears only in the line about the message type.
    EXPECT_THAT(err, HasSubstr("[ws] ACCOUNT_SWITCHED to \n"));
}

using DecodeTest = DebugOff;

TEST_F(DecodeTest, AccountsAndSwitches) {
    const Events accounts = decode(R"({"type":"ACCOUNTS","body":{"availableAccounts":[{"id":1001,"accountCode":"C1",
        "paperMoney":true},{"id":"ABC"},{"id":null,"tradeAssetTypes":["STOCK"]}]}})");
    const auto& ev = as<E::Accounts>(accounts);
    ASSERT_EQ(ev.accounts.size(), 3u);
    EXPECT_EQ(ev.accounts[0].id, "1001");
    EXPECT_EQ(ev.accounts[0].account_code, "C1");
    EXPECT_EQ(ev.accounts[0].paper_money, true);
    EXPECT_EQ(ev.accounts[1].id, "ABC");
    // A null id becomes empty text and the account stays in the list, so the three records still
    // give three accounts.
    EXPECT_EQ(ev.accounts[2].id, "");
    // This body has no currentAccount, and the decoder does not pick the first available account
    // in its place.
    EXPECT_FALSE(ev.current);

    EXPECT_EQ(as<E::AccountSwitched>(decode(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":12}})")).account_id, "")
        << "a numeric id in the body is not taken";
    auto metrics = decode(R"({"type":"ACCOUNT_METRICS","accountId":12,"body":{"allMetrics":{"equity":5}}})");
    EXPECT_EQ(as<E::Metrics>(metrics).account_id, "12") << "the envelope's numeric id becomes text";
    EXPECT_TRUE(decode(R"({"type":"ACCOUNT_METRICS","body":{}})").empty());
    // The body has to be an object here; an array gives no event rather than an empty account
    // list.
    EXPECT_TRUE(decode(R"({"type":"ACCOUNTS","body":[]})").empty());
}

TEST_F(DecodeTest, OrdersAreNormalised) {
    const Events m = decode(R"({"type":"ORDERS","accountId":"ACC","body":[
        {"orderId":1,"quantity":-5,"timeInForce":"GTC","createdTime":0,"lastFillTime":1700000000999,
         "modifiedTime":1,"instruments":{"MSFT":{},"AAPL":{}}},
        {"orderId":2,"account":"OWN","instrument":"X","side":"BUY","quantity":-1,"tif":"DAY","modifiedTime":1000,
         "commission":1.25},
        {"orderId":3}]})");
    const auto& o = as<E::Orders>(m);
    ASSERT_EQ(o.orders.size(), 3u);
    EXPECT_EQ(o.account_id, "ACC");
    // The record names no account, so it takes the envelope's.
    EXPECT_EQ(o.orders[0].account, "ACC");
    EXPECT_EQ(o.orders[0].instrument, "AAPL") << "first key in byte order";
    // With no side given, the sign of the quantity decides: -5 is a sale. Order 2 below has -1 but
    // states BUY, and the stated side wins.
    EXPECT_EQ(o.orders[0].side, "SELL");
    EXPECT_EQ(o.orders[0].tif, "GTC");
    // A time of 0 is a real time, the epoch, and must not be treated as absent.
    EXPECT_EQ(o.orders[0].issueTime, "1970-01-01T00:00:00Z");
    // The 999 ms at the end are dropped, not rounded up, so the text stays at second 20.
    EXPECT_EQ(o.orders[0].transactionTime, "2023-11-14T22:13:20Z") << "lastFillTime before modifiedTime";
    EXPECT_EQ(o.orders[1].account, "OWN") << "present fields are kept";
    EXPECT_EQ(o.orders[1].side, "BUY");
    EXPECT_EQ(o.orders[1].tif, "DAY");
    // Without a lastFillTime the modifiedTime is used: 1000 ms is one second after the epoch.
    EXPECT_EQ(o.orders[1].transactionTime, "1970-01-01T00:00:01Z");
    EXPECT_EQ(o.orders[1].commission, 1.25) << "a record that carries its commission";
    EXPECT_FALSE(o.orders[0].commission) << "none carried, none shown: not 0";
    EXPECT_FALSE(o.orders[2].side) << "no quantity, no side";
    EXPECT_FALSE(o.orders[2].tif);

    auto no_account = as<E::Orders>(decode(R"({"type":"ORDERS","body":[{"orderId":1}]})"));
    EXPECT_FALSE(no_account.orders[0].account);
    EXPECT_TRUE(decode(R"({"type":"ORDERS"})").empty()) << "no body";
    EXPECT_TRUE(decode(R"({"type":"ORDERS","body":{"orderId":1}})").empty());
    EXPECT_TRUE(decode(R"({"type":"POSITIONS","body":[{"quantity":"NaN"}]})").empty()) << "a body that cannot be read";
}

TEST_F(DecodeTest, QuotesTradesAndSummaries) {
    auto q = decode(R"({"type":"QUOTE","body":[{"bid":1},{"symbol":"A","bid":1.5},
        {"symbol":"B","bid":2,"ask":3,"markPrice":2.5,"date":99}]})");
    ASSERT_EQ(q.size(), 2u) << "no symbol, no quote";
    // The positional values are bid, ask, last, time, volume and symbol. The mark is not among
    // them and is set by name below.
    EXPECT_EQ(q[0].get_if<E::PriceUpdate>()->quote, (PriceQuote{1.5, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "A"}));
    // The mark is no trade: it never reads as the last price.
    PriceQuote marked{2.0, 3.0, std::nullopt, 99, std::nullopt, "B"};
    marked.mark = 2.5;
    EXPECT_EQ(q[1].get_if<E::PriceUpdate>()->quote, marked);
    // The record rules hold for the quote's own reader: a key twice or a value of the wrong type
    // drops the whole body; null leaves a field unset; unknown keys pass.
    for (const char* bad : {R"([{"symbol":"A","bid":1,"bid":2}])", R"([{"symbol":"A","bid":"1"}])",
                            R"([{"symbol":"A"},{"symbol":7}])", R"([{"symbol":"A","date":1.5}])", R"([3])", R"({})"}) {
        // The doubled braces are literal ones for fmt, and the single pair in the middle takes the
        // bad body. In the third body the first record is good, yet it is lost along with the bad
        // one.
        EXPECT_TRUE(decode(fmt::format(R"({{"type":"QUOTE","body":{}}})", bad)).empty()) << bad;
    }
    auto nulls = decode(R"({"type":"QUOTE","body":[{"symbol":null,"bid":1},{"symbol":"C","bid":null,"x":[1],"ask":2}]})");
    // A null symbol counts as no symbol, so the first record is skipped without harming the
    // second.
    ASSERT_EQ(nulls.size(), 1u);
    EXPECT_EQ(nulls[0].get_if<E::PriceUpdate>()->quote, (PriceQuote{std::nullopt, 2.0, std::nullopt, std::nullopt, std::nullopt, "C"}));

    auto t = as<E::PriceUpdate>(decode(R"({"type":"TRADE","body":[{"symbol":"A","last":9,"volume":100,"time":5,
        "quantity":1,"lastDirection":-1}]})"));
    // The 100 is the record's volume; its quantity of 1, the size of the single trade, goes
    // nowhere in the quote.
    EXPECT_EQ(t.quote, (PriceQuote{std::nullopt, std::nullopt, 9.0, 5, 100, "A"}));

    // Of a summary, only the previous close is taken.
    auto summary = as<E::PriceUpdate>(decode(R"({"type":"SUMMARY","body":[{"symbol":"A","dayHigh":10,"prevDayClose":9}]})"));
    PriceQuote close;
    close.symbol = "A";
    close.previous_close = 9.0;
    EXPECT_EQ(summary.quote, close);
    EXPECT_TRUE(decode(R"({"type":"SUMMARY","body":[{"symbol":"A","dayHigh":10}]})").empty()) << "no close, nothing";
    EXPECT_TRUE(decode(R"({"type":"SUMMARY","body":[{"dayHigh":"x"}]})").empty());
}

// A refusal carries the server's reason (the order's rejectReason, an update's message); the
// trader's own no to an offer is Declined.
TEST_F(DecodeTest, ShortLocateRefusalsSayWhyAndADeclineIsDeclined) {
    auto orders = decode(R"({"type":"SHORT_LOCATE_ORDER","body":[
        {"orderId":80,"state":"REJECTED","rejectReason":"No shares available to borrow"},
        {"orderId":81,"state":"LOCATE_OFFER_DECLINED"},{"orderId":82,"state":"DECLINED"},{"orderId":83,"state":"REJECTED"}]})");
    ASSERT_EQ(orders.size(), 4u);
    auto request = [&](std::size_t i) { return orders[i].get_if<E::ShortLocateUpdate>()->request; };
    // The server's REJECTED is a failure, unlike the two declined states below, which are the
    // trader's own answer to an offer.
    EXPECT_EQ(request(0).status, ShortLocateStatus::Failed);
    EXPECT_EQ(request(0).reason, "No shares available to borrow");
    EXPECT_EQ(request(1).status, ShortLocateStatus::Declined);
    EXPECT_EQ(request(2).status, ShortLocateStatus::Declined);
    EXPECT_EQ(request(3).reason, "") << "no reason given";

    auto failed = as<E::ShortLocateUpdate>(decode(
        R"({"type":"SHORT_LOCATE_STATUS","body":{"id":"L2","status":"FAILED","message":"Symbol not borrowable"}})"));
    EXPECT_EQ(failed.request.reason, "Symbol not borrowable");
    auto quoted = as<E::ShortLocateUpdate>(
        decode(R"({"type":"SHORT_LOCATE_STATUS","body":{"id":"L3","status":"QUOTED","message":"Offer ready"}})"));
    EXPECT_EQ(quoted.request.reason, "") << "only a refusal's message is a reason";
}

TEST_F(DecodeTest, ShortLocates) {
    auto dest = as<E::ShortLocateDestinations>(decode(R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{}})"));
    // An empty body still gives an event here, with no destinations in it; as() would fail the
    // test if none came.
    EXPECT_TRUE(dest.destinations.empty());

    auto locates = decode(R"({"type":"SHORT_LOCATE_ORDER","body":[
        {"orderId":77,"symbol":"GME","provider":"P1","createdTime":1700000000000,"state":"LOCATE_OFFER_RECEIVED",
         "requestedQuantity":100,"offerQuantity":50,"offerPrice":0.02,"totalPrice":1.0,"expiresIn":1700000060000},
        {"orderId":78,"state":"LOCATE_FILLED"},{"orderId":79,"state":"odd"}]})");
    ASSERT_EQ(locates.size(), 3u);
    auto request = [&](std::size_t i) { return locates[i].get_if<E::ShortLocateUpdate>()->request; };
    const ShortLocateRequest r = request(0);
    EXPECT_EQ(r.id, "77");
    // The record's provider fills the destination.
    EXPECT_EQ(r.destination, "P1");
    EXPECT_EQ(r.created_at, "2023-11-14T22:13:20Z");
    EXPECT_EQ(r.status, ShortLocateStatus::Quoted);
    ASSERT_TRUE(r.quote);
    // Despite its name, expiresIn is an absolute time in milliseconds and not a duration: it lies
    // 60,000 ms after createdTime, hence one minute later.
    EXPECT_EQ(r.quote->expires_at, "2023-11-14T22:14:20Z");
    // The offer's 50 shares count, not the 100 requested.
    EXPECT_EQ(r.quote->available_quantity, 50);
    EXPECT_EQ(request(1).created_at, kNow) << "no creation time: now";
    EXPECT_EQ(request(1).status, ShortLocateStatus::Accepted);
    // A filled locate with no offer fields has no quote, so callers must test for one before
    // reading a price.
    EXPECT_FALSE(request(1).quote);
    // A state the decoder does not know is read as Pending, and the record is kept.
    EXPECT_EQ(request(2).status, ShortLocateStatus::Pending);
    EXPECT_TRUE(decode(R"({"type":"SHORT_LOCATE_ORDER","body":[{"state":"EXPIRED"}]})").empty())
        << "orderId is required";

    auto by_request = as<E::ShortLocateUpdate>(decode(R"({"type":"SHORT_LOCATE_QUOTE","body":{"requestId":"R1",
        "quantity":100,"availableQuantity":100,"rate":0.01,"status":"OFFER","createdTime":-1}})"));
    EXPECT_EQ(by_request.request.id, "R1");
    EXPECT_EQ(by_request.request.quantity, 100);
    EXPECT_EQ(by_request.request.status, ShortLocateStatus::Quoted);
    // Only an absent time falls back to now. One that is present but cannot be written out, such
    // as -1 ms, gives empty text.
    EXPECT_EQ(by_request.request.created_at, "") << "a negative sub-second part cannot be represented";
    ASSERT_TRUE(by_request.request.quote);
    // No total was sent, so it is worked out from the quantity and the rate: 100 × 0.01 = 1.0.
    EXPECT_DOUBLE_EQ(by_request.request.quote->total_cost, 1.0);
    EXPECT_EQ(by_request.request.quote->rate_per_share, 0.01);

    auto full = as<E::ShortLocateUpdate>(decode(R"({"type":"SHORT_LOCATE_UPDATE","body":{"id":"L1","requestId":"R",
        "requestedQuantity":10,"ratePerShare":0.5,"rate":9,"totalCost":7,"expirationTime":1700000000500,
        "status":"REJECTED_BY_USER"}})"));
    EXPECT_EQ(full.request.id, "L1");
    EXPECT_EQ(full.request.created_at, kNow);
    EXPECT_EQ(full.request.status, ShortLocateStatus::Declined);
    // With no availableQuantity in the message, the requested 10 stands in for it.
    EXPECT_EQ(full.request.quote->available_quantity, 10);
    // ratePerShare goes before rate, so the 9 is ignored.
    EXPECT_EQ(full.request.quote->rate_per_share, 0.5);
    // A total that was sent is kept as it is; the product would have been 10 × 0.5 = 5.
    EXPECT_EQ(full.request.quote->total_cost, 7.0);
    EXPECT_EQ(full.request.quote->expires_at, "2023-11-14T22:13:20Z");

    // An id alone is enough for an update, but without a rate there is no quote.
    EXPECT_FALSE(as<E::ShortLocateUpdate>(decode(R"({"type":"SHORT_LOCATE_STATUS","body":{"id":"L"}})")).request.quote);
    EXPECT_TRUE(decode(R"({"type":"SHORT_LOCATE_REQUEST","body":{"symbol":"X"}})").empty())
        << "neither id nor requestId";
}

TEST_F(DecodeTest, RejectionsRoutesLadderAndTimeAndSales) {
    const char* rejected = R"({"type":"MESSAGE","body":[1,{"messageCategory":"TRADE_LOG"},
        {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":""}},
        {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"No BP",
         "symbol":"AAPL","orderCode":"OC","orderKey":5}}]})";
    // as() also proves that the first three entries give nothing: the bare number, the entry
    // without parameters and the rejection with an empty reason are passed over, and the fourth is
    // still read.
    const auto r = as<E::OrderRejection>(decode(rejected));
    EXPECT_EQ(r.code, "OC") << "a non-string orderKey falls back to orderCode";
    EXPECT_EQ(r.symbol, "AAPL");
    EXPECT_EQ(r.reason, "No BP");
    EXPECT_TRUE(decode(R"({"type":"MESSAGE","body":[{"messageCategory":"TRADE_LOG","parametersTO":
        {"orderStatus":"REJECTED","rejectReason":""}}]})").empty());

    auto routes = as<E::DefaultRoutes>(decode(R"({"type":"CMEG_DEFAULT_BROKERAGE_ROUTING","body":
        {"defaultRoutes":{"STOCK":{"NYSE":"R1"}}}})"));
    // The routes are nested maps: asset type first, then exchange.
    EXPECT_EQ(routes.routes.at("STOCK").at("NYSE"), "R1");
    EXPECT_TRUE(decode(R"({"type":"USER_SETTINGS","body":{}})").empty()) << "settings required";
    // A required field given as null is as missing: no empty settings, no order "0".
    EXPECT_TRUE(decode(R"({"type":"USER_SETTINGS","body":{"settings":null}})").empty());
    EXPECT_TRUE(decode(R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":null,"state":"LOCATE_FILLED"}]})").empty())
        << "a locate without its id is not locate 0";

    auto ladder = decode(R"({"type":"LADDER","body":[
        {"orderBookSymbol":{"symbol":"AAPL","modelFilter":"ORDER"},
         "bids":[{"price":1.5,"size":100,"marketMakerTOs":[{"exchangeCode":"NSDQ","size":60},{"exchangeCode":"ARCA","size":40}]}],
         "asks":[{"price":1.6,"size":5}]},
        {"orderBookSymbol":{"symbol":"MSFT","modelFilter":"MM"},"bids":[{"price":1,"size":1}]},
        {"orderBookSymbol":{"modelFilter":"ORDER"}}]})");
    const Events& depth = ladder;
    // The MSFT book is dropped for its MM filter and the last one for its missing symbol, neither
    // of which stops the AAPL book from being read.
    ASSERT_EQ(depth.size(), 1u) << "only ORDER books with a symbol";
    const auto& d = *depth[0].get_if<BrokerEvent::Depth>();
    EXPECT_EQ(d.symbol, "AAPL");
    ASSERT_EQ(d.bids.size(), 1u);
    // The participants keep the order in which they were sent, and their 60 and 40 make up the
    // level's size of 100.
    EXPECT_EQ(d.bids[0].participants, (std::vector<std::pair<std::string, std::int64_t>>{{"NSDQ", 60}, {"ARCA", 40}}));
    EXPECT_EQ(d.asks[0].size, 5);

    auto tas = decode(R"({"type":"TIME_AND_SALE","body":[
        {"symbol":"AAPL","list":[{"time":1,"price":1.5,"size":10,"exchangeCode":"Q","type":"T"},
                                 {"time":2,"price":1.6,"size":20},{"time":3,"price":1.7,"size":30}]},
        {"symbol":"MSFT","list":[]}]})");
    const Events& prints = tas;
    // Each print becomes an event of its own, in list order, and MSFT's empty list adds none: 3 +
    // 0.
    ASSERT_EQ(prints.size(), 3u);
    for (const auto& p : prints) EXPECT_EQ(p.get_if<BrokerEvent::TimeAndSale>()->symbol, "AAPL");
    EXPECT_EQ(prints[0].get_if<BrokerEvent::TimeAndSale>()->exchange, "Q");
    // A print without an exchange code is kept with empty text, whereas a missing price below
    // drops it.
    EXPECT_EQ(prints[1].get_if<BrokerEvent::TimeAndSale>()->exchange, "");
    EXPECT_TRUE(decode(R"({"type":"TIME_AND_SALE","body":[{"symbol":"A","list":[{"time":1,"size":1}]}]})").empty())
        << "price is required";
}

TEST_F(DecodeTest, UnhandledGivesNoEventsAndOneDebugLine) {
    diag::set_debug_override(true);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(decode(R"({"type":"SOMETHING_NEW","body":{"long":")" + std::string(300, 'y') + R"("}})").empty());
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The body is cut at 200 characters: 9 for {"long":" and 191 y's. The newline at the start of
    // the expected text means that another line comes before this one.
    EXPECT_THAT(err, HasSubstr("\n[ws] Unhandled message type=SOMETHING_NEW body={\"long\":\"" + std::string(191, 'y') + "\n"));
}

TEST_F(DecodeTest, CapturedFrameEndToEnd) {
    // As the simulator sends it: a length prefix before each envelope, the tracking id once.
    const std::string frame = fmt::format(
        "36|{}|"
        R"(203|{{"type":"ACCOUNTS","body":{{"currentAccount":{{"id":1001,"accountCode":"DEMO-1","paperMoney":true}},)"
        R"("availableAccounts":[{{"id":1001,"accountCode":"DEMO-1","paperMoney":true}},{{"id":1002,"paperMoney":false}}]}}}}|)"
        R"(120|{{"type":"POSITIONS","accountId":1001,"body":[{{"accountId":"1001","positionKey":{{"instrumentId":5,)"
        R"("positionCode":"AAPL"}},"quantity":100,"cost":18725.0,"symbol":"AAPL"}}]}}|)"
        R"(80|{{"type":"QUOTE","body":[{{"symbol":"AAPL","bid":187.1,"ask":187.2,"markPrice":187.15,"date":1765807200000}}]}}|)",
        kTrackingId);
    auto parsed = parse_atmosphere_frame(frame, kClock);
    EXPECT_EQ(parsed.tracking_id, kTrackingId);
    const Events& events = parsed.events;
    ASSERT_EQ(events.size(), 3u);
    const auto& accounts = *events[0].get_if<BrokerEvent::Accounts>();
    EXPECT_EQ(accounts.current->id, "1001");
    // The current account is also in the available list, and it is not added a second time.
    EXPECT_EQ(accounts.accounts.size(), 2u);
    const auto& positions = *events[1].get_if<BrokerEvent::Positions>();
    // The envelope's account id is a number here and reaches the event as text, so it compares
    // equal to the ids in the account list.
    EXPECT_EQ(positions.account_id, "1001");
    EXPECT_EQ(positions.positions.at(0).positionKey->instrumentId, "5");
    EXPECT_EQ(events[2].get_if<BrokerEvent::PriceUpdate>()->quote.ask, 187.2);
}

TEST_F(FrameTest, NeverThrowsOnHostileInput) {
    std::string binary;
    // 37 is odd and so shares no factor with 256: each run of 256 steps produces every byte value
    // once, the '|' separator, quotes and NUL included.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37) % 256);
    // Nested deeply enough that a parser recursing once per bracket could exhaust the stack, which
    // would end the process instead of throwing.
    const std::string deep_array = std::string(100'000, '[') + std::string(100'000, ']');
    const std::string deep_object = "{\"type\":\"ORDERS\",\"body\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
    std::string huge = R"({"type":"QUOTE","body":[)";
    for (int i = 0; i < 200'000; ++i) huge += R"({"symbol":"S","bid":1},)";
    // Overwrites the comma after the last record, so that the text is valid JSON and its events
    // can be counted at the end.
    huge.back() = ']';
    huge += '}';
    // The text with a NUL is built with an explicit length of 3, since a plain literal would end
    // at the NUL. The last two inputs are a repeated key inside a nested record and 2^64 - 1,
    // which is too large for a signed 64-bit field.
    const std::string inputs[] = {
        "", "|", "||||", "123|", "{", "{\"type\":", "{\"type\":\"ORDERS\",\"body\":[{\"orderId\":", binary,
        deep_array, deep_object, huge, std::string(1 << 20, '|'), "\xff\xfe{\"type\":\"X\"}", std::string("{\0}", 3),
        R"({"type":"ORDERS","body":[{"legs":[{"price":1,"price":2}]}]})",
        R"({"type":"ORDERS","body":[{"version":18446744073709551615}]})",
    };
    for (const auto& input : inputs) {
        // The label is cut to 40 characters because some of these inputs run to megabytes.
        EXPECT_NO_THROW(parse_atmosphere_frame(input, kClock)) << input.substr(0, 40);
    }
    // A large body is neither capped nor shortened: all 200,000 records come out, even though they
    // share one symbol.
    EXPECT_EQ(parse_atmosphere_frame(huge, kClock).events.size(), 200'000u) << "one event per quote";
}

}  // namespace
}  // namespace kesmarin::dxtrade
