#pragma once

// The frameless window has no frame to resize it by, so a press within a thin band along its
// border starts a resize in that direction. Pure; any thread.

#include <optional>

namespace skyloft::window {

// Width of the band, in logical pixels.
inline constexpr int RESIZE_BAND = 6;

enum class Edge { NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };

// The edge or corner under a point of a window of the given size, or none inside the band.
// Corners take a band twice as long along each side, so they are easy to hit.
[[nodiscard]] std::optional<Edge> resize_edge(double x, double y, int width, int height, int band = RESIZE_BAND);

}  // namespace skyloft::window
