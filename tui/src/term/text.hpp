/*
 * Styled text as rows of spans, each span a string with one style.
 */
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "style.hpp"

namespace kesmarin::tui::term {

struct Span {
    std::string content;
    Style style;
};

// One row of styled spans.
struct Line {
    Line() = default;
    Line(std::initializer_list<Span> s) : spans(s) {}
    explicit Line(std::vector<Span> s) : spans(std::move(s)) {}
    // Not explicit, so a string converts to a one-span line by itself.
    Line(std::string text, Style style = {}) : spans{{std::move(text), style}} {}

    // Returns the line itself so that calls can be chained.
    Line& add(std::string text, Style style = {}) {
        spans.push_back({std::move(text), style});
        return *this;
    }
    int width() const;

    std::vector<Span> spans;
};

}  // namespace kesmarin::tui::term
