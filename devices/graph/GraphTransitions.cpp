/*
 * Builds the animation between two graphs by deciding for each node whether it stays, leaves,
 * arrives or travels. Nodes of the first graph use their own index as column, and those of the
 * second are shifted by the size of the first. Objects are matched by the address in data, not by
 * name. The animation keeps pointers to both graphs, so they must outlive it.
 */
#include "devices/graph/GraphTransitions.h"

#include <memory>
#include <vector>

#include "devices/graph/GraphAnimation.h"
#include "devices/graph/GraphNode.h"
#include "library/model/Song.h"

namespace {

// The first node holding the object; -1 when none does.
int indexOfData(Graph* graph, void* data) {
    for (int i = 0; i < graph->size(); ++i)
        if (graph->getNode(i)->data == data) return i;
    return -1;
}

// The type is checked before the cast, since data may point to another class. The artist and album
// are compared as plain addresses because the closed object may be either.
bool songBelongsTo(GraphNode* node, void* data) {
    if (node->type != GraphNode::songType || node->data == nullptr) return false;
    auto* song = static_cast<Quillwater::Song*>(node->data);
    return static_cast<void*>(song->artist) == data || static_cast<void*>(song->album) == data;
}

// The node of the first graph starts where it was and leaves the canvas.
void leave(GraphAnimation* animation, Graph* from, int index, int width, int height) {
    int x, y;
    from->getPosition(index, x, y);
    // This writes frame 0, the one a new animation shows, and moveOut takes its start from there.
    // Without it the node would start from (0, 0).
    animation->setPosition(index, x, y);
    animation->moveOut(index, width, height);
}

}  // namespace

GraphAnimation* expandTransition(Graph* from, Graph* to, int width, int height, bool expanding, void* data) {
    if (from == nullptr || to == nullptr) return nullptr;
    auto animation = std::make_unique<GraphAnimation>(from, to, maxFrames);
    int fromSize = from->size();
    if (expanding) {
        // If no node holds data, the new nodes spread out from (0, 0).
        int openedX = 0, openedY = 0;
        if (int opened = indexOfData(from, data); opened >= 0) from->getPosition(opened, openedX, openedY);
        for (int i = 0; i < fromSize; ++i) {
            if (from->getNode(i)->data == data) {
                int x, y;
                from->getPosition(i, x, y);
                animation->doNotMove(i, x, y);
            } else {
                leave(animation.get(), from, i, width, height);
            }
        }
        // The new nodes burst out of the place of the opened one, which itself stands still in its
        // old column.
        for (int j = 0; j < to->size(); ++j) {
            int x, y;
            to->getPosition(j, x, y);
            animation->explode(fromSize + j, openedX, openedY, x, y);
        }
        return animation.release();
    }
    int closed = indexOfData(to, data);
    int closedX = 0, closedY = 0;
    if (closed >= 0) to->getPosition(closed, closedX, closedY);
    // A closed node that is missing reads as (0, 0), so nothing gathers and the songs leave like
    // other nodes. A node found with a coordinate below 1 is treated the same way.
    bool gather = closedX >= 1 && closedY >= 1;
    for (int i = 0; i < fromSize; ++i) {
        if (gather && songBelongsTo(from->getNode(i), data)) {
            int x, y;
            from->getPosition(i, x, y);
            animation->explode(i, x, y, closedX, closedY);
        } else {
            leave(animation.get(), from, i, width, height);
        }
    }
    for (int j = 0; j < to->size(); ++j) {
        int x, y;
        to->getPosition(j, x, y);
        // The closed node is held off the canvas while its songs converge on its place; the others
        // come in from outside.
        if (j == closed)
            animation->doNotMove(fromSize + j, offCanvas(width), offCanvas(height));
        else
            animation->moveIn(fromSize + j, x, y, width, height);
    }
    return animation.release();
}

GraphAnimation* remixTransition(Graph* from, Graph* to, int width, int height) {
    if (from == nullptr || to == nullptr) return nullptr;
    auto animation = std::make_unique<GraphAnimation>(from, to, maxFrames);
    int fromSize = from->size();
    // Marks the columns of the second graph that move has already filled, so that the last loop
    // does not overwrite them with an arrival.
    std::vector<bool> partnered(static_cast<size_t>(to->size()), false);
    for (int i = 0; i < fromSize; ++i) {
        // If several nodes of the first graph hold the same object, they travel to the same
        // partner, the first match in the second graph.
        int partner = indexOfData(to, from->getNode(i)->data);
        if (partner < 0) {
            leave(animation.get(), from, i, width, height);
            continue;
        }
        partnered[static_cast<size_t>(partner)] = true;
        int x, y, targetX, targetY;
        from->getPosition(i, x, y);
        to->getPosition(partner, targetX, targetY);
        // move starts from the position in the frame shown, so the old place has to be stored
        // before it is called.
        animation->setPosition(i, x, y);
        animation->move(i, fromSize + partner, targetX, targetY, width, height);
    }
    for (int j = 0; j < to->size(); ++j) {
        if (partnered[static_cast<size_t>(j)]) continue;
        int x, y;
        to->getPosition(j, x, y);
        animation->moveIn(fromSize + j, x, y, width, height);
    }
    // Ownership passes to the caller only here; until then the unique_ptr frees the animation if
    // an allocation throws.
    return animation.release();
}

GraphAnimation* changeContextTransition(Graph* from, Graph* to, int width, int height) {
    return remixTransition(from, to, width, height);
}
