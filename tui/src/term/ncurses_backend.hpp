#pragma once

#include <map>
#include <memory>
#include <utility>

#include "backend.hpp"

typedef struct screen SCREEN;

namespace kesmarin::tui::term {

// The full-screen session on the controlling terminal: raw mode, the alternate screen, no cursor.
// ncurses keeps the screen's contents and sends only the cells a frame changes. Closing (or
// destroying) the session restores the terminal. A resize signal also makes a descriptor of
// `input_fds` readable, so a loop waiting in poll(2) never misses one that came just before it
// started to wait. One session per process.
class NcursesBackend final : public Backend {
public:
    static Result<std::unique_ptr<NcursesBackend>> open();
    ~NcursesBackend() override;

    // Leaves the alternate screen and restores the terminal's modes.
    Result<> close();

    Result<Rect> size() override;
    Result<> draw(const Buffer& frame) override;
    std::vector<int> input_fds() const override;
    Result<Input> read_input() override;
    Result<> suspend() override;
    void bell() override;

private:
    NcursesBackend() = default;
    short pair_for(Color fg, Color bg);
    void watch_resizes();
    void unwatch_resizes();

    SCREEN* screen_ = nullptr;
    bool open_ = false;
    Rect drawn_;
    std::map<std::pair<Color, Color>, short> pairs_;
};

}  // namespace kesmarin::tui::term
