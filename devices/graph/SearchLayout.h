// One column per kind of object, the nodes of each kind stacked downwards.
#pragma once

#include "foundation/Export.h"

#include <vector>

#include "devices/graph/GraphLayout.h"

class QW_EXPORT SearchLayout : public GraphLayout {
public:
    explicit SearchLayout(int rows) : rows(rows) {}
    void layout(Graph* graph, int width, int height) override;

    int rows;
    std::vector<int> types;  // node type of each column, filled by the owner
};
