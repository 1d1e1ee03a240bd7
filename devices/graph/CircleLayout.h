// Nodes evenly round a circle in the middle of the canvas.
#pragma once

#include "foundation/Export.h"

#include <vector>

#include "devices/graph/GraphLayout.h"

class GraphNode;

class QW_EXPORT CircleLayout : public GraphLayout {
public:
    void layout(Graph* graph, int width, int height) override;
};

QW_EXPORT void circleLayout(std::vector<GraphNode*>& nodes, int width, int height);
