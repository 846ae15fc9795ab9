/*
 * Pins down the text protocol spoken with TWS in both directions: field lists written out by hand
 * go through decode and are compared with the resulting structs, and the output of the encode
 * functions is compared field by field. A message is a flat list of strings that starts with its
 * message id, so one extra or missing field shifts everything after it. The server version decides
 * which fields are present, which is why many cases run at several versions. Helpers build the
 * long order messages piece by piece, and decoded unwraps the message type a test expects.
 */
#include <gtest/gtest.h>

#include "tws/codec.hpp"
#include "tws/versions.hpp"

namespace tws {
namespace {

// Decodes a message and returns it as T, failing the test when decoding fails or yields another
// type. It uses EXPECT because ASSERT can't be used in a function that returns a value; after a
// failure the caller gets a default T, so its own checks run on without touching a missing value.
template <class T>
T decoded(const Fields& f, int sv = kMaxServerVersion) {
    auto m = decode(f, sv);
    EXPECT_TRUE(m) << m.error();
    EXPECT_TRUE(m && std::holds_alternative<T>(*m)) << "decoded into another message";
    return m && std::holds_alternative<T>(*m) ? std::get<T>(*m) : T{};
}

// Takes the list by value and returns it longer, so a message can be put together in steps while a
// shared beginning stays unchanged.
Fields with(Fields f, std::initializer_list<std::string> more) {
    f.insert(f.end(), more);
    return f;
}

// An open order as TWS writes it, with the optional groups before the status filled in or not.
Fields open_order(int sv, bool groups) {
    // These pieces must stay in wire order, since a field is known only by its position. The
    // values the tests look for, such as 77, 12.5 and 250.5, differ from their neighbours, so
    // reading one place off shows up.
    Fields f = {"5", "77", "265598", "AAPL", "STK", "", "0", "", "", "SMART", "USD", "AAPL", "NMS",
                "SELL", "12.5", "LMT", "250.5", "", "GTC", "bracket 70", "DU1234567"};
    f = with(f, {"", "0", "kt-1a2b3c4d-7", "3", "5077", "1", "0", "0", "", "", "", "", ""});
    // Older versions have one more field here. Leaving it out or adding it at the wrong version
    // would shift the parent id, the OCA type and the status.
    if (sv < version::kFaProfileDesupport) f.push_back("");
    f = with(f, {"", "", "", "", "", "0", "", "-1", "0", "", "", "", "", ""});
    f = with(f, {"", "0", "0", "0", "", "2", "0", "0", "", "70", "0"});
    f = with(f, {"", "0"});
    // The first field says whether the group is there: filled in, it brings eight more fields
    // after the pair (10 in all); empty, the pair stands alone.
    if (groups) {
        f = with(f, {"REL", "1.5", "1", "firm", "acct", "intent", "O", "1", "2", "loc"});
    } else {
        f = with(f, {"", ""});
    }
    f = with(f, {"0", "0", "", "", "", "", ""});
    if (groups) {
        // Counts and flags announce what follows: a leg count of 1 brings eight leg fields, the
        // next 1 a single price, the next 1 a tag and its value. A reader that takes a count
        // without its entries loses its place for the rest of the message.
        f = with(f, {"1", "1", "1", "BUY", "SMART", "0", "0", "", "-1", "1", "1.5", "1", "tag", "value"});
        f = with(f, {"", "", "0.5", "1", "2", "3", "0", "4", "5", "0", "BETA", "1.2"});
        f = with(f, {"0", "", "", "0", "1", "9", "0.5", "10.25", "Twap", "1", "startTime", "09:30"});
    } else {
        // The same stretch with nothing in it: zero counts and empty strings, 13 fields where the
        // filled version has 38. Together with the group above, the status moves 8 + 25 = 33
        // places between the two forms.
        f = with(f, {"0", "0", "0", "", "", "", "", "0", "", "", "0", "0", ""});
    }
    // The fields after the status stand for the rest of a real message, which the decoder has to
    // accept without complaint.
    f = with(f, {"0", "0", "Submitted", "", "", "", "more", "fields", "follow"});
    return f;
}

TEST(TwsCodec, OpenOrderStatusIsFoundPastEveryOptionalGroup) {
    // Both ends of the version range are tried with and without the groups, four layouts that must
    // all give the same order. The trace names the one that failed.
    for (int sv : {kMinServerVersion, kMaxServerVersion}) {
        for (bool groups : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "version " << sv << (groups ? " with groups" : ""));
            const auto o = decoded<OpenOrder>(open_order(sv, groups), sv);
            EXPECT_EQ(o.order_id, 77);
            EXPECT_EQ(o.contract.symbol, "AAPL");
            EXPECT_EQ(o.contract.con_id, 265598);
            EXPECT_EQ(o.order.action, "SELL");
            EXPECT_EQ(o.order.total_quantity, 12.5);
            EXPECT_EQ(o.order.order_type, "LMT");
            EXPECT_EQ(o.order.limit_price, 250.5);
            // An empty price field means no price, which must stay different from a price of 0.
            EXPECT_EQ(o.order.aux_price, std::nullopt);
            EXPECT_EQ(o.order.tif, "GTC");
            EXPECT_EQ(o.order.account, "DU1234567");
            EXPECT_EQ(o.order.order_ref, "kt-1a2b3c4d-7") << "the client's reference, echoed";
            // What a change of the order must send again: it fills outside regular hours, and it
            // is a bracket's child.
            EXPECT_TRUE(o.order.outside_rth);
            EXPECT_EQ(o.order.parent_id, 70);
            EXPECT_EQ(o.order.oca_group, "bracket 70");
            EXPECT_EQ(o.order.oca_type, 2);
            EXPECT_EQ(o.state.status, "Submitted");
        }
    }
    Fields cut = open_order(kMaxServerVersion, false);
    // Forty fields end well before the status, which has at least 85 fields in front of it.
    cut.resize(40);
    EXPECT_FALSE(decode(cut, kMaxServerVersion)) << "a truncated open order is an error, not a status of \"\"";
}

// A completed order as TWS writes it: an open order's layout without the order id, client id and
// the open order's own attributes, then the completion's fields.
Fields completed_order(int sv, bool groups) {
    // There is no order id after the message id, so the contract starts one place earlier than in
    // open_order. The permanent id, 5900 here, directly follows the client's reference, as no
    // client id stands between them.
    Fields f = {"101", "265598", "AAPL", "STK", "", "0", "", "", "SMART", "USD", "AAPL", "NMS", "BUY", "10", "MKT",
                "", "", "DAY", "", "DU1234567", "", "0", "kt-1a2b3c4d-7", "5900", "1", "0", "0", "", "", "", ""};
    if (sv < version::kFaProfileDesupport) f.push_back("");
    f = with(f, {"", "", "", "", "", "0", "", "-1", "", "", "", "", "", "", "0", "0", "", "0", "0", "", "0"});
    // This group is shorter than in an open order: six fields when filled in, two when empty.
    f = groups ? with(f, {"REL", "1.5", "1", "1", "2", "loc"}) : with(f, {"", ""});
    f = with(f, {"0", "", "", ""});
    if (groups) {
        // Here the description comes before the leg count, and the groups again take 38 fields
        // against 13 when empty. With the 4 extra fields above, the status moves 29 places.
        f = with(f, {"desc", "1", "1", "1", "BUY", "SMART", "0", "0", "", "-1", "1", "1.5", "1", "tag", "value"});
        f = with(f, {"", "", "0.5", "1", "2", "3", "0", "4", "5", "0"});
        f = with(f, {"BETA", "1.2", "", "", "0", "1", "9", "0.5", "10.25", "Twap", "1", "startTime", "09:30"});
    } else {
        f = with(f, {"", "0", "0", "0", "", "", "", "", "", "", "0", "0", ""});
    }
    // The completion's own fields follow the first status and end with the completion time and a
    // closing status text.
    return with(f, {"0", "Filled", "0", "0", "0", "", "", "", "0", "0", "", "10", "0", "0", "", "0", "0", "0",
                    "20261216 10:00:05 US/Eastern", "Filled"});
}

TEST(TwsCodec, CompletedOrderIsReadToItsStatusAtEveryVersion) {
    // The last version listed is the first one without the extra empty field that completed_order
    // adds, so both sides of that change are covered.
    for (int sv : {version::kCompletedOrders, kMaxServerVersion, version::kFaProfileDesupport}) {
        for (bool groups : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "version " << sv << (groups ? " with groups" : ""));
            const auto o = decoded<CompletedOrder>(completed_order(sv, groups), sv);
            EXPECT_EQ(o.contract.symbol, "AAPL");
            EXPECT_EQ(o.order.action, "BUY");
            EXPECT_EQ(o.order.total_quantity, 10);
            EXPECT_EQ(o.order.account, "DU1234567");
            EXPECT_EQ(o.order.order_ref, "kt-1a2b3c4d-7");
            EXPECT_EQ(o.order.perm_id, 5900);
            EXPECT_TRUE(o.order.outside_rth);
            EXPECT_EQ(o.state.status, "Filled");
        }
    }
    (void)decoded<CompletedOrdersEnd>({"102"});
    // The end message above consists of its id alone. The request's false is written as 0.
    EXPECT_EQ(encode_req_completed_orders(false), (Fields{"99", "0"}));
    EXPECT_EQ(decoded<OpenOrder>(open_order(kMaxServerVersion, false)).order.perm_id, 5077) << "an open order's too";
}

// Runs one or more samples of each shorter message through decode. Some carry a version number
// after the message id and some don't, so the first real value sits at index 1 or 2 depending on
// the type: the order status has its order id at 1, the error its request id at 2.
TEST(TwsCodec, IncomingMessages) {
    const auto status = decoded<OrderStatus>({"3", "77", "Filled", "10", "0", "101.25", "5077", "0", "101.25", "3", "", "0"});
    EXPECT_EQ(status.order_id, 77);
    EXPECT_EQ(status.status, "Filled");
    EXPECT_EQ(status.filled, 10);
    EXPECT_EQ(status.remaining, 0);
    EXPECT_EQ(status.average_fill_price, 101.25);

    const auto error = decoded<ErrorMessage>({"4", "2", "1073741824", "200", "No security definition", ""});
    // 1073741824 is 2 to the power of 30, so large request ids must survive the conversion to a
    // number.
    EXPECT_EQ(error.id, 1 << 30);
    EXPECT_EQ(error.code, 200);
    EXPECT_EQ(error.text, "No security definition");
    // The backslashes are doubled in the source, so the message holds the escapes as plain text
    // and decode turns them into characters. One without four hex digits is left as it came.
    EXPECT_EQ(decoded<ErrorMessage>({"4", "2", "-1", "2104", "caf\\u00e9 \\u20ac \\uZZZZ", ""}).text, "café € \\uZZZZ");

    // The list ends with a comma, which must not produce a third, empty account.
    EXPECT_EQ(decoded<ManagedAccounts>({"15", "1", "DU1234567,U7654321,"}).accounts,
              (std::vector<std::string>{"DU1234567", "U7654321"}));
    EXPECT_EQ(decoded<NextValidId>({"9", "1", "1001"}).order_id, 1001);

    const auto p = decoded<PositionRow>(
        {"61", "3", "DU1", "76792991", "TSLA", "STK", "", "0", "", "", "SMART", "USD", "TSLA", "NMS", "-100", "12.5"});
    EXPECT_EQ(p.account, "DU1");
    EXPECT_EQ(p.contract.con_id, 76792991);
    EXPECT_EQ(p.contract.symbol, "TSLA");
    // A negative quantity is kept with its sign.
    EXPECT_EQ(p.position, -100);
    EXPECT_EQ(p.average_cost, 12.5);
    // An empty quantity becomes no value. Reading it as 0 would look like a closed position.
    EXPECT_EQ(decoded<PositionRow>({"61", "3", "DU1", "1", "X", "STK", "", "0", "", "", "", "USD", "X", "X", "", "0"}).position,
              std::nullopt);

    const auto row = decoded<AccountSummaryRow>({"63", "1", "7", "DU1", "NetLiquidation", "100.5", "USD"});
    EXPECT_EQ(row.request_id, 7);
    EXPECT_EQ(row.tag, "NetLiquidation");
    EXPECT_EQ(row.value, "100.5");
    EXPECT_EQ(decoded<AccountSummaryEnd>({"64", "1", "7"}).request_id, 7);

    // The same position data as above, but with a request id in front; it is held in a nested row,
    // so both messages share one set of fields.
    const auto multi = decoded<PositionMultiRow>(
        {"71", "1", "12", "DU1", "265598", "AAPL", "STK", "", "0", "", "", "SMART", "USD", "AAPL", "NMS", "-25", "190.5", ""});
    EXPECT_EQ(multi.request_id, 12);
    EXPECT_EQ(multi.row.account, "DU1");
    EXPECT_EQ(multi.row.contract.symbol, "AAPL");
    EXPECT_EQ(multi.row.position, -25);
    EXPECT_EQ(multi.row.average_cost, 190.5);
    EXPECT_EQ(decoded<PositionMultiEnd>({"72", "1", "12"}).request_id, 12);
    // The -1 is the request id and 1001 the order id. Shares and cumulative quantity are both 5,
    // and both prices are 190, as for an order filled in one go.
    const auto fill = decoded<ExecutionData>({"11", "-1", "1001", "265598", "AAPL", "STK", "", "0", "", "", "SMART", "USD",
                                              "AAPL", "NMS", "0001.01", "20261215 10:00:05 US/Eastern", "DU1", "NASDAQ",
                                              "BOT", "5", "190", "7001", "40", "0", "5", "190", "", "", "", "", "1"});
    EXPECT_EQ(fill.order_id, 1001);
    EXPECT_EQ(fill.contract.symbol, "AAPL");
    EXPECT_EQ(fill.exec_id, "0001.01");
    EXPECT_EQ(fill.time, "20261215 10:00:05 US/Eastern");
    EXPECT_EQ(fill.account, "DU1");
    EXPECT_EQ(fill.side, "BOT");
    EXPECT_EQ(fill.shares, 5);
    EXPECT_EQ(fill.price, 190);
    EXPECT_EQ(fill.perm_id, 7001);
    EXPECT_EQ(fill.client_id, 40);
    EXPECT_EQ(fill.cumulative_quantity, 5);
    EXPECT_EQ(fill.average_price, 190);
    EXPECT_EQ(decoded<ExecutionDataEnd>({"55", "1", "9"}).request_id, 9);
    // The sixth field is the largest finite double, which stands for an unset number. It must
    // become no value, or it would swamp any sum it is added to.
    const auto commission = decoded<CommissionReport>({"59", "1", "0001.01", "1.05", "USD", "1.7976931348623157E308", "", ""});
    EXPECT_EQ(commission.exec_id, "0001.01");
    EXPECT_EQ(commission.commission, 1.05);
    EXPECT_EQ(commission.realized_pnl, std::nullopt) << "unset for a fill that opened";
    // Of the filter's text fields the account alone is filled in; the empty ones must still be
    // written to keep the field count.
    EXPECT_EQ(encode_req_executions(9, "DU1"), (Fields{"7", "3", "9", "0", "DU1", "", "", "", "", ""}));

    const auto pnl = decoded<PnlUpdate>({"94", "9", "125.5", "1.7976931348623157E308", "0"});
    EXPECT_EQ(pnl.daily, 125.5);
    EXPECT_EQ(pnl.unrealized, std::nullopt) << "the API's unset double";
    // A plain 0 is a real amount and stays one, unlike the unset value before it.
    EXPECT_EQ(pnl.realized, 0.0);

    (void)decoded<OpenOrderEnd>({"53", "1"});
    EXPECT_EQ(decoded<CurrentTime>({"49", "1", "1797325200"}).time, 1797325200);
    // A message id the decoder has no type for is passed on with its number and is not an error,
    // so a stream can carry messages the program doesn't use.
    EXPECT_EQ(decoded<OtherMessage>({"21", "1", "x"}).message_id, 21);
    // Without a numeric id there is nothing to go by, so a word in its place and an empty message
    // are both errors.
    EXPECT_FALSE(decode({"x"}, kMaxServerVersion));
    EXPECT_FALSE(decode({}, kMaxServerVersion));
}

TEST(TwsCodec, SymbolSamplesAndContractDetailsByVersion) {
    // The third field counts the descriptions, and each holds its own count of derivative types: 2
    // for the first, followed by OPT and WAR, and 0 for the second, whose description comes
    // straight after. Both counts have to be followed to find where the second entry begins.
    const Fields samples = {"79", "5", "2", "265598", "AAPL", "STK", "NASDAQ", "USD", "2", "OPT", "WAR", "APPLE INC", "",
                            "1234", "AAPLX", "STK", "", "USD", "0", "", ""};
    const auto s = decoded<SymbolSamples>(samples);
    // The size is asserted because the lines below index into the list.
    ASSERT_EQ(s.descriptions.size(), 2u);
    EXPECT_EQ(s.descriptions[0].contract.description, "APPLE INC");
    EXPECT_EQ(s.descriptions[0].derivative_sec_types, (std::vector<std::string>{"OPT", "WAR"}));
    EXPECT_EQ(s.descriptions[1].contract.primary_exchange, "");
    EXPECT_EQ(s.descriptions[1].contract.con_id, 1234);
    // Before version 176 there is no description or issuer id.
    const auto old = decoded<SymbolSamples>({"79", "5", "1", "265598", "AAPL", "STK", "NASDAQ", "USD", "0"}, 175);
    ASSERT_EQ(old.descriptions.size(), 1u);
    EXPECT_EQ(old.descriptions[0].contract.description, "");
    // The count promises 99 entries and one field follows. It must be refused, neither trusted for
    // reading nor answered with a shorter list.
    EXPECT_FALSE(decode({"79", "5", "99", "1"}, kMaxServerVersion)) << "a count beyond the message";

    auto details = [](int sv) {
        Fields f = {"10"};
        // Older versions write two fields that later ones drop: a message version after the id,
        // and one more number after the minimum tick. Either one misread would shift the
        // multiplier and the names behind it.
        if (sv < version::kSizeRules) f.push_back("8");
        f = with(f, {"6", "AAPL", "STK", "", "0", "", "SMART", "USD", "AAPL", "NMS", "NMS", "265598", "0.01"});
        if (sv < version::kSizeRules) f.push_back("1");
        f = with(f, {"100", "LMT,MKT", "SMART,NASDAQ", "1", "0", "APPLE INC", "NASDAQ", "", "Tech", "Computers", "PCs",
                     "US/Eastern", "20261215:0930-20261215:1600", "liquid", "", "", "0", "1", "", "", "26", "", "COMMON"});
        return f;
    };
    // kSizeRules is the first version with the shorter layout, so the change is tested right at
    // its edge as well as at the ends of the range.
    for (int sv : {kMinServerVersion, version::kSizeRules, kMaxServerVersion}) {
        SCOPED_TRACE(sv);
        const auto d = decoded<ContractData>(details(sv), sv);
        EXPECT_EQ(d.request_id, 6);
        EXPECT_EQ(d.details.contract.con_id, 265598);
        EXPECT_EQ(d.details.contract.currency, "USD");
        EXPECT_EQ(d.details.min_tick, 0.01);
        EXPECT_EQ(d.details.contract.multiplier, "100");
        EXPECT_EQ(d.details.long_name, "APPLE INC");
        // NMS appears twice earlier in the message as other names; the primary exchange is the
        // NASDAQ that follows the long name.
        EXPECT_EQ(d.details.contract.primary_exchange, "NASDAQ");
        EXPECT_EQ(d.details.trading_hours, "20261215:0930-20261215:1600");
        EXPECT_EQ(d.details.liquid_hours, "liquid");
        EXPECT_EQ(d.details.time_zone_id, "US/Eastern");
    }
}

// Compares whole field lists, so an added, missing or reordered field fails even when it is empty.
// Empty strings are part of the layout: they hold the place of values that weren't given.
TEST(TwsCodec, OutgoingRequests) {
    EXPECT_EQ(encode_req_managed_accounts(), (Fields{"17", "1"}));
    EXPECT_EQ(encode_req_positions_multi(12, "DU1", ""), (Fields{"74", "1", "12", "DU1", ""}));
    EXPECT_EQ(encode_cancel_positions_multi(12), (Fields{"75", "1", "12"}));
    EXPECT_EQ(encode_req_all_open_orders(), (Fields{"16", "1"}));
    EXPECT_EQ(encode_req_account_summary(7, "All", "NetLiquidation,BuyingPower"),
              (Fields{"62", "1", "7", "All", "NetLiquidation,BuyingPower"}));
    EXPECT_EQ(encode_cancel_account_summary(7), (Fields{"63", "1", "7"}));
    EXPECT_EQ(encode_req_pnl(9, "DU1", ""), (Fields{"92", "9", "DU1", ""}));
    EXPECT_EQ(encode_req_matching_symbols(5, "AAP"), (Fields{"81", "5", "AAP"}));
    EXPECT_EQ(encode_cancel_order(168, 42), (Fields{"4", "1", "42"}));
    // The new field is empty but has to be there, because the server reads by position for the
    // version that was agreed on.
    EXPECT_EQ(encode_cancel_order(169, 42), (Fields{"4", "1", "42", ""})) << "the manual cancel time from 169";
    EXPECT_EQ(encode_req_contract_details(175, 3, stock("AAPL")),
              (Fields{"9", "8", "3", "0", "AAPL", "STK", "", "", "", "", "SMART", "", "USD", "", "", "0", "", ""}));
    // One more than the 18 fields listed for version 175.
    EXPECT_EQ(encode_req_contract_details(176, 3, stock("AAPL")).size(), 19u) << "the issuer id from 176";
    EXPECT_EQ(encode_req_mkt_data(5, stock("AAPL")),
              (Fields{"1", "11", "5", "0", "AAPL", "STK", "", "", "", "", "SMART", "", "USD", "", "", "0", "236", "0", "0", ""}))
        << "the shortable generic tick asked for";
    EXPECT_EQ(encode_cancel_mkt_data(5), (Fields{"2", "2", "5"}));
    EXPECT_EQ(encode_req_market_data_type(3), (Fields{"59", "1", "3"}));
}

// Quotes at both ends of the version range: live and delayed types, and TWS's -1 for "no value".
TEST(TwsCodec, MarketDataTicks) {
    for (int sv : {kMinServerVersion, kMaxServerVersion}) {
        // After the message id and version come the request id, the tick type, the price and the
        // size.
        const auto bid = decoded<TickPrice>({"1", "6", "5", "1", "187.25", "300", "1"}, sv);
        EXPECT_EQ(bid.request_id, 5);
        EXPECT_EQ(bid.tick_type, 1);
        EXPECT_EQ(bid.price, 187.25);
        EXPECT_EQ(bid.size, 300.0);
        const auto delayed = decoded<TickPrice>({"1", "6", "5", "67", "187.3", "0.5", "0"}, sv);
        EXPECT_EQ(delayed.tick_type, 67);
        EXPECT_EQ(delayed.size, 0.5) << "a fractional size";
        const auto none = decoded<TickPrice>({"1", "6", "5", "4", "-1", "0", "0"}, sv);
        // The row stays a valid message with its price missing, so a caller must check for a value
        // before using it.
        EXPECT_EQ(none.price, std::nullopt) << "-1: no value now";
        const auto size = decoded<TickSize>({"2", "6", "5", "69", "-1"}, sv);
        EXPECT_EQ(size.tick_type, 69);
        // The same rule holds for a size of -1.
        EXPECT_EQ(size.size, std::nullopt);
        const auto type = decoded<MarketDataType>({"58", "1", "5", "3"}, sv);
        EXPECT_EQ(type.request_id, 5);
        EXPECT_EQ(type.type, 3);
        // An unreadable price loses only that value, while a missing field, as in the next check,
        // makes the whole message an error.
        EXPECT_EQ(decoded<TickPrice>({"1", "6", "5", "1", "x", "1", "0"}, sv).price, std::nullopt)
            << "a price that is not a number is none";
        EXPECT_FALSE(decode({"2", "6", "5"}, sv)) << "cut short";
        const auto shortable = decoded<TickGeneric>({"45", "6", "5", "46", "2.0"}, sv);
        EXPECT_EQ(shortable.request_id, 5);
        EXPECT_EQ(shortable.tick_type, 46);
        EXPECT_EQ(shortable.value, 2.0);
        EXPECT_FALSE(decode({"45", "6", "5", "46"}, sv)) << "a generic tick cut short";
    }
}

// Books and trades: the depth request's layout by version (primary exchange from 149, SMART depth
// from 146), the level 1 and level 2 changes, and the trades of a tick-by-tick request.
TEST(TwsCodec, MarketDepthAndTrades) {
    const Fields head = {"10", "5", "7", "0", "AAPL", "STK", "", "", "", "", "SMART"};
    const Fields tail = {"USD", "", "", "10"};
    // Builds the expected request as head, middle, tail, end. The two version changes fall in
    // different places, the primary exchange in the middle and the SMART flag at the end, so each
    // case names just what is inserted there.
    auto depth = [&](std::initializer_list<std::string> middle, std::initializer_list<std::string> end) {
        Fields f = head;
        f.insert(f.end(), middle);
        f.insert(f.end(), tail.begin(), tail.end());
        f.insert(f.end(), end);
        return f;
    };
    // The caller asks for SMART depth here, and at 145 the flag is left out without an error.
    EXPECT_EQ(encode_req_mkt_depth(145, 7, stock("AAPL"), 10, true), depth({}, {""})) << "no SMART depth before 146";
    // Version 146 has the flag but not yet the primary exchange, so the middle is still empty.
    EXPECT_EQ(encode_req_mkt_depth(146, 7, stock("AAPL"), 10, true), depth({}, {"1", ""}));
    EXPECT_EQ(encode_req_mkt_depth(149, 7, stock("AAPL"), 10, false), depth({""}, {"0", ""}))
        << "the primary exchange from 149";
    // The cancel follows the same rule: the flag is missing at 145 and written as 1 at 176.
    EXPECT_EQ(encode_cancel_mkt_depth(145, 7, true), (Fields{"11", "1", "7"}));
    EXPECT_EQ(encode_cancel_mkt_depth(176, 7, true), (Fields{"11", "1", "7", "1"}));
    EXPECT_EQ(encode_req_tick_by_tick_all_last(8, stock("AAPL")),
              (Fields{"97", "8", "0", "AAPL", "STK", "", "", "", "", "SMART", "", "USD", "", "", "AllLast", "0", "0"}));
    EXPECT_EQ(encode_cancel_tick_by_tick(8), (Fields{"98", "8"}));

    for (int sv : {kMinServerVersion, kMaxServerVersion}) {
        // A level 1 change has no market maker, so the operation comes right after the row's
        // position and the name decodes as an empty string.
        const auto l1 = decoded<MarketDepth>({"12", "1", "7", "2", "1", "1", "187.05", "300"}, sv);
        EXPECT_EQ(l1.request_id, 7);
        EXPECT_EQ(l1.position, 2);
        EXPECT_EQ(l1.operation, 1);
        EXPECT_EQ(l1.side, 1);
        EXPECT_EQ(l1.price, 187.05);
        EXPECT_EQ(l1.size, 300.0);
        EXPECT_EQ(l1.market_maker, "");
        // A level 2 change puts the market maker between position and operation, which moves the
        // later fields by one.
        Fields l2 = {"13", "1", "7", "0", "NSDQ", "0", "0", "187.2", "100"};
        // The SMART flag is sent from 146 on. Below that the decoder must fill in false and not
        // expect a tenth field.
        if (sv >= 146) l2.push_back("1");
        const auto book = decoded<MarketDepth>(l2, sv);
        EXPECT_EQ(book.market_maker, "NSDQ");
        EXPECT_EQ(book.side, 0);
        EXPECT_EQ(book.smart, sv >= 146);
        // Operation and position are checked while decoding, so code that applies a change to a
        // book gets neither an unknown operation nor a negative row.
        EXPECT_FALSE(decode({"12", "1", "7", "0", "3", "1", "1", "1"}, sv)) << "no operation 3";
        EXPECT_FALSE(decode({"12", "1", "7", "-1", "0", "1", "1", "1"}, sv)) << "no row -1";

        // The third field tells which kind of tick follows: 2 is a trade here, while the 4 further
        // down has another layout and comes out as an OtherMessage.
        const auto trade = decoded<TickByTickLast>({"99", "8", "2", "1765807200", "187.1", "7500", "0", "ARCA", ""}, sv);
        EXPECT_EQ(trade.request_id, 8);
        EXPECT_EQ(trade.time, 1765807200);
        EXPECT_EQ(trade.price, 187.1);
        EXPECT_EQ(trade.size, 7500.0);
        EXPECT_EQ(trade.exchange, "ARCA");
        EXPECT_EQ(decoded<OtherMessage>({"99", "8", "4", "1765807200", "187.1"}, sv).message_id, 99) << "a midpoint";
        EXPECT_FALSE(decode({"99", "8", "2", "1765807200", "187.1"}, sv)) << "cut short";
    }
}

// Today's one-minute bars, kept up to date: the request, the answer with its implied end, and the
// updating bar whose fields come in another order, alike at both ends of the version range.
TEST(TwsCodec, HistoricalBars) {
    // The field after the duration is the regular-hours flag, index 18 counted from 0, and the 1
    // before the closing empty field asks for updates.
    EXPECT_EQ(encode_req_historical_bars(9, stock("AAPL"), false),
              (Fields{"20", "9", "0", "AAPL", "STK", "", "", "", "", "SMART", "", "USD", "", "", "0", "", "1 min", "1 D",
                      "0", "TRADES", "2", "1", ""}));
    EXPECT_EQ(encode_req_historical_bars(9, stock("AAPL"), true)[18], "1") << "regular hours only";
    EXPECT_EQ(encode_cancel_historical_data(9), (Fields{"25", "1", "9"}));

    for (int sv : {kMinServerVersion, kMaxServerVersion}) {
        // Two times and a bar count come first, then eight fields for each bar: time, open, high,
        // low, close, volume, weighted price, count. The first bar starts at 1714570200 and the
        // second 60 seconds later.
        const auto day = decoded<HistoricalData>({"17", "9", "20240501  09:30:00", "20240501  09:32:00", "2",
                                                  "1714570200", "187.1", "187.5", "187.0", "187.4", "1200", "187.31", "14",
                                                  "1714570260", "187.4", "187.45", "187.2", "187.25", "800.5", "187.3", "9"},
                                                 sv);
        EXPECT_EQ(day.request_id, 9);
        EXPECT_EQ(day.end, "20240501  09:32:00");
        ASSERT_EQ(day.bars.size(), 2u);
        EXPECT_EQ(day.bars[0].time, "1714570200");
        EXPECT_EQ(day.bars[0].high, 187.5);
        EXPECT_EQ(day.bars[0].low, 187.0);
        EXPECT_EQ(day.bars[0].close, 187.4);
        EXPECT_EQ(day.bars[0].wap, 187.31);
        EXPECT_EQ(day.bars[1].volume, 800.5) << "a fractional volume";
        EXPECT_EQ(day.bars[1].count, 9);
        // A count of 0 is a valid answer with no bars, as opposed to the next case, where 3 are
        // announced and one is present.
        EXPECT_TRUE(decoded<HistoricalData>({"17", "9", "", "", "0"}, sv).bars.empty());
        EXPECT_FALSE(decode({"17", "9", "", "", "3", "1714570200", "1", "1", "1", "1", "1", "1", "1"}, sv))
            << "fewer bars than counted";

        const auto update =
            decoded<HistoricalDataUpdate>({"90", "9", "15", "1714570320", "187.25", "187.3", "187.4", "187.2", "187.28", "950"}, sv);
        EXPECT_EQ(update.request_id, 9);
        // An update sends its count first and its close before high and low, where the full answer
        // has open, high, low, close. Every value in the sample is different, so two swapped
        // fields can't go unnoticed.
        EXPECT_EQ(update.bar.count, 15);
        EXPECT_EQ(update.bar.time, "1714570320");
        EXPECT_EQ(update.bar.open, 187.25);
        EXPECT_EQ(update.bar.close, 187.3);
        EXPECT_EQ(update.bar.high, 187.4);
        EXPECT_EQ(update.bar.low, 187.2);
        EXPECT_EQ(update.bar.wap, 187.28);
        EXPECT_EQ(update.bar.volume, 950.0);
    }
}

// Checks the start of the message field by field and the rest by its length, plus single fields by
// index. The same order object is reused and changed step by step, so the later checks depend on
// the edits made above them.
TEST(TwsCodec, PlaceOrderLayoutByVersion) {
    Order o;
    o.action = "BUY";
    o.total_quantity = 2.5;
    o.order_type = "LMT";
    o.limit_price = 101.25;
    o.tif = "DAY";
    o.account = "DU1234567";
    o.order_ref = "kt-1";
    const Fields f = encode_place_order(kMaxServerVersion, 1001, stock("MSFT"), o);
    const Fields head = {"3", "1001", "0", "MSFT", "STK", "", "", "", "", "SMART", "", "USD", "", "", "", "",
                         "BUY", "2.5", "LMT", "101.25", "", "DAY", "", "DU1234567", "", "0", "kt-1", "1", "0"};
    // Guards the next line, which takes as many fields from the front as the expected start holds.
    ASSERT_GT(f.size(), head.size());
    EXPECT_EQ(Fields(f.begin(), f.begin() + static_cast<long>(head.size())), head);
    // Fields added by later versions: D-Peg (148), price management (151), duration (158), post to
    // ATS (160), auto-cancel parent (162), advanced error override (166), manual order time (169).
    const std::pair<int, std::size_t> sizes[] = {{145, 108}, {148, 109}, {151, 110}, {158, 111},
                                                 {160, 112}, {162, 113}, {166, 114}, {169, 115}, {176, 115}};
    // Each of the seven changes adds one field, from 108 at version 145 to 115 at 169, and 176
    // adds none. Listing the exact versions catches a field that is added too early.
    for (auto [sv, size] : sizes) EXPECT_EQ(encode_place_order(sv, 1, stock("X"), o).size(), size) << sv;
    o.order_type = "MKT";
    o.limit_price.reset();
    o.total_quantity = 100;
    const Fields market = encode_place_order(kMaxServerVersion, 1002, stock("MSFT"), o);
    // Index 17 is the quantity, 19 the limit price. A whole quantity is written without a decimal
    // part, while the 2.5 above keeps its fraction.
    EXPECT_EQ(market[17], "100");
    EXPECT_EQ(market[19], "") << "no limit price";
    // Index 33 is the outside-regular-hours flag; the order never set it, so it must default to
    // off.
    EXPECT_EQ(market[33], "0");
    o.outside_rth = true;
    EXPECT_EQ(encode_place_order(kMaxServerVersion, 1003, stock("MSFT"), o)[33], "1") << "outside regular hours";
}

}  // namespace
}  // namespace tws
