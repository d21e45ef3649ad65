#include "main/window/window_edges.h"

#include <gtest/gtest.h>

namespace skyloft::window {
namespace {

TEST(WindowEdges, ThePressPositionPicksTheResizeDirection)
{
    struct Case {
        double x;
        double y;
        std::optional<Edge> expected;
    };
    // A 1180 x 760 window with the standard band of 6 pixels.
    const Case cases[] = {
        { 0, 0, Edge::NorthWest },
        { 11, 2, Edge::NorthWest },     // along the top, still within the corner's length
        { 2, 11, Edge::NorthWest },
        { 12, 2, Edge::North },
        { 600, 5, Edge::North },
        { 600, 6, std::nullopt },        // the page itself
        { 600, 380, std::nullopt },
        { 1179, 0, Edge::NorthEast },
        { 1174, 300, Edge::East },
        { 1173, 300, std::nullopt },
        { 0, 759, Edge::SouthWest },
        { 600, 754, Edge::South },
        { 1179, 759, Edge::SouthEast },
        { 3, 400, Edge::West },
        { -1, 400, std::nullopt },       // outside the window
        { 1180, 400, std::nullopt },
        { 600, 760, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(resize_edge(c.x, c.y, 1180, 760), c.expected);
    }
}

}  // namespace
}  // namespace skyloft::window
