/*
 * Turns the single stream of messages from TWS into separate answers for concurrent callers.
 * Incoming fields go through on_message, which decodes them and updates the connection's shared
 * state (order id counter, order owners, readiness), then through the router, which offers the
 * message to each registered listener. A listener picks out what belongs to its request and pushes
 * it into a queue that the caller reads through an Answer. Requests that hand back an answer
 * attach their listener first and send second, because a reply could otherwise arrive with nobody
 * listening. Outgoing messages pass the pacer in send, and a closed connection fails the
 * registered answers with one reason.
 */
#include "tws/client.hpp"

#include "tws/codec.hpp"
#include "tws/versions.hpp"

namespace tws {

namespace {

// Codes 2100-2199 are TWS's informational notices (data farm connected and the like).
bool is_notice(const ErrorMessage& e) { return e.code >= 2100 && e.code < 2200; }

// TWS's "No security definition has been found for the request".
constexpr int kNoSecurityDefinition = 200;

// The message as a `T`, or null when it holds another type. The pointer leads into `m`, so it must
// not be kept after the listener returns.
template <class T>
const T* as(const Incoming& m) {
    return std::get_if<T>(&m);
}

// An error TWS reports for request `id`, other than a notice.
const ErrorMessage* error_for(const Incoming& m, int id) {
    // A notice that carries the request's id gives null too, so a code such as 2104 does not end
    // the request it is attached to.
    const auto* e = as<ErrorMessage>(m);
    return e != nullptr && e->id == id && !is_notice(*e) ? e : nullptr;
}

std::string error_text(const ErrorMessage& e) { return "TWS error " + std::to_string(e.code) + ": " + e.text; }

// Every item of an answer up to its end marker; fails with the answer's error or when an item is
// later than `timeout`.
template <class T>
std::expected<std::vector<T>, std::string> all_until_end(Answer<T>& answer, std::chrono::milliseconds timeout) {
    // The timeout restarts with each wait. An answer of three items with a timeout of 5 s can take
    // almost 20 s: three waits for items and one for the end marker. When a wait fails, the items
    // collected so far are dropped, so a caller gets the whole list or an error.
    std::vector<T> items;
    for (;;) {
        auto r = answer.next(timeout);
        if (r.kind == Received<T>::Kind::end) return items;
        if (!r.is_item()) return std::unexpected(r.error);
        items.push_back(std::move(*r.item));
    }
}

// A subscription's messages carry its request id: items until its end marker (when it has one)
// or an error TWS reports for it.
template <class Item, class End = void>
std::function<bool(const Incoming&)> keyed_listener(std::shared_ptr<AnswerQueue<Item>> queue, int id) {
    // Returning true makes the router erase the listener, so that happens only once the queue has
    // been ended or failed. Messages with another request's id fall through to false and leave the
    // listener in place.
    return [queue, id](const Incoming& m) {
        if (const auto* item = as<Item>(m); item && item->request_id == id) {
            queue->push(*item);
            return false;
        }
        // With `End` left as void this block is not compiled in, and the subscription goes on
        // until an error for its id, its removal or the close of the connection.
        if constexpr (!std::is_void_v<End>) {
            if (const auto* end = as<End>(m); end && end->request_id == id) {
                queue->end();
                return true;
            }
        }
        if (const auto* e = error_for(m, id)) {
            queue->fail(error_text(*e));
            return true;
        }
        return false;
    };
}

}  // namespace

// ---- Router ----

Router::Id Router::add(Listener listener) {
    std::unique_lock lock(mutex_);
    // After close() nothing would ever call a new listener, and its caller would sit out a full
    // timeout. The listener is therefore told the reason at once and is not registered. The lock
    // is released first, since on_closed is foreign code that may call the router again.
    if (closed_) {
        const std::string reason = *closed_;
        lock.unlock();
        listener.on_closed(reason);
        return 0;
    }
    const Id id = next_id_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void Router::remove(Id id) {
    // dispatch holds the same mutex while it runs listeners, so a removal from another thread
    // waits for the dispatch under way, and the listener is not called once this returns.
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

void Router::dispatch(const Incoming& message) {
    std::lock_guard lock(mutex_);
    // Listeners run in the order of their ids, with the mutex held. They must be quick and must
    // not add or remove listeners themselves, as the map is being walked. Erasing returns the
    // following iterator, which keeps the walk valid when a listener is done.
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        it = it->second.on_message(message) ? listeners_.erase(it) : std::next(it);
    }
}

void Router::close(const std::string& reason) {
    std::map<Id, Listener> listeners;
    {
        // Setting the reason and emptying the map happen under one lock. A concurrent add() either
        // gets its listener into the map before the swap, and it is told below, or sees `closed_`
        // and tells it directly; none is missed in between.
        std::lock_guard lock(mutex_);
        closed_ = reason;
        listeners.swap(listeners_);
    }
    // Called without the lock, so a callback may use the router.
    for (auto& [id, l] : listeners) l.on_closed(reason);
}

// ---- Client ----

Client::Client(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

// The reader's callbacks hold a plain pointer to this object, so the connection is closed before
// the members they use are destroyed.
Client::~Client() { close(); }

std::expected<std::shared_ptr<Client>, std::string> Client::connect(std::string_view address, int client_id,
                                                                    std::chrono::milliseconds timeout,
                                                                    UnreadableHandler on_unreadable) {
    // The timeout is given to opening the connection and again to the wait for the first order id,
    // so the whole call can take longer than `timeout`.
    auto connection = Connection::open(address, client_id, timeout);
    if (!connection) return std::unexpected(connection.error());
    std::shared_ptr<Client> client(new Client(std::move(*connection)));
    // The callbacks get a plain pointer because the client owns the connection: a shared_ptr held
    // there could keep the client alive for good.
    Client* self = client.get();
    self->client_id_ = client_id;
    // Must be set before the reader starts, as on_message reads it from the first message on.
    self->on_unreadable_ = std::move(on_unreadable);
    self->connection_->start_reader([self](Fields f) { self->on_message(std::move(f)); },
                                    [self](std::string reason) { self->on_closed(std::move(reason)); });
    // An open connection is not enough: without the next valid order id the counter has no start,
    // and TWS may still drop the client. On failure the only shared_ptr goes out of scope, which
    // closes the connection through the destructor.
    auto ready = self->wait_until_ready(timeout);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::unexpected("no next valid order id from TWS after the handshake");
    return client;
}

std::expected<bool, std::string> Client::wait_until_ready(std::chrono::milliseconds timeout) {
    std::unique_lock lock(ready_mutex_);
    // The predicate is checked before the first wait, so an id or a close that came before this
    // call is not lost.
    ready_cv_.wait_for(lock, timeout, [&] { return got_order_id_ || closed_reason_; });
    // Checked before the close reason: a client that got its id and then lost the connection still
    // counts as ready, and its later requests report the close. False is left for a plain timeout.
    if (got_order_id_) return true;
    if (closed_reason_) {
        // TWS accepts the handshake and then drops a client it refuses (a client id in use).
        std::string text = "connection reset by TWS after the handshake";
        if (!last_connection_error_.empty()) text += ": " + last_connection_error_;
        return std::unexpected(text);
    }
    return false;
}

// The client id in the latest open order seen for `order_id`, or nullopt when none has arrived.
// Order statuses do not fill this map.
std::optional<int> Client::order_client(int order_id) const {
    std::lock_guard lock(order_clients_mutex_);
    const auto it = order_clients_.find(order_id);
    return it == order_clients_.end() ? std::nullopt : std::optional(it->second);
}

void Client::on_message(Fields fields) {
    // Stored before decoding, so a message that cannot be read still counts as a sign of life.
    last_heard_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    auto message = decode(fields, connection_->server_version());
    if (!message) {
        // An unreadable message is reported and skipped. The connection stays up, and listeners
        // never see that message.
        if (on_unreadable_) on_unreadable_(message.error());
        return;
    }
    // TWS wants every new order id above every id it knows, its open orders' included (103
    // otherwise): the counter only ever rises past what arrives.
    if (const auto* open = as<OpenOrder>(*message)) {
        // An open order with id 41 raises the counter to at least 42. The same goes for a status,
        // while NextValidId already names the next free id and is used without adding one.
        raise_order_id(open->order_id + 1);
        std::lock_guard lock(order_clients_mutex_);
        order_clients_.insert_or_assign(open->order_id, open->client_id);
    }
    if (const auto* status = as<OrderStatus>(*message)) raise_order_id(status->order_id + 1);
    if (const auto* next = as<NextValidId>(*message)) {
        // The counter is raised before readiness is announced, so whoever wakes in
        // wait_until_ready finds a usable order id.
        raise_order_id(next->order_id);
        std::lock_guard lock(ready_mutex_);
        got_order_id_ = true;
        ready_cv_.notify_all();
    } else if (const auto* e = as<ErrorMessage>(*message); e != nullptr && e->id == -1 && !is_notice(*e)) {
        // Kept for wait_until_ready: when TWS refuses a client, the reason comes as an error with
        // id -1 ahead of the close, and the close itself does not explain it.
        std::lock_guard lock(ready_mutex_);
        last_connection_error_ = error_text(*e);
    }
    // Comes last, so a listener's caller who reacts to the message finds the order id counter and
    // the order's client already up to date. The locks taken above are released by now.
    router_->dispatch(*message);
}

void Client::raise_order_id(int at_least) {
    int current = next_order_id_.load();
    // Other threads may change the counter meanwhile. A failed exchange reloads `current`, and the
    // condition is tested again: with 42 wanted and 50 found, the loop stops and leaves 50. A
    // plain store could set the counter back and hand out an id twice.
    while (current < at_least && !next_order_id_.compare_exchange_weak(current, at_least)) {
    }
}

void Client::on_closed(std::string reason) {
    {
        // Wakes a connect() still waiting for its order id. The lock ends with this block, before
        // the router runs the listeners' callbacks.
        std::lock_guard lock(ready_mutex_);
        closed_reason_ = reason;
        ready_cv_.notify_all();
    }
    router_->close("the connection to TWS closed: " + reason);
}

void Client::close() { connection_->close(); }

std::expected<void, std::string> Client::send(const Fields& fields) {
    // The lock lives until the function returns, after the bytes were handed to the connection. As
    // an unnamed temporary it would be released at once, and another sender could overtake this
    // message.
    auto turn = pacer_.wait_turn();
    return connection_->send(fields);
}

template <class T>
Answer<T> Client::attach(std::shared_ptr<AnswerQueue<T>> queue, std::function<bool(const Incoming&)> on_message,
                         int request_id) {
    // Every answer fails alike when the connection closes.
    const Router::Id id = router_->add({std::move(on_message), [queue](const std::string& why) { queue->fail(why); }});
    // An Answer can outlive the client. Holding the router weakly lets its removal callback do
    // nothing in that case instead of using a destroyed router.
    std::weak_ptr<Router> router = router_;
    return Answer<T>(
        std::move(queue),
        [router, id] {
            if (auto r = router.lock()) r->remove(id);
        },
        request_id);
}

std::expected<std::vector<std::string>, std::string> Client::managed_accounts(std::chrono::milliseconds timeout) {
    auto queue = std::make_shared<AnswerQueue<ManagedAccounts>>();
    // The message has no request id to compare, so the first list of accounts to arrive answers
    // the call. Errors are not matched here either: a refused request ends with the timeout.
    auto answer = attach(queue, [queue](const Incoming& m) {
        if (const auto* a = as<ManagedAccounts>(m)) {
            queue->push(*a);
            return true;
        }
        return false;
    });
    if (auto sent = send(encode_req_managed_accounts()); !sent) return std::unexpected(sent.error());
    auto got = answer.next(timeout);
    if (!got.is_item()) return std::unexpected(got.error);
    return std::move(got.item->accounts);
}

// An account's positions under a request id of their own: rows, then the end marker, which ends a
// snapshot (`Item` is a row) or is passed on in a stream that goes on with each change.
template <class Item>
std::expected<Answer<Item>, std::string> Client::request_positions(std::string_view account) {
    const int id = take_request_id();
    auto queue = std::make_shared<AnswerQueue<Item>>();
    auto answer = attach(queue,
                         [queue, id](const Incoming& m) {
                             if (const auto* p = as<PositionMultiRow>(m); p && p->request_id == id) {
                                 queue->push(p->row);
                             } else if (const auto* end = as<PositionMultiEnd>(m); end && end->request_id == id) {
                                 // In a stream the end marker becomes an item that tells the
                                 // caller the initial rows are complete, and the listener stays
                                 // for later changes. In a snapshot this block is left out and the
                                 // marker ends the queue below.
                                 if constexpr (!std::is_same_v<Item, PositionRow>) {
                                     queue->push(PositionEnd{});
                                     return false;
                                 }
                                 queue->end();
                                 return true;
                             } else if (const auto* e = error_for(m, id)) {
                                 queue->fail(error_text(*e));
                                 return true;
                             }
                             return false;
                         },
                         id);
    if (auto sent = send(encode_req_positions_multi(id, account, "")); !sent) return std::unexpected(sent.error());
    return answer;
}

std::expected<Answer<PositionRow>, std::string> Client::positions(std::string_view account) {
    return request_positions<PositionRow>(account);
}

std::expected<Answer<Client::PositionUpdate>, std::string> Client::position_updates(std::string_view account) {
    // The stream has no end of its own. To stop TWS sending, pass the answer's request id to
    // cancel_positions.
    return request_positions<PositionUpdate>(account);
}

std::expected<void, std::string> Client::cancel_positions(int request_id) {
    // Only tells TWS to stop; the listener behind the answer is not removed here.
    return send(encode_cancel_positions_multi(request_id));
}

Client::OpenOrders Client::open_orders(std::chrono::milliseconds timeout_per_message) {
    std::unique_lock lock(open_orders_mutex_);
    // Open orders carry no request id, so overlapping requests could not tell their answers apart.
    // A caller who finds a request in flight shares its result, including its error, and is bound
    // by the first caller's timeout instead of its own.
    if (open_orders_in_flight_) {
        // Copied under the lock, because the first caller resets the member when its answer is in.
        // The lock must be released before get(): the first caller needs it to finish.
        const std::shared_future<OpenOrders> theirs = *open_orders_in_flight_;
        lock.unlock();
        return theirs.get();
    }
    std::promise<OpenOrders> mine;
    open_orders_in_flight_ = mine.get_future().share();
    lock.unlock();
    OpenOrders got = fetch_open_orders(timeout_per_message);
    lock.lock();
    // Cleared before the result is published, so a caller arriving from now on starts a new
    // request instead of getting this older list. Those already waiting hold their own copy of the
    // future and still receive the value.
    open_orders_in_flight_.reset();
    lock.unlock();
    mine.set_value(got);
    return got;
}

Client::OpenOrders Client::fetch_open_orders(std::chrono::milliseconds timeout_per_message) {
    auto queue = std::make_shared<AnswerQueue<OrderUpdate>>();
    auto answer = attach(queue, [queue](const Incoming& m) {
        // Without an id to check, live changes that arrive before the end marker are taken too. An
        // order can therefore appear several times, in order of arrival, and the later entries are
        // the newer ones.
        if (const auto* o = as<OpenOrder>(m)) queue->push(*o);
        if (const auto* s = as<OrderStatus>(m)) queue->push(*s);
        if (as<OpenOrderEnd>(m) == nullptr) return false;
        queue->end();
        return true;
    });
    if (auto sent = send(encode_req_all_open_orders()); !sent) return std::unexpected(sent.error());
    return all_until_end(answer, timeout_per_message);
}

std::expected<std::vector<CompletedOrder>, std::string> Client::completed_orders(
    std::chrono::milliseconds timeout_per_message, CompletedFilter keep) {
    if (server_version() < version::kCompletedOrders) {
        return std::unexpected("server version " + std::to_string(server_version()) +
                               " does not support completed-order requests");
    }
    // These answers have no request id either: with two requests under way, the first end marker
    // would end both. Callers wait here in turn instead of sharing a result, since each may bring
    // its own filter.
    std::lock_guard one_at_a_time(completed_orders_mutex_);
    auto queue = std::make_shared<AnswerQueue<CompletedOrder>>();
    auto answer = attach(queue, [queue, keep = std::move(keep)](const Incoming& m) {
        // The filter runs inside the router's dispatch, so it must be quick and must not call the
        // client. An empty filter keeps every order. Dropped orders never reach the queue, so they
        // do not restart the timeout for the next item.
        if (const auto* o = as<CompletedOrder>(m); o && (!keep || keep(*o))) queue->push(*o);
        if (as<CompletedOrdersEnd>(m) == nullptr) return false;
        queue->end();
        return true;
    });
    if (auto sent = send(encode_req_completed_orders(false)); !sent) return std::unexpected(sent.error());
    return all_until_end(answer, timeout_per_message);
}

std::expected<Client::Executions, std::string> Client::executions(std::string_view account,
                                                                  std::chrono::milliseconds timeout_per_message) {
    using Item = std::variant<ExecutionData, CommissionReport>;
    const int id = take_request_id();
    auto queue = std::make_shared<AnswerQueue<Item>>();
    auto listener = [queue, id](const Incoming& m) {
        if (const auto* e = as<ExecutionData>(m); e && e->request_id == id) queue->push(*e);
        // Taken without an id check, so the commission of a live fill that arrives meanwhile lands
        // in the result too. Callers should match commissions to fills rather than pair them by
        // position. Reports after the end marker are not included.
        if (const auto* c = as<CommissionReport>(m)) queue->push(*c);
        if (const auto* end = as<ExecutionDataEnd>(m); end && end->request_id == id) {
            queue->end();
            return true;
        }
        if (const auto* e = error_for(m, id)) {
            queue->fail(error_text(*e));
            return true;
        }
        return false;
    };
    auto answer = attach(queue, listener, id);
    if (auto sent = send(encode_req_executions(id, account)); !sent) return std::unexpected(sent.error());
    auto items = all_until_end(answer, timeout_per_message);
    if (!items) return std::unexpected(items.error());
    Executions out;
    for (Item& item : *items) {
        // Splits the mixed queue into two lists, each in order of arrival.
        if (auto* fill = std::get_if<ExecutionData>(&item)) {
            out.fills.push_back(std::move(*fill));
        } else {
            out.commissions.push_back(std::get<CommissionReport>(std::move(item)));
        }
    }
    return out;
}

std::expected<Answer<AccountSummaryRow>, std::string> Client::account_summary(std::string_view group,
                                                                              std::string_view tags) {
    const int id = take_request_id();
    auto queue = std::make_shared<AnswerQueue<AccountSummaryRow>>();
    // The queue ends with the first complete set of rows; account_summary_updates is the variant
    // that continues past it.
    auto answer = attach(queue, keyed_listener<AccountSummaryRow, AccountSummaryEnd>(queue, id), id);
    if (auto sent = send(encode_req_account_summary(id, group, tags)); !sent) return std::unexpected(sent.error());
    return answer;
}

std::expected<Answer<Client::AccountSummaryUpdate>, std::string> Client::account_summary_updates(std::string_view group,
                                                                                                std::string_view tags) {
    const int id = take_request_id();
    auto queue = std::make_shared<AnswerQueue<AccountSummaryUpdate>>();
    auto answer = attach(queue,
                         [queue, id](const Incoming& m) {
                             if (const auto* row = as<AccountSummaryRow>(m); row && row->request_id == id) {
                                 queue->push(*row);
                             } else if (const auto* end = as<AccountSummaryEnd>(m); end && end->request_id == id) {
                                 // Passed on as an item, so the caller knows that a full set of
                                 // rows has arrived while the listener stays for later changes.
                                 queue->push(*end);
                             } else if (const auto* e = error_for(m, id)) {
                                 queue->fail(error_text(*e));
                                 return true;
                             }
                             return false;
                         },
                         id);
    if (auto sent = send(encode_req_account_summary(id, group, tags)); !sent) return std::unexpected(sent.error());
    return answer;
}

std::expected<void, std::string> Client::cancel_account_summary(int request_id) {
    return send(encode_cancel_account_summary(request_id));
}

std::expected<Answer<PnlUpdate>, std::string> Client::pnl(std::string_view account, std::string_view model_code) {
    if (server_version() < version::kPnl) {
        return std::unexpected("server version " + std::to_string(server_version()) + " does not support P&L requests");
    }
    const int id = take_request_id();
    auto queue = std::make_shared<AnswerQueue<PnlUpdate>>();
    // No end type is given: P&L updates go on until an error or until the subscription is given
    // up.
    auto answer = attach(queue, keyed_listener<PnlUpdate>(queue, id), id);
    if (auto sent = send(encode_req_pnl(id, account, model_code)); !sent) return std::unexpected(sent.error());
    return answer;
}

std::expected<void, std::string> Client::cancel_pnl(int request_id) { return send(encode_cancel_pnl(request_id)); }

Answer<OrderUpdate> Client::order_updates() {
    auto queue = std::make_shared<AnswerQueue<OrderUpdate>>();
    return attach(queue, [queue](const Incoming& m) {
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, OpenOrder> || std::is_same_v<V, OrderStatus> ||
                              std::is_same_v<V, CommissionReport>) {
                    queue->push(v);
                } else if constexpr (std::is_same_v<V, ExecutionData>) {
                    // A negative request id marks a fill TWS reports by itself. Those with an id
                    // answer an executions() call and would show old fills as new ones here.
                    if (v.request_id < 0) queue->push(v);
                } else if constexpr (std::is_same_v<V, ErrorMessage>) {
                    // Errors with id -1 concern the connection and go to connection_notices. Those
                    // about requests do pass, as their ids are positive too, so the reader must
                    // check whether the id is one of its orders.
                    if (v.id >= 0) queue->push(v);
                }
            },
            m);
        return false;
    });
}

Answer<MarketDataUpdate> Client::market_data_feed() {
    auto queue = std::make_shared<AnswerQueue<MarketDataUpdate>>();
    // One queue serves the market data of every request, and the reader tells them apart by
    // request id. The listener never finishes by itself, so an error for one request leaves the
    // others running.
    return attach(queue, [queue](const Incoming& m) {
        if (const auto* p = as<TickPrice>(m)) queue->push(*p);
        if (const auto* s = as<TickSize>(m)) queue->push(*s);
        if (const auto* g = as<TickGeneric>(m)) queue->push(*g);
        if (const auto* t = as<MarketDataType>(m)) queue->push(*t);
        if (const auto* d = as<MarketDepth>(m)) queue->push(*d);
        if (const auto* l = as<TickByTickLast>(m)) queue->push(*l);
        if (const auto* h = as<HistoricalData>(m)) queue->push(*h);
        if (const auto* u = as<HistoricalDataUpdate>(m)) queue->push(*u);
        // Request ids start far above order ids: an error with one is about a request.
        if (const auto* e = as<ErrorMessage>(m); e && e->id >= Client::kFirstRequestId) queue->push(*e);
        return false;
    });
}

std::expected<void, std::string> Client::request_market_data(int request_id, const Contract& contract) {
    // Only sends: the data and any error arrive through market_data_feed, which has to be attached
    // beforehand to catch the first ticks. The caller picks the id, which must be at least
    // kFirstRequestId or the feed drops its errors. The depth, trade and historical requests below
    // work the same way.
    return send(encode_req_mkt_data(request_id, contract));
}

std::expected<void, std::string> Client::cancel_market_data(int request_id) {
    return send(encode_cancel_mkt_data(request_id));
}

std::expected<void, std::string> Client::request_market_depth(int request_id, const Contract& contract) {
    return send(encode_req_mkt_depth(server_version(), request_id, contract, kDepthRows, true));
}

std::expected<void, std::string> Client::cancel_market_depth(int request_id) {
    return send(encode_cancel_mkt_depth(server_version(), request_id, true));
}

std::expected<void, std::string> Client::request_trades(int request_id, const Contract& contract) {
    return send(encode_req_tick_by_tick_all_last(request_id, contract));
}

std::expected<void, std::string> Client::cancel_trades(int request_id) { return send(encode_cancel_tick_by_tick(request_id)); }

std::expected<void, std::string> Client::request_historical_bars(int request_id, const Contract& contract,
                                                                 bool regular_hours) {
    return send(encode_req_historical_bars(request_id, contract, regular_hours));
}

std::expected<void, std::string> Client::cancel_historical_data(int request_id) {
    return send(encode_cancel_historical_data(request_id));
}

std::expected<void, std::string> Client::request_market_data_type(int type) {
    return send(encode_req_market_data_type(type));
}

Answer<ErrorMessage> Client::connection_notices() {
    auto queue = std::make_shared<AnswerQueue<ErrorMessage>>();
    return attach(queue, [queue](const Incoming& m) {
        // Includes the informational codes: a 2104 shows up here, though on_message does not keep
        // it as the last connection error.
        if (const auto* e = as<ErrorMessage>(m); e && e->id == -1) queue->push(*e);
        return false;
    });
}

std::expected<Answer<CurrentTime>, std::string> Client::request_current_time() {
    // The answer carries no request id: any current time that arrives from now on answers it.
    auto queue = std::make_shared<AnswerQueue<CurrentTime>>();
    auto answer = attach(queue, [queue](const Incoming& m) {
        if (const auto* t = as<CurrentTime>(m)) {
            queue->push(*t);
            return true;
        }
        return false;
    });
    if (auto sent = send(encode_req_current_time()); !sent) return std::unexpected(sent.error());
    return answer;
}

std::expected<Answer<OrderAck>, std::string> Client::place_order(int order_id, const Contract& contract,
                                                                 const Order& order) {
    auto queue = std::make_shared<AnswerQueue<OrderAck>>();
    auto answer = attach(queue, [queue, order_id](const Incoming& m) {
        // The first open order, status or error for this id settles the call, and later changes
        // are seen through order_updates. A rejection is pushed as an item, not as a failure, so
        // the caller gets its code and text; a failed queue means the connection closed.
        if (const auto* o = as<OpenOrder>(m); o && o->order_id == order_id) {
            queue->push(*o);
        } else if (const auto* s = as<OrderStatus>(m); s && s->order_id == order_id) {
            queue->push(*s);
        } else if (const auto* e = error_for(m, order_id)) {
            queue->push(*e);
        } else {
            return false;
        }
        queue->end();
        return true;
    });
    if (auto sent = send(encode_place_order(server_version(), order_id, contract, order)); !sent) {
        return std::unexpected(sent.error());
    }
    return answer;
}

std::expected<Answer<CancelUpdate>, std::string> Client::cancel_order(int order_id) {
    auto queue = std::make_shared<AnswerQueue<CancelUpdate>>();
    auto answer = attach(queue, [queue, order_id](const Incoming& m) {
        if (const auto* s = as<OrderStatus>(m); s && s->order_id == order_id) {
            // Does not end the queue, because a status may report only a step on the way, such as
            // a pending cancel. The caller decides which status is final.
            queue->push(*s);
        } else if (const auto* e = error_for(m, order_id)) {
            // Ends the answer, yet is not always a refusal: TWS also reports a successful cancel
            // as an error, code 202.
            queue->push(*e);
            queue->end();
            return true;
        }
        return false;
    });
    if (auto sent = send(encode_cancel_order(server_version(), order_id)); !sent) return std::unexpected(sent.error());
    return answer;
}

std::expected<std::vector<ContractDescription>, std::string> Client::matching_symbols(
    std::string_view pattern, std::chrono::milliseconds timeout) {
    const int id = take_request_id();
    auto queue = std::make_shared<AnswerQueue<SymbolSamples>>();
    auto answer = attach(queue, [queue, id](const Incoming& m) {
        if (const auto* s = as<SymbolSamples>(m); s && s->request_id == id) {
            // A single message holds the complete list of matches, so there is no end marker to
            // wait for.
            queue->push(*s);
            return true;
        }
        if (const auto* e = error_for(m, id)) {
            queue->fail(error_text(*e));
            return true;
        }
        return false;
    });
    if (auto sent = send(encode_req_matching_symbols(id, pattern)); !sent) return std::unexpected(sent.error());
    auto got = answer.next(timeout);
    if (!got.is_item()) return std::unexpected(got.error);
    return std::move(got.item->descriptions);
}

std::expected<std::vector<ContractDetails>, std::string> Client::contract_details(const Contract& contract,
                                                                                  std::chrono::milliseconds timeout) {
    const int id = take_request_id();
    auto queue = std::make_shared<AnswerQueue<ContractDetails>>();
    auto answer = attach(queue, [queue, id](const Incoming& m) {
        if (const auto* d = as<ContractData>(m); d && d->request_id == id) {
            queue->push(d->details);
        } else if (const auto* end = as<ContractDataEnd>(m); end && end->request_id == id) {
            queue->end();
            return true;
        } else if (const auto* e = error_for(m, id)) {
            // An unknown contract is an empty result, not an error: the queue ends without items
            // and the caller gets an empty vector. Other errors fail the call.
            if (e->code == kNoSecurityDefinition) {
                queue->end();
            } else {
                queue->fail(error_text(*e));
            }
            return true;
        }
        return false;
    });
    if (auto sent = send(encode_req_contract_details(server_version(), id, contract)); !sent) {
        return std::unexpected(sent.error());
    }
    return all_until_end(answer, timeout);
}

}  // namespace tws
