// A way of placing a graph's nodes on a canvas.
#pragma once

class Graph;

class GraphLayout {
public:
    virtual ~GraphLayout() = default;
    virtual void layout(Graph* graph, int width, int height) = 0;
};
