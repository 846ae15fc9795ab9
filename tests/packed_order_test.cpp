/*
 * Packs orders into rows and checks that unpacking gives an equal order, that the row recognises
 * the order it holds, and that single fields can be read without unpacking. The helpers walk a
 * compile-time list of member pointers, one list each for texts, reals and integers, so a field
 * added to a list is checked too. The samples cover absent against empty, negative zero, extreme
 * numbers and a long text.
 */
#include <cmath>
#include <limits>
#include <utility>

#include <gtest/gtest.h>

#include "kesmarin/packed_order.hpp"

namespace kesmarin {
namespace {

// Every field a packed row reads in place agrees with the order it was packed from.
template <auto& fields, std::size_t... i>
void expect_fields_read_in_place(const PackedOrder& row, const Order& order, std::index_sequence<i...>) {
    (
        [&] {
            // Has to be constexpr because get and read take the member pointer as a template
            // argument; the fold runs this lambda once for each index.
            constexpr auto field = fields[i];
            EXPECT_EQ(row.get<field>(), read<field>(order)) << "field " << i;
        }(),
        ...);
}

template <auto& fields>
void expect_read_in_place(const PackedOrder& row, const Order& order) {
    // The list's size becomes the indices: three fields give 0, 1 and 2.
    expect_fields_read_in_place<fields>(row, order, std::make_index_sequence<fields.size()>{});
}

// Leaves outsideRegularHours absent; final_true in the test below sets it.
Order every_field() {
    Order o;
    o.account = "ACC-0001";
    o.orderId = "123456789012345678901";
    o.orderCode = "";  // there, and empty: not the same as absent
    o.version = -3;
    o.clientOrderId = "kt-20261218-0001-0002-0003";
    o.actionCode = "NEW";
    o.legCount = 2;
    o.type = "STOP_LIMIT";
    o.instrument = "EUR/USD";
    o.status = "WORKING";
    o.finalStatus = false;
    o.side = "SELL";
    o.tif = "GTC";
    // Different members are set in the two legs, so absent values inside a leg are covered as
    // well.
    o.legs = std::vector<OrderLeg>(2);
    (*o.legs)[0].instrument = "EUR/USD";
    (*o.legs)[0].positionEffect = "CLOSING";
    (*o.legs)[0].price = 1.0842;
    (*o.legs)[0].quantity = 1000;
    (*o.legs)[1].remainingQuantity = 0.0;
    o.issueTime = "2026-12-18T09:30:00.123Z";
    o.transactionTime = "2026-12-18T09:31:00.456Z";
    o.orderChainId = "chain-7";
    o.quantity = 1000;
    o.limitPrice = 1.0840;
    o.stopPrice = -0.0;
    o.averagePrice = std::numeric_limits<double>::max();
    o.filledQuantity = 0.0;
    o.remainingQuantity = 1000;
    o.rejectReason = std::string(300, 'x');  // longer than any offset a short form would take
    o.timeInForce = "GTC";
    o.instruments = "EUR/USD";
    o.createdTime = 1766050200123;
    o.modifiedTime = std::numeric_limits<std::int64_t>::min();
    o.lastFillTime = 0;
    o.commission = 1.25;
    return o;
}

TEST(PackedOrder, EveryFieldComesBackAndReadsInPlace) {
    Order tws;  // as a TWS order maps: most fields absent
    tws.account = "DU123456";
    tws.orderId = tws.orderChainId = "1001";
    tws.instrument = "AAPL";
    tws.side = "BUY";
    tws.status = "FILLED";
    tws.quantity = tws.filledQuantity = 100;
    tws.averagePrice = 191.25;
    tws.transactionTime = "2026-12-18T14:30:01Z";
    Order final_true;
    final_true.finalStatus = true;
    final_true.outsideRegularHours = true;
    Order empty_legs;
    // A list that is there but empty must not come back as an absent one.
    empty_legs.legs.emplace();

    for (const Order& order : {Order{}, every_field(), tws, final_true, empty_legs}) {
        const PackedOrder row(order);
        EXPECT_EQ(row.unpack(), order);
        EXPECT_TRUE(row.holds(order));
        expect_read_in_place<packed::Layout<Order>::texts>(row, order);
        expect_read_in_place<packed::Layout<Order>::reals>(row, order);
        expect_read_in_place<packed::Layout<Order>::integers>(row, order);
        EXPECT_EQ(PackedOrder(row.unpack()), row) << "packing is the same each time: rows compare by their bytes";
    }
    // Equality cannot show this, since -0.0 == 0.0; only the sign bit tells them apart.
    EXPECT_TRUE(std::signbit(*PackedOrder(every_field()).get<&Order::stopPrice>())) << "-0 stays -0";
    EXPECT_NE(PackedOrder(every_field()), PackedOrder(tws));
    EXPECT_FALSE(PackedOrder(tws).holds(every_field()));
    EXPECT_LT(PackedOrder(tws).size(), 200u) << "the point of packing: a broker's order in a small block";
}

}  // namespace
}  // namespace kesmarin
