// What the showing user interface hears from the graph model.
#pragma once

#include "foundation/Export.h"

class Graph;
class GraphNode;

class QW_EXPORT GraphListener {
public:
    virtual ~GraphListener() = default;
    virtual void nodeClicked(Graph* graph, GraphNode* node) = 0;
    // Kept for the user interface; the model never calls these two.
    virtual void nodeHovered(Graph* graph, GraphNode* node) = 0;
    virtual void graphChanged(Graph* graph) = 0;
};
