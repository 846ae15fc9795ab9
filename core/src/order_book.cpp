/*
 * Keeps orders in packed form, one row per key, with a list of row pointers sorted newest first. A
 * merge finds the row by order_key, overwrites it whole through store and moves its pointer to
 * where its entry time puts it. An update that turns an open row Filled or Rejected is also set
 * aside until take_ended. The sorted list and the kept entry times hold addresses of rows inside
 * orders_, so the three must change together. The free functions compare a list with the book, or
 * carry fills over, before a merge.
 */
#include "kesmarin/order_book.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "kesmarin/order_request.hpp"

namespace kesmarin {

namespace {

// An order's key in place: the chain id, else the order id; empty when it has neither.
std::string_view stored_key(const Order& order) {
    // Both choices are members of one type, so key refers to the member itself and nothing is
    // copied; the returned view is good only while the order lives unchanged.
    const auto& key = order.orderChainId ? order.orderChainId : order.orderId;
    return key ? std::string_view(*key) : std::string_view();
}

// The same of a packed row.
std::string_view stored_key(const PackedOrder& row) {
    auto key = row.get<&Order::orderChainId>();
    if (!key) key = row.get<&Order::orderId>();
    return key.value_or(std::string_view());
}

std::optional<std::string> key_text(std::string_view key) {
    if (key.empty()) return std::nullopt;
    return std::string(key);
}

}  // namespace

std::optional<std::string> order_key(const Order& order) { return key_text(stored_key(order)); }

std::optional<std::string> order_key(const PackedOrder& order) { return key_text(stored_key(order)); }

// The latest time known of the order: the transaction time comes first here, while
// order_entry_time prefers the issue time.
std::string_view order_time_key(const Order& order) {
    if (order.transactionTime) return *order.transactionTime;
    if (order.issueTime) return *order.issueTime;
    return {};
}

std::string_view order_time_key(const PackedOrder& row) {
    auto time = row.get<&Order::transactionTime>();
    if (!time) time = row.get<&Order::issueTime>();
    return time.value_or(std::string_view());
}

// Must run before the merge: merging replaces the whole row, so an update without a filled
// quantity would wipe the one known. The average price is carried over only along with the
// quantity; an update that brings its own quantity is left as it is.
void keep_known_fills(const OrderBook& book, std::vector<Order>& orders) {
    for (Order& o : orders) {
        if (o.filledQuantity) continue;
        const auto key = order_key(o);
        const PackedOrder* row = key ? book.row(*key) : nullptr;
        if (row == nullptr) continue;
        o.filledQuantity = row->get<&Order::filledQuantity>();
        if (!o.averagePrice) o.averagePrice = row->get<&Order::averagePrice>();
    }
}

std::string_view order_entry_time(const Order& order) {
    if (order.issueTime) return *order.issueTime;
    if (order.transactionTime) return *order.transactionTime;
    return {};
}

// No status counts as not terminal, so a row without one can still end later.
bool is_terminal_status(std::optional<std::string_view> status) {
    return status && is_final(order_status(*status));
}

namespace {

// Newer first; of the same time (or none), the newer id first: numbered ids by their number.
bool by_key(std::string_view x, std::string_view y) { return x.size() != y.size() ? x.size() > y.size() : x > y; }

// From this many orders in one list, sorting them all at once beats placing each in turn.
constexpr std::size_t kSortAtOnce = 64;

}  // namespace

// The pointers of the other book lead to its own rows, so they are not copied: each kept time is
// filed again under the address of the new row with the same key. The sort comes last because it
// reads those times.
OrderBook::OrderBook(const OrderBook& other) : orders_(other.orders_), ended_(other.ended_) {
    for (const auto& [key, row] : other.orders_) {
        if (const auto kept = other.kept_entry_times_.find(&row); kept != other.kept_entry_times_.end()) {
            kept_entry_times_.emplace(&orders_.at(key), kept->second);
        }
    }
    sort_all();
}

OrderBook& OrderBook::operator=(const OrderBook& other) {
    // The copy is built first and then moved in, so this book stays as it was if copying throws.
    if (this != &other) *this = OrderBook(other);
    return *this;
}

// A kept time wins over the row's own issue time. The view points into the row or into
// kept_entry_times_, so it ends when either is overwritten.
std::string_view OrderBook::entry_time(const PackedOrder* row) const {
    if (!kept_entry_times_.empty()) {
        if (const auto it = kept_entry_times_.find(row); it != kept_entry_times_.end()) return it->second;
    }
    return row->get<&Order::issueTime>().value_or(std::string_view());
}

bool OrderBook::newer(const PackedOrder* a, const PackedOrder* b) const {
    if (const int by_time = entry_time(a).compare(entry_time(b)); by_time != 0) return by_time > 0;
    return by_key(stored_key(*a), stored_key(*b));
}

// The entry time must be copied out before the row is overwritten, as it may be a view into that
// very row. An update with an issue time needs no kept one, so the old entry goes.
void OrderBook::store(PackedOrder& row, const Order& update, bool first) {
    if (!update.issueTime) {
        // First seen: its last time is all it says of its entry; later: the entry time it had.
        std::string entered(first ? order_entry_time(update) : entry_time(&row));
        kept_entry_times_.insert_or_assign(&row, std::move(entered));
    } else {
        kept_entry_times_.erase(&row);
    }
    row = PackedOrder(update);
}

// In a large batch new rows are just appended and changed ones stay where they are, so
// newest_first_ is out of order until sort_all ends; nothing may search it in between.
void OrderBook::merge(const std::vector<Order>& orders) {
    const bool at_once = orders.size() >= kSortAtOnce;
    for (const Order& o : orders) merge_one(o, !at_once);
    if (at_once) sort_all();
}

void OrderBook::merge(const Order& order) { merge_one(order, true); }

void OrderBook::merge_one(const Order& order, bool keep_placed) {
    auto key = order_key(order);
    if (!key) return;
    const auto it = orders_.find(*key);
    const auto is_newer = [this](const PackedOrder* a, const PackedOrder* b) { return newer(a, b); };
    if (it == orders_.end()) {
        PackedOrder* added = &orders_.try_emplace(std::move(*key)).first->second;
        store(*added, order, true);
        // The row is filled before the search, since the comparison reads its time and key. An
        // order first seen is not added to ended_, even if it is already Filled.
        newest_first_.insert(keep_placed ? std::ranges::lower_bound(newest_first_, added, is_newer) : newest_first_.end(),
                             added);
        return;
    }
    // An identical order changes nothing, so it neither moves the row nor rings again.
    if (it->second.holds(order)) return;
    const OrderStatus now = order_status(order.status);
    const bool rings = now == OrderStatus::Filled || now == OrderStatus::Rejected;
    // The old status is read before store replaces it. Only the step from open to ended counts:
    // Filled followed by another Filled update is not reported twice.
    if (rings && !is_terminal_status(it->second.get<&Order::status>())) ended_.push_back(order);
    if (!keep_placed) {
        store(it->second, order, false);
        return;
    }
    // The search works only while the row still has its old time; after store the list may be out
    // of order at this one row.
    const auto at = std::ranges::lower_bound(newest_first_, &it->second, is_newer);  // its place before the update
    store(it->second, order, false);
    move_to_place(at);
}

// Only the row at `at` may be out of place; the rows on either side are still sorted, so each can
// be searched alone. With A, B, C, D and D now second newest, the rotation gives A, D, B, C.
void OrderBook::move_to_place(std::vector<const PackedOrder*>::iterator at) {
    const auto is_newer = [this](const PackedOrder* a, const PackedOrder* b) { return newer(a, b); };
    const PackedOrder* moved = *at;
    const auto first = newest_first_.begin();
    const auto last = newest_first_.end();
    if (at != first && newer(moved, *std::prev(at))) {
        std::rotate(std::lower_bound(first, at, moved, is_newer), at, std::next(at));
    } else if (std::next(at) != last && newer(*std::next(at), moved)) {
        std::rotate(at, std::next(at), std::lower_bound(std::next(at), last, moved, is_newer));
    }
}

void OrderBook::sort_all() {
    // The time keys are taken out first: comparing them in place chases two pointers per side.
    std::vector<std::pair<std::string_view, const PackedOrder*>> keyed;
    keyed.reserve(orders_.size());
    for (const auto& [key, order] : orders_) keyed.emplace_back(entry_time(&order), &order);
    std::ranges::sort(keyed, [](const auto& a, const auto& b) {
        if (const int by_time = a.first.compare(b.first); by_time != 0) return by_time > 0;
        return by_key(stored_key(*a.second), stored_key(*b.second));
    });
    newest_first_.clear();
    for (const auto& entry : keyed) newest_first_.push_back(entry.second);
}

std::optional<std::size_t> OrderBook::row_of(const std::string& key) const {
    const PackedOrder* order = row(key);
    if (order == nullptr) return std::nullopt;
    const auto is_newer = [this](const PackedOrder* a, const PackedOrder* b) { return newer(a, b); };
    // Keys are unique and break ties of time, so no two rows compare equal and the search lands on
    // this row itself.
    return static_cast<std::size_t>(std::ranges::lower_bound(newest_first_, order, is_newer) - newest_first_.begin());
}

std::vector<Order> OrderBook::take_ended() { return std::exchange(ended_, {}); }

std::optional<Order> OrderBook::find(const std::string& key) const {
    const PackedOrder* packed = row(key);
    return packed == nullptr ? std::nullopt : std::optional(packed->unpack());
}

const PackedOrder* OrderBook::row(const std::string& key) const {
    const auto it = orders_.find(key);
    return it == orders_.end() ? nullptr : &it->second;
}

// Cleared together: the kept times and the sorted list would otherwise point at rows that are
// gone.
void OrderBook::clear() {
    orders_.clear();
    kept_entry_times_.clear();
    newest_first_.clear();
    ended_.clear();
}

std::vector<Order> sorted_orders(const OrderBook& book) {
    std::vector<Order> out;
    for (const PackedOrder* o : book.newest_first()) out.push_back(o->unpack());
    return out;
}

std::vector<Order> orders_changing(const OrderBook& book, const std::vector<Order>& orders) {
    std::vector<Order> out;
    std::unordered_set<std::string> taken;
    for (const Order& o : orders) {
        const auto key = order_key(o);
        const PackedOrder* row = key ? book.row(*key) : nullptr;
        // An order equal to the held row still goes along when an earlier one of the same key was
        // taken. If the book holds version A and the list is B, A, dropping the last A would leave
        // the book at B.
        if (row != nullptr && row->holds(o) && !taken.contains(*key)) continue;
        if (key) taken.insert(*key);
        out.push_back(o);
    }
    return out;
}

std::vector<Order> orders_changing(const OrderBook& book, const OrderBook& list) {
    std::vector<Order> out;
    for (const auto& [key, row] : list) {
        const PackedOrder* held = book.row(key);
        // A book has one row per key, so no earlier change of the same key needs tracking here.
        if (held == nullptr || *held != row) out.push_back(row.unpack());
    }
    return out;
}

}  // namespace kesmarin
