/*
 * Arranges nodes by hill climbing, so that their distances on the canvas match a table of target
 * distances in proportion. From a random start with node 0 in the centre, layout picks the
 * unplaced node with the worst score, slides it in a straight line while its score falls, and
 * marks it placed. Once no node is left to pick, the marks are cleared and another round begins.
 * The picture is finally enlarged to fill the canvas. The targets must be set before layout runs,
 * since score reads them through distance.
 */
#include "devices/graph/ConstrainedLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "devices/graph/Graph.h"
#include "devices/graph/GraphNode.h"
#include "devices/graph/LayoutSteps.h"

namespace {

constexpr int smallGraph = 10;
constexpr int smallGraphIterations = 100;
constexpr long long iterationBudget = 1000;
constexpr double notFinite = std::numeric_limits<double>::infinity();

// The work per graph is bounded, because scoring the nodes once already costs about count squared.
// Ten nodes get 100 iterations, 11 get 1000 / 121 = 8, and from 32 on the division gives 0, which
// leaves just the starting positions and the final enlargement.
int iterationsFor(int count) {
    if (count <= smallGraph) return smallGraphIterations;
    return static_cast<int>(iterationBudget / (static_cast<long long>(count) * count));
}

// Neighbouring positions, one pixel away, in the order they are tried.
constexpr int stepsX[] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int stepsY[] = {0, 1, 1, 1, 0, -1, -1, -1};

bool inside(long long x, long long y, int width, int height) {
    return x >= 0 && x <= width && y >= 0 && y <= height;
}

double distanceBetween(Graph* graph, int node, int x, int y) {
    int nodeX, nodeY;
    graph->getPosition(node, nodeX, nodeY);
    double dx = static_cast<double>(nodeX) - x;
    double dy = static_cast<double>(nodeY) - y;
    return std::sqrt(dx * dx + dy * dy);
}

bool anyPlaced(Graph* graph) {
    for (int i = 0; i < graph->size(); ++i)
        if (graph->getNode(i)->placed) return true;
    return false;
}

}  // namespace

// iterationsFor sees the raw count; a negative one counts as a small graph there, while the member
// count becomes 0. Both the table and its rows are adopted here, so the caller must not delete
// them.
ConstrainedLayout::ConstrainedLayout(int count, int** distances)
    : count(std::max(count, 0)), distances(distances), iterations(iterationsFor(count)), rowTable(distances) {
    if (distances == nullptr) return;
    rows.reserve(static_cast<size_t>(this->count));
    for (int i = 0; i < this->count; ++i) rows.emplace_back(distances[i]);
}

ConstrainedLayout::ConstrainedLayout(int count)
    : count(std::max(count, 0)), distances(nullptr), iterations(iterationsFor(count)),
      rowTable(std::make_unique<int*[]>(static_cast<size_t>(this->count))) {
    // The member distances is declared before rowTable, so it starts as null and can take the
    // pointer only now that the table exists.
    distances = rowTable.get();
    rows.reserve(static_cast<size_t>(this->count));
    for (int i = 0; i < this->count; ++i) {
        rows.push_back(std::make_unique<int[]>(static_cast<size_t>(this->count)));
        distances[i] = rows.back().get();
    }
}

// A pair lives in one cell, with the smaller index as the row: set(3, 1, 7) writes
// distances[1][3], and distance finds it in either order. The cells below the diagonal are not
// used.
void ConstrainedLayout::set(int a, int b, int value) {
    if (a == b || a < 0 || b < 0 || a >= count || b >= count || distances == nullptr) return;
    distances[std::min(a, b)][std::max(a, b)] = value;
}

int ConstrainedLayout::distance(int a, int b) const {
    if (a == b || a < 0 || b < 0 || a >= count || b >= count || distances == nullptr) return 0;
    return distances[std::min(a, b)][std::max(a, b)];
}

double ConstrainedLayout::score(Graph* graph, int node) {
    int x, y;
    graph->getPosition(node, x, y);
    return score(graph, node, x, y);
}

// Distances are compared as multiples of the distance to node 0, so the scale of the picture does
// not matter. With 50 pixels to node 0 for a target of 10, a node with target 4 fits at 20 pixels:
// 20/50 - 4/10 = 0. At 30 pixels it adds 0.2 squared, 0.04. Position (x, y) is only tried; nothing
// is stored.
double ConstrainedLayout::score(Graph* graph, int node, int x, int y) {
    if (graph == nullptr || node <= 0 || node >= graph->size()) return notFinite;
    double referenceDistance = distanceBetween(graph, 0, x, y);
    double referenceTarget = distance(0, node);
    if (referenceDistance == 0 || referenceTarget == 0) return notFinite;
    double sum = 0;
    for (int i = 1; i < graph->size(); ++i) {
        if (i == node) continue;
        double ratio = distanceBetween(graph, i, x, y) / referenceDistance - distance(i, node) / referenceTarget;
        sum += ratio * ratio;
    }
    return sum;
}

void ConstrainedLayout::layout(Graph* graph, int width, int height) {
    if (graph == nullptr) return;
    int size = graph->size();
    // A node already marked placed means the present positions are kept as the start, and that
    // node stays put until the marks are cleared.
    if (!anyPlaced(graph)) {
        disperse(graph, width, height);
        graph->setPosition(0, width / 2, height / 2);
    }
    for (int iteration = 0; iteration < iterations; ++iteration) {
        int worst = -1;
        double worstScore = 0;
        for (int i = 0; i < size; ++i) {
            if (graph->getNode(i)->placed) continue;
            double nodeScore = score(graph, i);
            // Node 0 scores infinity and so is never picked, which keeps the reference point
            // still. A node that fits perfectly scores 0 and is passed over too.
            if (std::isfinite(nodeScore) && nodeScore > worstScore) {
                worst = i;
                worstScore = nodeScore;
            }
        }
        // This ends a round and uses up an iteration. With ten nodes a round takes at most nine
        // moves and this reset.
        if (worst < 0) {
            for (int i = 0; i < size; ++i) graph->getNode(i)->placed = false;
            continue;
        }
        // Marked even if no step turns out to help; otherwise the same node would be picked again
        // in the next iteration.
        graph->getNode(worst)->placed = true;

        int x, y;
        graph->getPosition(worst, x, y);
        int direction = -1;
        double best = worstScore;
        for (int step = 0; step < 8; ++step) {
            long long nextX = static_cast<long long>(x) + stepsX[step];
            long long nextY = static_cast<long long>(y) + stepsY[step];
            if (!inside(nextX, nextY, width, height)) continue;
            double candidate = score(graph, worst, static_cast<int>(nextX), static_cast<int>(nextY));
            if (candidate < best) {
                best = candidate;
                direction = step;
            }
        }
        if (direction < 0) continue;
        // The best of the eight neighbours is taken first; the loop then goes on in that direction
        // alone. Requiring a strictly lower score stops it on level ground.
        x += stepsX[direction];
        y += stepsY[direction];
        for (;;) {
            long long nextX = static_cast<long long>(x) + stepsX[direction];
            long long nextY = static_cast<long long>(y) + stepsY[direction];
            if (!inside(nextX, nextY, width, height)) break;
            double candidate = score(graph, worst, static_cast<int>(nextX), static_cast<int>(nextY));
            if (!(candidate < best)) break;
            best = candidate;
            x = static_cast<int>(nextX);
            y = static_cast<int>(nextY);
        }
        graph->setPosition(worst, x, y);
    }
    // Enlarging by one factor on both axes keeps the distance ratios, so the scores reached above
    // still hold.
    expandLayout(graph, width, height);
}
