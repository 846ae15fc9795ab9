#include "ncurses_backend.hpp"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <string_view>

#include "unicode.hpp"

namespace kesmarin::tui::term {

namespace {

// Colour number and whether it needs bold to look bright on an 8-colour terminal.
std::pair<short, bool> color_number(Color c) {
    if (c == Color::Default) return {-1, false};
    const short n = static_cast<short>(static_cast<int>(c) - 1);
    if (n < 8 || COLORS >= 16) return {n, false};
    return {static_cast<short>(n - 8), true};
}

}  // namespace

Result<std::unique_ptr<NcursesBackend>> NcursesBackend::open() {
    // ncurses draws wide characters only in a UTF-8 locale; fall back to C.UTF-8 for the
    // character type when the environment names none.
    std::setlocale(LC_ALL, "");
    if (std::string_view(nl_langinfo(CODESET)) != "UTF-8") std::setlocale(LC_CTYPE, "C.UTF-8");
    std::unique_ptr<NcursesBackend> b(new NcursesBackend());
    b->screen_ = newterm(nullptr, stdout, stdin);
    if (b->screen_ == nullptr) return fail(Error::io("cannot open the terminal (is TERM set?)"));
    set_term(b->screen_);
    b->open_ = true;
    raw();
    noecho();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    if (has_colors()) {
        start_color();
        use_default_colors();
    }
    erase();
    return b;
}

NcursesBackend::~NcursesBackend() {
    (void)close();
    if (screen_ != nullptr) delscreen(screen_);
}

Result<> NcursesBackend::close() {
    if (!open_) return {};
    open_ = false;
    curs_set(1);
    if (endwin() == ERR) return fail(Error::io("cannot restore the terminal"));
    std::fflush(stdout);
    return {};
}

Result<Rect> NcursesBackend::size() {
    int h = 0, w = 0;
    getmaxyx(stdscr, h, w);
    if (h < 0 || w < 0) return fail(Error::io("cannot read the terminal size"));
    return Rect{0, 0, w, h};
}

short NcursesBackend::pair_for(Color fg, Color bg) {
    if (fg == Color::Default && bg == Color::Default) return 0;
    auto [it, inserted] = pairs_.try_emplace({fg, bg}, 0);
    if (inserted) {
        const short n = static_cast<short>(pairs_.size());
        if (n < COLOR_PAIRS && init_pair(n, color_number(fg).first, color_number(bg).first) == OK) it->second = n;
    }
    return it->second;
}

Result<> NcursesBackend::draw(const Buffer& frame) {
    const Rect area = frame.area();
    if (area != drawn_) {
        clearok(curscr, TRUE);  // a resize: repaint everything
        erase();
        drawn_ = area;
    }
    for (int y = area.y; y < area.bottom(); ++y) {
        for (int x = area.x; x < area.right(); ++x) {
            const Cell& cell = frame.at(x, y);
            if (cell.symbol.empty()) continue;  // covered by the double-width glyph before it
            wchar_t text[CCHARW_MAX + 1] = {};
            std::size_t pos = 0;
            for (int k = 0; k < CCHARW_MAX && pos < cell.symbol.size(); ++k) {
                text[k] = static_cast<wchar_t>(next_code_point(cell.symbol, pos));
            }
            attr_t attrs = cell.bold || color_number(cell.fg).second ? A_BOLD : A_NORMAL;
            cchar_t cc;
            setcchar(&cc, text, attrs, has_colors() ? pair_for(cell.fg, cell.bg) : 0, nullptr);
            // The bottom-right cell reports an error after writing (the cursor cannot advance).
            mvwadd_wch(stdscr, y, x, &cc);
        }
    }
    if (wnoutrefresh(stdscr) == ERR || doupdate() == ERR) return fail(Error::io("cannot draw on the terminal"));
    return {};
}

Result<std::optional<KeyEvent>> NcursesBackend::poll_key(std::chrono::milliseconds timeout) {
    wtimeout(stdscr, static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), 1 << 30)));
    wint_t ch = 0;
    int kind = wget_wch(stdscr, &ch);
    if (kind == ERR) return std::optional<KeyEvent>{};
    bool after_escape = false;
    if (kind == OK && ch == 27) {
        // ESC then a key at once is Alt+key; a lone ESC is the Esc key.
        wtimeout(stdscr, 0);
        wint_t next = 0;
        const int next_kind = wget_wch(stdscr, &next);
        if (next_kind != ERR) {
            after_escape = true;
            kind = next_kind;
            ch = next;
        }
    }
    return decode_key(static_cast<std::uint32_t>(ch), kind == KEY_CODE_YES, after_escape);
}

}  // namespace kesmarin::tui::term
