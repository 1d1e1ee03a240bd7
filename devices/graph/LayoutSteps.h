// Steps the graph layouts share.
#pragma once

#include "foundation/Export.h"

#include <vector>

class Graph;
class GraphNode;

// A uniform whole number from 0 to n.
QW_EXPORT int getRandom(int n);
// Every node at a random point of the canvas.
QW_EXPORT void disperse(Graph* graph, int width, int height);
// Spreads the nodes from the centre until they fill the canvas; nothing
// moves when a node lies outside it or the nodes already reach an edge.
QW_EXPORT void expandLayout(Graph* graph, int width, int height);
