/*
 * Provides the random start and the final enlargement for layouts. disperse scatters the nodes;
 * expandLayout measures how much room they leave at the edges and scales them about the centre by
 * a whole factor.
 */
#include "devices/graph/LayoutSteps.h"

#include <algorithm>
#include <cmath>

#include "devices/graph/Graph.h"
#include "library/model/Engine.h"
#include "library/model/Numbers.h"

int getRandom(int n) {
    return Quillwater::clampToInt32(static_cast<long long>(Quillwater::getRandom() * n));
}

void disperse(Graph* graph, int width, int height) {
    if (graph == nullptr) return;
    for (int i = 0; i < graph->size(); ++i) {
        int y = getRandom(height);
        int x = getRandom(width);
        graph->setPosition(i, x, y);
    }
}

namespace {

// How many times the half canvas fits into the half span the nodes use.
long long scaleFor(int centre, int margin) {
    // With centre 200 and margin 150 the nodes reach 50 pixels out, so the factor is 200 / 50 = 4.
    // When they all sit on the centre there is no span to divide by, and the factor is 1.
    return margin < centre ? centre / (centre - margin) : 1;
}

int scaled(int centre, int value, long long scale) {
    return Quillwater::clampToInt32(centre + (static_cast<long long>(value) - centre) * scale);
}

}  // namespace

void expandLayout(Graph* graph, int width, int height) {
    if (graph == nullptr) return;
    int minX = width, minY = height, maxX = 0, maxY = 0;
    for (int i = 0; i < graph->size(); ++i) {
        int x, y;
        graph->getPosition(i, x, y);
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    }
    int marginX = static_cast<int>(std::min(static_cast<long long>(width) - maxX, static_cast<long long>(minX)));
    int marginY = static_cast<int>(std::min(static_cast<long long>(height) - maxY, static_cast<long long>(minY)));
    int cx = width / 2;
    int cy = height / 2;
    // The smaller factor serves both axes, which keeps the proportions and the nodes on the
    // canvas. A row of nodes at mid-height therefore does not spread.
    long long scale = std::min(scaleFor(cx, marginX), scaleFor(cy, marginY));
    // A node outside the canvas makes its margin negative and the factor 0 for a usual canvas
    // size, which also ends here.
    if (scale <= 1) return;
    for (int i = 0; i < graph->size(); ++i) {
        int x, y;
        graph->getPosition(i, x, y);
        graph->setPosition(i, scaled(cx, x, scale), scaled(cy, y, scale));
    }
}
