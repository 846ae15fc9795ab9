#pragma once

// Short locates (DXtrade): asking the server to find shares to borrow before a short sale, and
// answering its offer. The requests go out on the trading lane; what becomes of them comes on the
// push channel, and each change is said in one line ("Locate 700: 100 TSLA offered at
// 0.0300/share, 3.00 in all — L to accept or decline").

#include <cstdint>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "kesmarin/order_request.hpp"
#include "trading/order_sending.hpp"

namespace kesmarin::tui {

// Says `text` on the status line, and in the locate desk's own line while it is open.
void say_locate(App& app, std::string text);

// Asks for a locate of `quantity` shares of `symbol`.
void ask_for_locate(App& app, const std::string& symbol, std::int64_t quantity, Say say = say_locate);

// Accepts or declines the offer of request `r` (an offer still open; once per offer).
void accept_locate(App& app, const ShortLocateRequest& r, Say say = say_locate);
void decline_locate(App& app, const ShortLocateRequest& r, Say say = say_locate);

// Says what became of a request as its update arrives, before the state takes it: nothing when
// its state did not change.
void follow_locate_update(App& app, const ShortLocateRequest& update);

// "0.0300/share, 3.00 in all" for an offer.
std::string offer_words(const ShortLocateQuote& quote);

// The shares of `symbol` held (below 0: short).
double shares_held(const App& app, const std::string& symbol);

// Interactive Brokers' shortable indication, read as the quote line shows it: above 2.5 shares
// to borrow at once, above 1.5 hard to borrow (a locate first), else none.
enum class Shortability { Easy, HardToBorrow, NotShortable };
Shortability shortability(double indication);

// The server marks `symbol` as needing a locate before a short sale.
bool symbol_needs_locate(const App& app, const std::string& symbol);

// Why `order` needs a word before it goes: it opens or adds to a short of a symbol the server
// says needs a locate, and none is accepted, or the day's short sales of it with this one come to
// more than the shares located ("110 TSLA sold short today, past the 100 located"). Nothing
// otherwise (or when the server says nothing). The day's sales count as they filled, work or are
// on their way, from what was held before them.
std::optional<std::string> missing_locate(const App& app, const OrderRequest& order);

// Why a short sale needs a word before it goes on Interactive Brokers: the quote line shows the
// symbol "not shortable" ("TSLA is shown not shortable"). Nothing for a sale of shares held.
std::optional<std::string> not_shortable(const App& app, const OrderRequest& order);

}  // namespace kesmarin::tui
