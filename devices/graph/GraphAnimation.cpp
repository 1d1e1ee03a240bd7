/*
 * Precomputes the positions of a transition as two tables, xs and ys, indexed by frame and then by
 * column. The movement methods fill a whole column through explode, while getPosition and
 * setPosition touch just the frame selected by the field frame. moveOut and move read their start
 * from that frame, so the start must be stored with setPosition first.
 */
#include "devices/graph/GraphAnimation.h"

#include <algorithm>
#include <cmath>

#include "library/model/Numbers.h"

int maxFrames = 50;

namespace {
constexpr double halfTurn = 3.1415926;
// The exit lies this far from the centre: past every corner of the canvas.
constexpr double reachDivisor = 1.5;
}  // namespace

// An extent of 800 gives -800. The negation is done in 64 bits because the lowest int has no
// positive counterpart.
int offCanvas(int extent) {
    return Quillwater::clampToInt32(-static_cast<long long>(extent));
}

// The number of columns is fixed here; nodes added to either graph later get no column. A negative
// frame count becomes 0, which leaves the tables empty and makes hasColumn refuse each column.
GraphAnimation::GraphAnimation(Graph* from, Graph* to, int frames)
    : from(from), to(to), frames(std::max(frames, 0)) {
    size_t columns = static_cast<size_t>(size());
    xs.assign(static_cast<size_t>(this->frames), std::vector<int>(columns, 0));
    ys.assign(static_cast<size_t>(this->frames), std::vector<int>(columns, 0));
}

int GraphAnimation::size() {
    return (from != nullptr ? from->size() : 0) + (to != nullptr ? to->size() : 0);
}

// With three nodes in the first graph, index 4 is node 1 of the second.
GraphNode* GraphAnimation::getNode(int index) {
    int fromSize = from != nullptr ? from->size() : 0;
    if (index < 0) return nullptr;
    if (index < fromSize) return from->getNode(index);
    return to != nullptr ? to->getNode(index - fromSize) : nullptr;
}

bool GraphAnimation::hasColumn(int column) const {
    return column >= 0 && !xs.empty() && static_cast<size_t>(column) < xs.front().size();
}

void GraphAnimation::getPosition(int index, int& x, int& y) {
    x = y = 0;
    if (!hasColumn(index) || frame < 0 || frame >= frames) return;
    x = xs[static_cast<size_t>(frame)][static_cast<size_t>(index)];
    y = ys[static_cast<size_t>(frame)][static_cast<size_t>(index)];
}

void GraphAnimation::setPosition(int index, int x, int y) {
    if (!hasColumn(index) || frame < 0 || frame >= frames) return;
    xs[static_cast<size_t>(frame)][static_cast<size_t>(index)] = x;
    ys[static_cast<size_t>(frame)][static_cast<size_t>(index)] = y;
}

void GraphAnimation::doNotMove(int column, int x, int y) {
    explode(column, x, y, x, y);
}

// From 0 to 100 in 50 frames, frame 1 is at 2 and frame 49 at 98. With no frames hasColumn has
// already returned, so the division is never by zero.
void GraphAnimation::explode(int column, int x0, int y0, int x1, int y1) {
    if (!hasColumn(column)) return;
    long long dx = static_cast<long long>(x1) - x0;
    long long dy = static_cast<long long>(y1) - y0;
    for (int f = 0; f < frames; ++f) {
        xs[static_cast<size_t>(f)][static_cast<size_t>(column)] = Quillwater::clampToInt32(x0 + f * dx / frames);
        ys[static_cast<size_t>(f)][static_cast<size_t>(column)] = Quillwater::clampToInt32(y0 + f * dy / frames);
    }
}

void GraphAnimation::exitPoint(int x, int y, int width, int height, int& exitX, int& exitY) const {
    int cx = width / 2;
    int cy = height / 2;
    double w = width, h = height;
    // A 400 by 300 canvas gives the root of 250000 / 1.5, cut to 408, well beyond the 250 from
    // centre to corner.
    double reach = std::trunc(std::sqrt((w * w + h * h) / reachDivisor));
    // A vertical line has no slope to divide by, so it is handled first. The centre itself also
    // comes here and leaves towards smaller y.
    if (x == cx) {
        exitX = x;
        exitY = Quillwater::clampToInt32(static_cast<long long>(y > cy ? cy + reach : cy - reach));
    } else if (y == cy) {
        exitX = Quillwater::clampToInt32(static_cast<long long>(x > cx ? cx + reach : cx - reach));
        exitY = y;
    } else {
        // The slope in real numbers: whole-number division would bend most
        // exits onto the axes.
        double angle = std::atan((static_cast<double>(y) - cy) / (static_cast<double>(x) - cx));
        // atan covers only the half to the right of the centre, so points on the left are turned
        // round. On a 400 by 300 canvas, (100, 50) has slope 1 and would exit at the opposite
        // corner; with the half turn it exits at (-88, -138).
        if (x < cx) angle += halfTurn;
        exitX = Quillwater::clampToInt32(cx + static_cast<long long>(std::cos(angle) * reach));
        exitY = Quillwater::clampToInt32(cy + static_cast<long long>(std::sin(angle) * reach));
    }
}

void GraphAnimation::moveOut(int column, int width, int height) {
    int x, y, exitX, exitY;
    getPosition(column, x, y);
    exitPoint(x, y, width, height, exitX, exitY);
    explode(column, x, y, exitX, exitY);
}

void GraphAnimation::moveIn(int column, int x, int y, int width, int height) {
    int entryX, entryY;
    exitPoint(x, y, width, height, entryX, entryY);
    explode(column, entryX, entryY, x, y);
}

// Two columns stand for one object here. Keeping column2 off the canvas prevents the object from
// showing twice while column travels.
void GraphAnimation::move(int column, int column2, int x, int y, int width, int height) {
    int startX, startY;
    getPosition(column, startX, startY);
    explode(column, startX, startY, x, y);
    doNotMove(column2, offCanvas(width), offCanvas(height));
}
