// Library objects as nodes on a canvas, with the mix that produced them.
#pragma once

#include "foundation/Export.h"

#include <string>
#include <vector>

class GraphLayout;
class GraphListener;
class GraphNode;

namespace Quillwater {
class ByProfile;
class BySongs;
class Engine;
class ListGenerator;
}  // namespace Quillwater

class QW_EXPORT Graph {
public:
    Graph() = default;
    // Takes over the nodes and the three mix objects.
    Graph(std::vector<GraphNode*>& nodes, Quillwater::Engine* engine, Quillwater::BySongs* songs,
          Quillwater::ByProfile* profile, Quillwater::ListGenerator* generator);
    virtual ~Graph();
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    virtual int size();
    // Null for an index outside the graph.
    virtual GraphNode* getNode(int index);
    // 0, 0 for an index outside the graph.
    virtual void getPosition(int index, int& x, int& y);
    virtual void setPosition(int index, int x, int y);

    void doLayout(int width, int height);
    void nodeClicked(GraphNode* node);

    std::vector<GraphNode*> nodes;        // owned
    GraphLayout* layout = nullptr;        // owned
    GraphListener* listener = nullptr;    // not owned
    std::wstring title;
    Quillwater::Engine* engine = nullptr;  // not owned
    Quillwater::BySongs* songs = nullptr;  // owned
    Quillwater::ByProfile* profile = nullptr;  // owned
    Quillwater::ListGenerator* generator = nullptr;  // owned
};
