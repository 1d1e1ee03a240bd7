// Animations from one graph to the next; each new animation belongs to the
// caller, the graphs stay the caller's too. Null when a graph is missing.
#pragma once

#include "foundation/Export.h"

class Graph;
class GraphAnimation;

// Opening (expanding) or closing the node whose object is data.
QW_EXPORT GraphAnimation* expandTransition(Graph* from, Graph* to, int width, int height, bool expanding, void* data);
// Nodes of both graphs holding the same object glide to their new places;
// the others leave or arrive across the edge.
QW_EXPORT GraphAnimation* remixTransition(Graph* from, Graph* to, int width, int height);
QW_EXPORT GraphAnimation* changeContextTransition(Graph* from, Graph* to, int width, int height);
