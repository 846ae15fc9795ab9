/*
 * Answers questions about the link from whichever state the variant holds, with an empty or
 * default value where that state has none.
 */
#include "session/connection.hpp"

#include "app/app.hpp"  // what a lane yields runs on the App: complete it where the lanes are destroyed

namespace kesmarin::tui {

void Connection::reset() {
    // Destroys the state held until now, so pointers from attempt() or lanes() are no longer
    // valid.
    now.emplace<Disconnected>();
    broker_name.clear();
    traded_account.reset();
}

ConnectAttempt* Connection::attempt() {
    if (auto* c = std::get_if<Connecting>(&now)) return &c->attempt;
    if (auto* l = lost(); l && l->attempt) return &*l->attempt;
    return nullptr;
}

bool Connection::connecting() const {
    const Lost* l = lost();
    return std::holds_alternative<Connecting>(now) || (l && l->attempt);
}

const SharedBrokerHandle& Connection::handle() const {
    // Static because a reference to it is returned and must outlive the call.
    static const SharedBrokerHandle none;
    return connected() ? connected()->handle : none;
}

const LinkHealth& Connection::link() const {
    static const LinkHealth live;
    return connected() ? connected()->link : live;
}

const std::optional<std::string>& Connection::quotes_trouble() const {
    static const std::optional<std::string> none;
    return connected() ? connected()->quotes_trouble : none;
}

}  // namespace kesmarin::tui
