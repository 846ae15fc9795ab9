#pragma once

// An order packed into one block of bytes, as a long day's book keeps it: an `Order` is 872 bytes
// of mostly empty optional fields, its long texts each a block of their own; packed, a broker's
// order is about 200 bytes in one block. One field reads straight from the bytes (`get`); the
// whole order comes back with `unpack`.
//
// The block: a word of presence bits (texts, then reals, then integers, then the flags), the
// present reals and integers (8 bytes each), the end of each present text (4 bytes each), the
// texts' bytes, and last the legs, each a packed leg after its size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "kesmarin/types.hpp"

namespace kesmarin {

namespace packed {

template <class T>
struct Layout;

template <>
struct Layout<OrderLeg> {
    static constexpr std::array texts = {&OrderLeg::instrument, &OrderLeg::positionEffect};
    static constexpr std::array reals = {&OrderLeg::price,          &OrderLeg::legRatio,
                                         &OrderLeg::quantity,       &OrderLeg::filledQuantity,
                                         &OrderLeg::remainingQuantity, &OrderLeg::averagePrice};
    static constexpr std::array<std::optional<std::int64_t> OrderLeg::*, 0> integers{};
};

template <>
struct Layout<Order> {
    static constexpr std::array texts = {
        &Order::account,    &Order::orderId,         &Order::orderCode,    &Order::clientOrderId,
        &Order::actionCode, &Order::type,            &Order::instrument,   &Order::status,
        &Order::side,       &Order::tif,             &Order::issueTime,    &Order::transactionTime,
        &Order::orderChainId, &Order::rejectReason,  &Order::timeInForce,  &Order::instruments};
    static constexpr std::array reals = {&Order::quantity,       &Order::limitPrice,       &Order::stopPrice,
                                         &Order::averagePrice,   &Order::filledQuantity,   &Order::remainingQuantity,
                                         &Order::commission};
    static constexpr std::array integers = {&Order::version, &Order::legCount, &Order::createdTime,
                                            &Order::modifiedTime, &Order::lastFillTime};
};

// How many fields of each kind a record has: where each part of its block starts.
struct Shape {
    std::size_t texts;
    std::size_t reals;
    std::size_t integers;
};

template <class T>
constexpr Shape shape_of() {
    return {Layout<T>::texts.size(), Layout<T>::reals.size(), Layout<T>::integers.size()};
}

template <class Fields, class Field>
constexpr std::size_t index_of(const Fields& fields, Field field) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] == field) return i;
    }
    throw "not a packed field";  // stops the build where a field is not in its layout
}

std::optional<std::string_view> read_text(std::string_view block, Shape shape, std::size_t index);
std::optional<double> read_real(std::string_view block, Shape shape, std::size_t index);
std::optional<std::int64_t> read_integer(std::string_view block, Shape shape, std::size_t index);

}  // namespace packed

class PackedOrder {
public:
    PackedOrder() = default;
    explicit PackedOrder(const Order& order);

    Order unpack() const;
    // Whether `order` packs to this row: a list sent again is checked without a row made for it.
    bool holds(const Order& order) const;

    // One field, read in place: `row.get<&Order::status>()`. A text comes as a view into the row.
    template <auto field>
    auto get() const {
        using Layout = packed::Layout<Order>;
        constexpr packed::Shape shape = packed::shape_of<Order>();
        using Field = decltype(field);
        if constexpr (std::is_same_v<Field, std::optional<std::string> Order::*>) {
            constexpr std::size_t index = packed::index_of(Layout::texts, field);
            return packed::read_text(bytes_, shape, index);
        } else if constexpr (std::is_same_v<Field, std::optional<double> Order::*>) {
            constexpr std::size_t index = packed::index_of(Layout::reals, field);
            return packed::read_real(bytes_, shape, index);
        } else {
            static_assert(std::is_same_v<Field, std::optional<std::int64_t> Order::*>, "a packed field reads alone");
            constexpr std::size_t index = packed::index_of(Layout::integers, field);
            return packed::read_integer(bytes_, shape, index);
        }
    }

    // The bytes it takes, its block's own.
    std::size_t size() const { return bytes_.size(); }

    friend bool operator==(const PackedOrder&, const PackedOrder&) = default;

private:
    std::string bytes_;
};

// A field of an order read the same way whether it is packed or not (a text as a view), for the
// rules that take both.
template <auto field>
auto read(const PackedOrder& order) {
    return order.get<field>();
}

template <auto field>
auto read(const Order& order) {
    if constexpr (std::is_same_v<decltype(field), std::optional<std::string> Order::*>) {
        return std::optional<std::string_view>(order.*field);
    } else {
        return order.*field;
    }
}

}  // namespace kesmarin
