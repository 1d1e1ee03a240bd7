/*
 * Keeps the nodes of one view and gives layouts and animations access to them by index. Positions
 * are stored in the nodes themselves, so what a layout writes through setPosition is what
 * getPosition returns next. doLayout and nodeClicked pass the work on to the layout and the
 * listener, and do nothing when these are not set.
 */
#include "devices/graph/Graph.h"

#include "devices/graph/GraphLayout.h"
#include "devices/graph/GraphListener.h"
#include "devices/graph/GraphNode.h"
#include "library/playlists/ListGenerator.h"
#include "library/playlists/StoredMix.h"

Graph::Graph(std::vector<GraphNode*>& nodes, Quillwater::Engine* engine, Quillwater::BySongs* songs,
             Quillwater::ByProfile* profile, Quillwater::ListGenerator* generator)
    : engine(engine), songs(songs), profile(profile), generator(generator) {
    // An empty slot would leave a hole every layout trips over.
    for (GraphNode* node : nodes)
        if (node != nullptr) this->nodes.push_back(node);
}

Graph::~Graph() {
    // The fields are raw pointers an embedding view reads and sets; the graph owns what they hold.
    for (GraphNode* node : nodes) delete node;
    // Deleting null is harmless, so a graph without layout or mix objects needs no checks. A
    // layout must not be shared between graphs.
    delete layout;
    delete songs;
    delete profile;
    delete generator;
}

int Graph::size() {
    return static_cast<int>(nodes.size());
}

// The check calls the virtual size(), so a subclass that overrides size() must override this as
// well, as GraphAnimation does.
GraphNode* Graph::getNode(int index) {
    if (index < 0 || index >= size()) return nullptr;
    return nodes[static_cast<size_t>(index)];
}

void Graph::getPosition(int index, int& x, int& y) {
    GraphNode* node = getNode(index);
    x = node != nullptr ? node->x : 0;
    y = node != nullptr ? node->y : 0;
}

void Graph::setPosition(int index, int x, int y) {
    if (GraphNode* node = getNode(index)) {
        node->x = x;
        node->y = y;
    }
}

void Graph::doLayout(int width, int height) {
    if (layout != nullptr) layout->layout(this, width, height);
}

void Graph::nodeClicked(GraphNode* node) {
    if (listener != nullptr) listener->nodeClicked(this, node);
}
