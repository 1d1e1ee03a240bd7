// Places nodes so that their distances follow target distances between the
// objects, measured relative to the first node.
#pragma once

#include "foundation/Export.h"

#include <memory>
#include <vector>

#include "devices/graph/GraphLayout.h"

class QW_EXPORT ConstrainedLayout : public GraphLayout {
public:
    // Takes over the rows (count rows of count entries, each made with new[],
    // the array of rows too).
    ConstrainedLayout(int count, int** distances);
    // All targets 0.
    explicit ConstrainedLayout(int count);
    ConstrainedLayout(const ConstrainedLayout&) = delete;
    ConstrainedLayout& operator=(const ConstrainedLayout&) = delete;

    void layout(Graph* graph, int width, int height) override;

    // The target of a pair, in either order; pairs outside the layout are
    // ignored and read as 0.
    void set(int a, int b, int value);
    int distance(int a, int b) const;

    // How far the node's distances are from the targets; not finite where
    // there is no reference to compare with (the first node, a node whose
    // target to the first is 0, or a position on the first node).
    double score(Graph* graph, int node);
    double score(Graph* graph, int node, int x, int y);

    const int count;
    int** distances;  // the rows below; null when none were given
    const int iterations;

private:
    std::unique_ptr<int*[]> rowTable;
    std::vector<std::unique_ptr<int[]>> rows;
};
