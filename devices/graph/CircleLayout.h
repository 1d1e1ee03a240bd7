// Nodes evenly round a circle in the middle of the canvas.
#pragma once

#include <vector>

#include "devices/graph/GraphLayout.h"

class GraphNode;

class CircleLayout : public GraphLayout {
public:
    void layout(Graph* graph, int width, int height) override;
};

void circleLayout(std::vector<GraphNode*>& nodes, int width, int height);
