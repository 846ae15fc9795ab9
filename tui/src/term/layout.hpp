#pragma once

#include <vector>

#include "geometry.hpp"

namespace kesmarin::tui::term {

struct Constraint {
    enum class Kind { Length, Min, Percentage };
    Kind kind;
    int value;

    static Constraint length(int n) { return {Kind::Length, n}; }
    static Constraint min(int n) { return {Kind::Min, n}; }
    static Constraint percentage(int p) { return {Kind::Percentage, p}; }
};

// Splits `area` into rows, top to bottom. Lengths and percentages get their size, Min rows share
// what is left (at least their minimum). When the area is too small, Min rows shrink first, then
// percentage rows, then fixed rows from the bottom up, so the top and bottom lines stay longest.
std::vector<Rect> split_vertical(Rect area, const std::vector<Constraint>& constraints);

}  // namespace kesmarin::tui::term
