// One library object placed on the graph view's canvas.
#pragma once

#include "foundation/Export.h"

#include <string>

class QW_EXPORT GraphNode {
public:
    // Kinds of the object behind data.
    static constexpr int songType = 0;
    static constexpr int artistType = 1;
    static constexpr int albumType = 2;
    static constexpr int genreType = 3;
    static constexpr int filterType = 4;
    static constexpr int playlistType = 5;

    GraphNode(void* data, int type) : data(data), type(type) {}
    virtual ~GraphNode() = default;

    // The object's name; empty for an unknown kind or no object.
    virtual std::wstring getName();

    void* data;  // not owned
    int type;
    int x = 0;
    int y = 0;
    bool placed = false;
};
