// The least a full-screen ncurses program does before its first screen: the yardstick of
// bench_startup. It takes the locale from the environment, as any program drawing UTF-8 must.

#include <curses.h>

#include <clocale>

int main() {
    std::setlocale(LC_ALL, "");
    initscr();
    mvaddstr(LINES - 1, 0, "q:quit");
    refresh();
    getch();
    endwin();
}
