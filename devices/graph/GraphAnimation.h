// The frames that carry the view from one graph to the next: one column per
// node of both graphs, the nodes of the first graph first.
#pragma once

#include "foundation/Export.h"

#include <vector>

#include "devices/graph/Graph.h"

// Frames of every transition.
extern QW_EXPORT int maxFrames;

// A coordinate as far off the canvas as the canvas is wide (or high).
int offCanvas(int extent);

class QW_EXPORT GraphAnimation : public Graph {
public:
    // The graphs are not owned and must outlive the animation.
    GraphAnimation(Graph* from, Graph* to, int frames);

    int size() override;
    GraphNode* getNode(int index) override;
    // The column in the frame shown; 0, 0 outside the animation.
    void getPosition(int index, int& x, int& y) override;
    void setPosition(int index, int x, int y) override;

    // Each fills one column in every frame.
    void doNotMove(int column, int x, int y);
    // A straight move; the last frame stops one step short of the end.
    void explode(int column, int x0, int y0, int x1, int y1);
    // From the column's position in the frame shown to a point off the
    // canvas on the line from the centre through it.
    void moveOut(int column, int width, int height);
    // Into (x, y) from the point off the canvas that moveOut would choose.
    void moveIn(int column, int x, int y, int width, int height);
    // column moves from its position in the frame shown to (x, y); column2
    // waits off the canvas meanwhile.
    void move(int column, int column2, int x, int y, int width, int height);

    int frame = 0;
    Graph* from;
    Graph* to;
    int frames;
    std::vector<std::vector<int>> xs;  // per frame, one entry per column
    std::vector<std::vector<int>> ys;

private:
    bool hasColumn(int column) const;
    void exitPoint(int x, int y, int width, int height, int& exitX, int& exitY) const;
};
