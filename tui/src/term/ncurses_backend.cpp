#include "ncurses_backend.hpp"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include <langinfo.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include <clocale>
#include <cstdio>
#include <string_view>

#include "unicode.hpp"

namespace kesmarin::tui::term {

namespace {

// The resize signal's descriptor for the handler, and the handler ncurses installed before ours.
std::atomic<int> g_resize_fd{-1};
struct sigaction g_ncurses_winch {};

// A stop asked from outside (SIGTSTP), taken as Ctrl+Z is; the disposition it replaced.
std::atomic<bool> g_stop_asked{false};
struct sigaction g_before_tstp {};

// Makes the loop's poll on the resize descriptor return (from a signal handler).
void wake_the_loop() {
    const std::uint64_t one = 1;
    if (const int fd = g_resize_fd.load(); fd >= 0) (void)!::write(fd, &one, sizeof one);
}

void on_stop(int) {
    const int saved = errno;
    g_stop_asked.store(true);
    wake_the_loop();
    errno = saved;
}

void on_resize(int signal) {
    const int saved = errno;
    if (g_ncurses_winch.sa_handler != SIG_DFL && g_ncurses_winch.sa_handler != SIG_IGN &&
        (g_ncurses_winch.sa_flags & SA_SIGINFO) == 0) {
        g_ncurses_winch.sa_handler(signal);  // ncurses notes the resize for its next read
    }
    wake_the_loop();
    errno = saved;
}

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
    // Without a terminal on both sides the screen would go to a file and the keys never come.
    if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) {
        return fail(Error::io("kesmarin-tui needs a terminal: its input or output is not one"));
    }
    std::unique_ptr<NcursesBackend> b(new NcursesBackend());
    // SIGTSTP is the program's before ncurses starts: ncurses then leaves it alone, where it
    // would otherwise block and unblock it (two system calls) around every update. A stop asked
    // from outside goes through the loop's suspend, as Ctrl+Z does.
    b->own_stops();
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
    // The loop reads the keys itself: ncurses need not look for typed-ahead input (a poll of
    // the terminal, twice) on every update.
    typeahead(-1);
    erase();
    // Until the screen has once been left (endwin) and resumed, ncurses sends every cursor move
    // of an update as a write of its own; leaving and resuming it here, before anything is
    // drawn, makes each frame one write.
    refresh();
    endwin();
    refresh();
    b->watch_resizes();
    return b;
}

void NcursesBackend::watch_resizes() {
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return;  // resizes are then seen at the next key or event
    g_resize_fd.store(fd);
    struct sigaction ours {};
    ours.sa_handler = on_resize;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = 0;  // poll(2) returns early for it, never restarted
    sigaction(SIGWINCH, &ours, &g_ncurses_winch);
}

void NcursesBackend::own_stops() {
    struct sigaction ours {};
    ours.sa_handler = on_stop;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = 0;  // poll(2) returns early for it
    if (sigaction(SIGTSTP, &ours, &g_before_tstp) == 0) owns_stops_ = true;
}

void NcursesBackend::unwatch_resizes() {
    const int fd = g_resize_fd.exchange(-1);
    if (fd < 0) return;
    sigaction(SIGWINCH, &g_ncurses_winch, nullptr);
    ::close(fd);
}

NcursesBackend::~NcursesBackend() {
    unwatch_resizes();
    (void)close();
    if (screen_ != nullptr) delscreen(screen_);
    if (owns_stops_) sigaction(SIGTSTP, &g_before_tstp, nullptr);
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
    short& pair = pairs_[static_cast<std::size_t>(fg)][static_cast<std::size_t>(bg)];
    if (pair == 0 && pairs_made_ + 1 < COLOR_PAIRS) {
        const short n = static_cast<short>(pairs_made_ + 1);
        if (init_pair(n, color_number(fg).first, color_number(bg).first) == OK) {
            pairs_made_ = n;
            pair = n;
        }
    }
    return pair;
}

void NcursesBackend::put(int x, int y, const Cell& cell) {
    if (cell.symbol.empty()) return;  // covered by the double-width glyph before it
    wchar_t text[CCHARW_MAX + 1] = {};
    std::size_t pos = 0;
    for (int k = 0; k < CCHARW_MAX && pos < cell.symbol.size(); ++k) {
        text[k] = static_cast<wchar_t>(next_code_point(cell.symbol, pos));
    }
    const attr_t attrs = cell.bold || color_number(cell.fg).second ? A_BOLD : A_NORMAL;
    cchar_t cc;
    setcchar(&cc, text, attrs, has_colors() ? pair_for(cell.fg, cell.bg) : 0, nullptr);
    // The bottom-right cell reports an error after writing (the cursor cannot advance).
    mvwadd_wch(stdscr, y, x, &cc);
}

Result<> NcursesBackend::draw(const Buffer& frame) {
    if (frame.area() != shown_.area()) {
        clearok(curscr, TRUE);  // a resize or a resume: repaint everything
        erase();
    }
    bool changed = false;
    for_each_change(shown_, frame, [&](int x, int y, const Cell& cell) {
        put(x, y, cell);
        changed = true;
    });
    if (!changed) return {};  // the same frame: nothing to send
    // Copied into the storage it has when the size is the same, else into new storage of the
    // frame's own size (a copy assignment would keep a larger past size's).
    if (shown_.area() == frame.area()) {
        shown_ = frame;
    } else {
        shown_ = Buffer(frame);
    }
    if (wnoutrefresh(stdscr) == ERR || doupdate() == ERR) return fail(Error::io("cannot draw on the terminal"));
    return {};
}

void NcursesBackend::bell() { (void)::beep(); }

Result<> NcursesBackend::suspend() {
    if (endwin() == ERR) return fail(Error::io("cannot restore the terminal"));
    std::fflush(stdout);
    // Stop the way the shell expects, without the handler that turns a stop into this call.
    struct sigaction stop {}, kept {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &kept);
    // The whole process group, as the terminal's own Ctrl+Z would: a shell sees its job stop only
    // when all of it stops. This process stops here until SIGCONT.
    ::kill(0, SIGTSTP);
    sigaction(SIGTSTP, &kept, nullptr);
    clearok(curscr, TRUE);
    shown_ = Buffer();  // the next frame repaints everything
    return {};
}

std::vector<int> NcursesBackend::input_fds() const { return {::fileno(stdin), g_resize_fd.load()}; }

Result<Input> NcursesBackend::read_input() {
    Input input;
    input.suspend = g_stop_asked.exchange(false);
    if (const int fd = g_resize_fd.load(); fd >= 0) {
        std::uint64_t count = 0;
        while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {}
    }
    // ncurses buffers what it read: take keys until none is left, not one per wake-up.
    wtimeout(stdscr, 0);
    for (;;) {
        wint_t ch = 0;
        int kind = wget_wch(stdscr, &ch);
        if (kind == ERR) break;
        if (kind == KEY_CODE_YES && ch == KEY_RESIZE) {
            input.resized = true;
            continue;
        }
        bool after_escape = false;
        if (kind == OK && ch == 27) {
            // ESC with a key right behind it is Alt+key; a lone ESC (nothing within the escape
            // delay ncurses already waited) is the Esc key.
            wint_t next = 0;
            const int next_kind = wget_wch(stdscr, &next);
            if (next_kind != ERR) {
                after_escape = true;
                kind = next_kind;
                ch = next;
            }
        }
        if (auto key = decode_key(static_cast<std::uint32_t>(ch), kind == KEY_CODE_YES, after_escape)) {
            input.keys.push_back(*key);
        }
    }
    return input;
}

}  // namespace kesmarin::tui::term
