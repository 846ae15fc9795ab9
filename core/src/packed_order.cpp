/*
 * Packs an order into one block of bytes and reads single fields from it without unpacking the
 * rest. A block starts with a word of presence bits: texts from bit 0, then reals, integers and
 * extras. After it come 8 bytes for each number present, a 4-byte end for each text present, the
 * texts' bytes and, for an order, its legs. Places are not stored but counted from the bits, so
 * writer and readers must keep to the same order of fields. Equal orders give equal bytes, which
 * holds relies on.
 */
#include "kesmarin/packed_order.hpp"

#include <bit>
#include <cstring>
#include <utility>

namespace kesmarin {

namespace packed {

namespace {

using Bits = std::uint32_t;

constexpr Bits bit(std::size_t at) { return Bits{1} << at; }
// The mask of the bits under `at`: below(3) is binary 111. Counting the present bits under a
// field's own gives its rank among the fields stored.
constexpr Bits below(std::size_t at) { return bit(at) - 1; }

template <class T>
T load(std::string_view block, std::size_t at) {
    T value;
    // Copied rather than read through a pointer, since values lie in the block without alignment:
    // the first number starts at byte 4.
    std::memcpy(&value, block.data() + at, sizeof value);
    return value;
}

template <class T>
void store(std::string& out, T value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

std::size_t count(Bits bits) { return static_cast<std::size_t>(std::popcount(bits)); }

// Where the parts of a block start, from its presence bits.
struct Parts {
    Bits present;
    std::size_t numbers;  // the present reals, then the present integers
    std::size_t ends;     // the end of each present text
    std::size_t texts;    // the texts' bytes
    std::size_t after;    // what follows the texts (the legs)

    // With two texts and one real present, the numbers start at 4, the ends at 12 and the texts at
    // 20.
    Parts(std::string_view block, Shape s) : present(load<Bits>(block, 0)) {
        const Bits text_bits = present & below(s.texts);
        const Bits number_bits = present & (below(s.texts + s.reals + s.integers) & ~below(s.texts));
        numbers = sizeof(Bits);
        ends = numbers + 8 * count(number_bits);
        texts = ends + 4 * count(text_bits);
        // The last end, right before the texts, is also their total length. Without any text there
        // is no end to read.
        after = texts + (text_bits == 0 ? 0 : load<std::uint32_t>(block, texts - 4));
    }
};

// The extra bits after a record's fields: Order's finalStatus (there, and its value), legs and
// outside regular hours.
constexpr std::size_t extra_bit(Shape s, std::size_t k) { return s.texts + s.reals + s.integers + k; }

template <class T>
void pack_fields(const T& record, Bits extra, std::string& out) {
    using L = Layout<T>;
    constexpr Shape s = shape_of<T>();
    Bits present = extra;
    // The bit says that a value is there, not what it is, so an empty text stays distinct from a
    // missing one.
    for (std::size_t i = 0; i < s.texts; ++i) present |= (record.*L::texts[i]).has_value() ? bit(i) : 0;
    for (std::size_t i = 0; i < s.reals; ++i) present |= (record.*L::reals[i]).has_value() ? bit(s.texts + i) : 0;
    for (std::size_t i = 0; i < s.integers; ++i) {
        present |= (record.*L::integers[i]).has_value() ? bit(s.texts + s.reals + i) : 0;
    }
    store(out, present);
    for (const auto field : L::reals) {
        if (const auto& v = record.*field) store(out, *v);
    }
    for (const auto field : L::integers) {
        if (const auto& v = record.*field) store(out, *v);
    }
    std::uint32_t end = 0;
    for (const auto field : L::texts) {
        // Ends add up over the texts present: "AB", "" and "XYZ" give 2, 2 and 5. Each text begins
        // where the one before it ended, so no beginnings are stored.
        if (const auto& v = record.*field) store(out, end += static_cast<std::uint32_t>(v->size()));
    }
    for (const auto field : L::texts) {
        if (const auto& v = record.*field) out += *v;
    }
}

// Reads the fields of the record at the start of `block`; returns its parts for what follows.
template <class T>
Parts unpack_fields(std::string_view block, T& record) {
    using L = Layout<T>;
    constexpr Shape s = shape_of<T>();
    const Parts parts(block, s);
    std::size_t number = parts.numbers;
    for (std::size_t i = 0; i < s.reals; ++i) {
        // `number` steps on only for a value present, as absent ones take no room. Fields that are
        // absent are not touched, so the record should come in fresh.
        if (parts.present & bit(s.texts + i)) record.*L::reals[i] = load<double>(block, std::exchange(number, number + 8));
    }
    for (std::size_t i = 0; i < s.integers; ++i) {
        if (parts.present & bit(s.texts + s.reals + i)) {
            record.*L::integers[i] = load<std::int64_t>(block, std::exchange(number, number + 8));
        }
    }
    std::size_t end_at = parts.ends;
    std::uint32_t begin = 0;
    for (std::size_t i = 0; i < s.texts; ++i) {
        if (!(parts.present & bit(i))) continue;
        const auto end = load<std::uint32_t>(block, std::exchange(end_at, end_at + 4));
        record.*L::texts[i] = std::string(block.substr(parts.texts + begin, end - begin));
        begin = end;
    }
    return parts;
}

}  // namespace

// Finds one text from the bits alone. With texts 0 and 2 present, text 2 has rank 1: it begins at
// the first stored end and stops at the second. The view points into the block and lives no longer
// than it. An empty block has no fields at all.
std::optional<std::string_view> read_text(std::string_view block, Shape shape, std::size_t index) {
    if (block.empty()) return std::nullopt;
    const Parts parts(block, shape);
    if (!(parts.present & bit(index))) return std::nullopt;
    const std::size_t k = count(parts.present & below(index));
    const std::uint32_t begin = k == 0 ? 0 : load<std::uint32_t>(block, parts.ends + 4 * (k - 1));
    const std::uint32_t end = load<std::uint32_t>(block, parts.ends + 4 * k);
    return block.substr(parts.texts + begin, end - begin);
}

namespace {

// The place of the number at presence bit `at` (reals and integers share one run).
std::optional<std::size_t> number_place(std::string_view block, Shape shape, std::size_t at) {
    if (block.empty()) return std::nullopt;
    const Bits present = load<Bits>(block, 0);
    if (!(present & bit(at))) return std::nullopt;
    // Only number bits under `at` count, with the text bits masked out: if one number is present
    // before it, the place is 4 + 8 = 12.
    return sizeof(Bits) + 8 * count(present & below(at) & ~below(shape.texts));
}

}  // namespace

std::optional<double> read_real(std::string_view block, Shape shape, std::size_t index) {
    const auto at = number_place(block, shape, shape.texts + index);
    return at ? std::optional(load<double>(block, *at)) : std::nullopt;
}

std::optional<std::int64_t> read_integer(std::string_view block, Shape shape, std::size_t index) {
    // Integers follow the reals both in the bits and in the block, so their index starts after the
    // reals.
    const auto at = number_place(block, shape, shape.texts + shape.reals + index);
    return at ? std::optional(load<std::int64_t>(block, *at)) : std::nullopt;
}

}  // namespace packed

namespace {

constexpr packed::Shape kOrder = packed::shape_of<Order>();
constexpr std::size_t kFinalThere = packed::extra_bit(kOrder, 0);
constexpr std::size_t kFinalValue = packed::extra_bit(kOrder, 1);
constexpr std::size_t kLegs = packed::extra_bit(kOrder, 2);
constexpr std::size_t kOutsideHours = packed::extra_bit(kOrder, 3);
// The extras take the highest bits, so if the last of them fits, the fields before it do too.
static_assert(kOutsideHours < 32, "the presence bits fit one word");

#if defined(__GLIBCXX__) && UINTPTR_MAX == UINT64_MAX
// A field added to Order must be added to its layout above, or a packed order loses it.
static_assert(sizeof(Order) == 872, "Order changed: update packed::Layout<Order>");
static_assert(sizeof(OrderLeg) == 176, "OrderLeg changed: update packed::Layout<OrderLeg>");
#endif

}  // namespace

namespace {

// `order` packed into a buffer kept for it: a row copies it once (its block is exactly its size),
// a comparison makes no copy at all.
const std::string& pack(const Order& order) {
    using packed::bit;
    // Each thread has its own buffer, and the returned reference holds only until the next pack on
    // that thread.
    thread_local std::string block;
    block.clear();
    packed::Bits extra = 0;
    // Two bits for three states: absent sets neither, false sets the first only and true sets
    // both.
    if (order.finalStatus) extra |= bit(kFinalThere) | (*order.finalStatus ? bit(kFinalValue) : 0);
    if (order.legs) extra |= bit(kLegs);
    if (order.outsideRegularHours) extra |= bit(kOutsideHours);
    packed::pack_fields(order, extra, block);
    if (order.legs) {
        // The count is written even when it is 0, which keeps an empty list of legs apart from
        // none.
        packed::store(block, static_cast<std::uint32_t>(order.legs->size()));
        thread_local std::string leg_block;
        for (const OrderLeg& leg : *order.legs) {
            // A leg is packed on the side first because its size goes before its bytes.
            leg_block.clear();
            packed::pack_fields(leg, 0, leg_block);
            packed::store(block, static_cast<std::uint32_t>(leg_block.size()));
            block += leg_block;
        }
    }
    return block;
}

}  // namespace

PackedOrder::PackedOrder(const Order& order) : bytes_(pack(order)) {}

// Compares bytes, not values: 0.0 and -0.0 count as different. A row not yet filled matches no
// order, since even an order without fields packs to its presence word.
bool PackedOrder::holds(const Order& order) const { return bytes_ == pack(order); }

Order PackedOrder::unpack() const {
    using packed::bit;
    Order order;
    // A row made without an order has no presence word to read, so it gives a default order.
    if (bytes_.empty()) return order;
    const std::string_view block = bytes_;
    const packed::Parts parts = packed::unpack_fields(block, order);
    if (parts.present & bit(kFinalThere)) order.finalStatus = (parts.present & bit(kFinalValue)) != 0;
    order.outsideRegularHours = (parts.present & bit(kOutsideHours)) != 0;
    if (!(parts.present & bit(kLegs))) return order;
    std::size_t at = parts.after;
    const auto legs = packed::load<std::uint32_t>(block, std::exchange(at, at + 4));
    order.legs.emplace(legs);
    for (OrderLeg& leg : *order.legs) {
        const auto size = packed::load<std::uint32_t>(block, std::exchange(at, at + 4));
        // Each leg is a block of its own, with places counted from its own start, so it is cut out
        // before reading.
        packed::unpack_fields(block.substr(at, size), leg);
        at += size;
    }
    return order;
}

}  // namespace kesmarin
