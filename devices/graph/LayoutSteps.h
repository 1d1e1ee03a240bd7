// Steps the graph layouts share.
#pragma once

#include <vector>

class Graph;
class GraphNode;

// A uniform whole number from 0 to n.
int getRandom(int n);
// Every node at a random point of the canvas.
void disperse(Graph* graph, int width, int height);
// Spreads the nodes from the centre until they fill the canvas; nothing
// moves when a node lies outside it or the nodes already reach an edge.
void expandLayout(Graph* graph, int width, int height);
