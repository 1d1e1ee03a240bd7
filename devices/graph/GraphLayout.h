// A way of placing a graph's nodes on a canvas.
#pragma once

#include "foundation/Export.h"

class Graph;

class QW_EXPORT GraphLayout {
public:
    virtual ~GraphLayout() = default;
    virtual void layout(Graph* graph, int width, int height) = 0;
};
