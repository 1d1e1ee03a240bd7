/*
 * Puts graph nodes into one column per entry of types, stacked in graph order; a node whose type
 * is not listed keeps its position.
 */
#include "devices/graph/SearchLayout.h"

#include <algorithm>

#include "devices/graph/Graph.h"
#include "devices/graph/GraphNode.h"

namespace {
// The first column keeps close to the edge however wide the columns are.
constexpr int firstColumnLimit = 15;
}  // namespace

void SearchLayout::layout(Graph* graph, int width, int height) {
    if (graph == nullptr || types.empty() || rows < 0) return;
    int columnWidth = width / static_cast<int>(types.size());
    // Widened before adding 1, so the largest rows cannot overflow. Height 300 with 2 rows gives
    // 100: y is 50, then 150.
    int rowHeight = static_cast<int>(height / (static_cast<long long>(rows) + 1));
    int x = std::min(columnWidth / 2, firstColumnLimit);
    for (int type : types) {
        int y = rowHeight / 2;
        for (int i = 0; i < graph->size(); ++i) {
            if (graph->getNode(i)->type != type) continue;
            graph->setPosition(i, x, y);
            y += rowHeight;
        }
        x += columnWidth;
    }
}
