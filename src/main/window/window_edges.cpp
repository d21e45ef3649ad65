/*
 * Maps a point in window coordinates to the edge or corner under it, or to none. Corners are
 * tested before plain edges, so each longer corner zone wins where it overlaps an edge band.
 */
#include "main/window/window_edges.h"

namespace skyloft::window {

std::optional<Edge> resize_edge(double x, double y, int width, int height, int band)
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return std::nullopt;
    const int corner = band * 2;
    const bool left = x < band, right = x >= width - band, top = y < band, bottom = y >= height - band;
    const bool near_left = x < corner, near_right = x >= width - corner, near_top = y < corner, near_bottom = y >= height - corner;
    // With band 6 on a window 100 wide, x=10, y=2 lies in the top band and within the corner reach
    // of 12, so it is NorthWest even though it is not in the left band.
    if ((top && near_left) || (left && near_top))
        return Edge::NorthWest;
    if ((top && near_right) || (right && near_top))
        return Edge::NorthEast;
    if ((bottom && near_left) || (left && near_bottom))
        return Edge::SouthWest;
    if ((bottom && near_right) || (right && near_bottom))
        return Edge::SouthEast;
    if (top)
        return Edge::North;
    if (bottom)
        return Edge::South;
    if (left)
        return Edge::West;
    if (right)
        return Edge::East;
    return std::nullopt;
}

}  // namespace skyloft::window
