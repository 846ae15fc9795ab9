#pragma once

#include <array>
#include <memory>
#include <utility>

#include "backend.hpp"

typedef struct screen SCREEN;

namespace kesmarin::tui::term {

// The full-screen session on the controlling terminal: raw mode, the alternate screen, no cursor.
// The frame on screen is kept: a new frame hands ncurses only the cells that differ from it (and
// a frame like the last writes nothing at all); ncurses then sends what its own screen lacks. Closing (or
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
    // Hands one cell to ncurses.
    void put(int x, int y, const Cell& cell);
    void watch_resizes();
    void unwatch_resizes();
    void own_stops();

    SCREEN* screen_ = nullptr;
    bool open_ = false;
    bool owns_stops_ = false;
    // The frame on screen; an empty one after a resize or a resume, so the next is drawn whole.
    Buffer shown_;
    // Colour pair numbers by foreground and background: 0 until made (pair 0 is the default).
    static constexpr std::size_t kColors = static_cast<std::size_t>(Color::White) + 1;
    std::array<std::array<short, kColors>, kColors> pairs_{};
    short pairs_made_ = 0;
};

}  // namespace kesmarin::tui::term
