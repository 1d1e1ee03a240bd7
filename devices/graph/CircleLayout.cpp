/*
 * Spreads the nodes of a graph, or of a plain node list, round the middle of the canvas. Both
 * entry points hand their count and canvas to placeOnCircle, which works out one point per index
 * and leaves storing it to the callback.
 */
#include "devices/graph/CircleLayout.h"

#include <algorithm>
#include <cmath>

#include "devices/graph/Graph.h"
#include "devices/graph/GraphNode.h"

namespace {

constexpr double startAngle = 1.570795;
constexpr double fullTurn = 6.28318;

template <typename Place>
void placeOnCircle(int count, int width, int height, Place place) {
    if (count <= 0) return;
    // The shorter side sets the radius, so the circle fits: 400 by 300 gives 120, and two nodes
    // land at (200, 269) and (200, 31).
    int radius = static_cast<int>(std::min(width, height) / 2.5);
    double angle = startAngle;
    for (int i = 0; i < count; ++i) {
        place(i, width / 2 + static_cast<int>(std::cos(angle) * radius),
              height / 2 + static_cast<int>(std::sin(angle) * radius));
        angle -= fullTurn / count;
    }
}

}  // namespace

void CircleLayout::layout(Graph* graph, int width, int height) {
    if (graph == nullptr) return;
    placeOnCircle(graph->size(), width, height, [graph](int i, int x, int y) { graph->setPosition(i, x, y); });
}

void circleLayout(std::vector<GraphNode*>& nodes, int width, int height) {
    placeOnCircle(static_cast<int>(nodes.size()), width, height, [&nodes](int i, int x, int y) {
        GraphNode* node = nodes[static_cast<size_t>(i)];
        if (node == nullptr) return;
        node->x = x;
        node->y = y;
    });
}
