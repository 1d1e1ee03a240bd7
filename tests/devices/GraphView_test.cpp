// The graph view model: layouts and the animations between graphs, checked
// against exact pixel positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "devices/graph/CircleLayout.h"
#include "devices/graph/ConstrainedLayout.h"
#include "devices/graph/Graph.h"
#include "devices/graph/GraphAnimation.h"
#include "devices/graph/GraphListener.h"
#include "devices/graph/GraphNode.h"
#include "devices/graph/GraphTransitions.h"
#include "devices/graph/LayoutSteps.h"
#include "devices/graph/SearchLayout.h"
#include "foundation/WideText.h"
#include "library/filters/SongFilter.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"
#include "support/LibraryBuilder.h"

namespace {

using Point = std::pair<int, int>;

// A graph of nodes at the given points, each holding the object given (or a
// distinct dummy address).
std::unique_ptr<Graph> graphAt(const std::vector<Point>& points, std::vector<void*> data = {}, int type = 1) {
    static char dummies[64];
    std::vector<GraphNode*> nodes;
    for (size_t i = 0; i < points.size(); ++i) {
        auto* node = new GraphNode(i < data.size() ? data[i] : &dummies[i % 64], type);
        node->x = points[i].first;
        node->y = points[i].second;
        nodes.push_back(node);
    }
    return std::make_unique<Graph>(nodes, nullptr, nullptr, nullptr, nullptr);
}

std::vector<Point> positions(Graph& graph) {
    std::vector<Point> out;
    for (int i = 0; i < graph.size(); ++i) {
        int x, y;
        graph.getPosition(i, x, y);
        out.emplace_back(x, y);
    }
    return out;
}

Point at(GraphAnimation& animation, int frame, int column) {
    animation.frame = frame;
    int x, y;
    animation.getPosition(column, x, y);
    return {x, y};
}

// Every frame of the column on the straight line, one step short of the end.
void expectMove(GraphAnimation& animation, int column, Point start, Point end) {
    int frames = animation.frames;
    for (int f = 0; f < frames; ++f) {
        Point expected{start.first + f * (end.first - start.first) / frames,
                       start.second + f * (end.second - start.second) / frames};
        ASSERT_EQ(at(animation, f, column), expected) << "column " << column << " frame " << f;
    }
}

void expectStill(GraphAnimation& animation, int column, Point where) {
    expectMove(animation, column, where, where);
}

// Three nodes, every pair wanted the same distance apart.
std::unique_ptr<ConstrainedLayout> equalTargets(int distance) {
    auto layout = std::make_unique<ConstrainedLayout>(3);
    for (auto [a, b] : {Point(0, 1), Point(0, 2), Point(1, 2)}) layout->set(a, b, distance);
    return layout;
}

class ClickRecorder : public GraphListener {
public:
    void nodeClicked(Graph* graph, GraphNode* node) override { clicks.emplace_back(graph, node); }
    void nodeHovered(Graph*, GraphNode*) override {}
    void graphChanged(Graph*) override {}
    std::vector<std::pair<Graph*, GraphNode*>> clicks;
};

}  // namespace

TEST(GraphView, CircleLayoutTruncatesTowardZero) {
    auto graph = graphAt({{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    graph->layout = new CircleLayout();
    graph->doLayout(200, 100);
    std::vector<Point> expected{{100, 89}, {140, 50}, {100, 11}, {61, 50}};
    EXPECT_EQ(positions(*graph), expected);

    std::vector<GraphNode*> plain;
    for (int i = 0; i < 4; ++i) plain.push_back(new GraphNode(nullptr, 0));
    circleLayout(plain, 200, 100);
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(Point(plain[i]->x, plain[i]->y), expected[i]);
        delete plain[i];
    }

    // Nothing to place, nothing to divide by.
    Graph empty;
    CircleLayout().layout(&empty, 200, 100);
    std::vector<GraphNode*> none;
    circleLayout(none, 200, 100);
}

TEST(GraphView, ExpandLayoutFillsTheCanvasByTheSmallerScale) {
    struct Case {
        const char* what;
        std::vector<Point> before;
        int width, height;
        std::vector<Point> after;
    } cases[] = {
        {"horizontal scale 4", {{300, 350}, {500, 450}, {400, 400}}, 800, 800, {{0, 200}, {800, 600}, {400, 400}}},
        {"vertical scale 2 wins", {{300, 200}, {500, 600}}, 800, 800, {{200, 0}, {600, 800}}},
        {"a node outside the canvas", {{300, 350}, {900, 450}}, 800, 800, {{300, 350}, {900, 450}}},
        {"a node on the edge", {{0, 350}, {500, 450}}, 800, 800, {{0, 350}, {500, 450}}},
        {"all on the centre", {{400, 400}, {400, 400}}, 800, 800, {{400, 400}, {400, 400}}},
        {"no canvas", {{5, 5}}, 0, 0, {{5, 5}}},
    };
    for (const Case& test : cases) {
        auto graph = graphAt(test.before);
        expandLayout(graph.get(), test.width, test.height);
        EXPECT_EQ(positions(*graph), test.after) << test.what;
    }
    Graph empty;
    expandLayout(&empty, 800, 800);
    expandLayout(nullptr, 800, 800);
}

TEST(GraphView, SearchLayoutStacksEachTypeInItsColumn) {
    std::vector<GraphNode*> nodes{new GraphNode(nullptr, 2), new GraphNode(nullptr, 0), new GraphNode(nullptr, 2),
                                  new GraphNode(nullptr, 1), new GraphNode(nullptr, 0), new GraphNode(nullptr, 4)};
    Graph graph(nodes, nullptr, nullptr, nullptr, nullptr);
    auto* layout = new SearchLayout(4);
    layout->types = {0, 1, 2};
    graph.layout = layout;
    graph.doLayout(300, 500);
    // Columns at 15, 115 and 215; rows 100 high from 50. Type 4 has no column.
    EXPECT_EQ(positions(graph), (std::vector<Point>{{215, 50}, {15, 50}, {215, 150}, {115, 50}, {15, 150}, {0, 0}}));

    // A wide canvas still starts the first column at 15, a narrow one nearer.
    layout->types = {0};
    graph.doLayout(2000, 500);
    EXPECT_EQ(positions(graph)[1], Point(15, 50));
    graph.doLayout(20, 500);
    EXPECT_EQ(positions(graph)[1], Point(10, 50));

    // No columns or a negative row count lay out nothing.
    auto before = positions(graph);
    layout->types.clear();
    graph.doLayout(300, 500);
    layout->types = {0};
    layout->rows = -1;
    graph.doLayout(300, 500);
    EXPECT_EQ(positions(graph), before);
}

TEST(GraphView, ConstrainedLayoutIterationsAndTargets) {
    struct Case {
        int count, iterations;
    } cases[] = {{0, 100}, {3, 100}, {10, 100}, {11, 8}, {31, 1}, {32, 0}, {100000, 0}};
    for (const Case& test : cases)
        EXPECT_EQ(ConstrainedLayout(test.count, nullptr).iterations, test.iterations) << test.count;

    ConstrainedLayout layout(3);
    layout.set(2, 0, 70);
    EXPECT_EQ(layout.distance(0, 2), 70);
    EXPECT_EQ(layout.distance(2, 0), 70);
    EXPECT_EQ(layout.distance(1, 1), 0);
    layout.set(1, 1, 5);
    layout.set(-1, 2, 5);
    layout.set(0, 3, 5);
    EXPECT_EQ(layout.distance(1, 1), 0);
    EXPECT_EQ(layout.distance(0, 3), 0);
    EXPECT_EQ(layout.distance(-1, 2), 0);

    // Rows handed over are used as they are, and freed with the layout.
    int** rows = new int*[2];
    rows[0] = new int[2]{0, 42};
    rows[1] = new int[2]{0, 0};
    ConstrainedLayout given(2, rows);
    EXPECT_EQ(given.distance(1, 0), 42);
}

TEST(GraphView, ConstrainedScoresAreNotFiniteWithoutAReference) {
    auto triangle = equalTargets(100);
    ConstrainedLayout& layout = *triangle;
    auto graph = graphAt({{100, 100}, {200, 100}, {100, 200}});
    // Node 1: D0 = 100, node 2 is 141.42 away against a target ratio of 1.
    EXPECT_NEAR(layout.score(graph.get(), 1), std::pow(std::sqrt(2.0) - 1, 2), 1e-9);
    EXPECT_NEAR(layout.score(graph.get(), 1, 150, 100), std::pow(std::sqrt(50.0 * 50 + 100 * 100) / 50 - 1, 2), 1e-9);
    EXPECT_FALSE(std::isfinite(layout.score(graph.get(), 0)));
    EXPECT_FALSE(std::isfinite(layout.score(graph.get(), 1, 100, 100)));  // on node 0
    EXPECT_FALSE(std::isfinite(layout.score(graph.get(), 7)));
    layout.set(0, 2, 0);
    EXPECT_FALSE(std::isfinite(layout.score(graph.get(), 2)));
}

TEST(GraphView, ConstrainedLayoutClimbsTowardTheTargets) {
    // An equilateral triangle asked of a right angle: both free nodes move
    // until their scores fall far below where they started.
    auto triangle = equalTargets(60);
    ConstrainedLayout& layout = *triangle;
    auto graph = graphAt({{200, 200}, {260, 200}, {200, 320}});
    graph->getNode(0)->placed = true;  // keep these starting points
    double before = layout.score(graph.get(), 1) + layout.score(graph.get(), 2);
    layout.layout(graph.get(), 400, 400);
    auto after = positions(*graph);
    EXPECT_EQ(after[0], Point(200, 200));
    double remaining = layout.score(graph.get(), 1) + layout.score(graph.get(), 2);
    EXPECT_LT(remaining, before / 10) << after[1].first << "," << after[1].second << " " << after[2].first << ","
                                      << after[2].second;
    for (const Point& p : after) {
        EXPECT_GE(p.first, 0);
        EXPECT_LE(p.first, 400);
        EXPECT_GE(p.second, 0);
        EXPECT_LE(p.second, 400);
    }
}

TEST(GraphView, ConstrainedLayoutOfManyNodesOnlyDispersesAndExpands) {
    std::srand(7);
    std::vector<GraphNode*> nodes;
    for (int i = 0; i < 32; ++i) nodes.push_back(new GraphNode(nullptr, 0));
    Graph graph(nodes, nullptr, nullptr, nullptr, nullptr);
    ConstrainedLayout layout(32);
    layout.layout(&graph, 640, 480);
    auto placed = positions(graph);
    EXPECT_EQ(placed[0], Point(320, 240));  // the first node at the centre
    for (const Point& p : placed) {
        EXPECT_GE(p.first, 0);
        EXPECT_LE(p.first, 640);
        EXPECT_GE(p.second, 0);
        EXPECT_LE(p.second, 480);
    }
    // Laid out again with a node placed: no dispersal, and expanding a
    // layout that already fills the canvas changes nothing.
    graph.getNode(3)->placed = true;
    layout.layout(&graph, 640, 480);
    EXPECT_EQ(positions(graph), placed);
}

TEST(GraphView, BadInputNeverCrashesALayout) {
    Graph empty;
    ConstrainedLayout(0).layout(&empty, 100, 100);
    ConstrainedLayout(-5).layout(&empty, 100, 100);
    ConstrainedLayout(3).layout(nullptr, 100, 100);
    SearchLayout(3).layout(&empty, 100, 100);

    // More nodes than targets: the missing targets read as 0.
    auto graph = graphAt({{10, 10}, {20, 20}, {30, 30}, {40, 40}, {50, 50}});
    ConstrainedLayout small(2);
    small.set(0, 1, 10);
    small.layout(graph.get(), 100, 100);
    // A canvas of no size or a negative one.
    ConstrainedLayout(3).layout(graph.get(), 0, 0);
    ConstrainedLayout(3).layout(graph.get(), -10, -10);
    CircleLayout().layout(graph.get(), -10, -10);

    // Empty node slots are left out of the graph.
    std::vector<GraphNode*> holes{nullptr, new GraphNode(nullptr, 0), nullptr};
    Graph holed(holes, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(holed.size(), 1);
    int x = 1, y = 1;
    holed.getPosition(5, x, y);
    EXPECT_EQ(Point(x, y), Point(0, 0));
    EXPECT_EQ(holed.getNode(-1), nullptr);
    holed.setPosition(9, 1, 1);
}

TEST(GraphView, RandomPointsStayOnTheCanvas) {
    std::srand(11);
    for (int i = 0; i < 200; ++i) {
        int value = getRandom(10);
        EXPECT_GE(value, 0);
        EXPECT_LE(value, 10);
    }
    EXPECT_EQ(getRandom(0), 0);
    auto graph = graphAt({{-5, -5}, {900, 900}, {0, 0}});
    disperse(graph.get(), 50, 30);
    for (const Point& p : positions(*graph)) {
        EXPECT_GE(p.first, 0);
        EXPECT_LE(p.first, 50);
        EXPECT_GE(p.second, 0);
        EXPECT_LE(p.second, 30);
    }
}

TEST(GraphView, AnimationPrimitives) {
    auto from = graphAt({{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}});
    auto to = graphAt({{0, 0}, {0, 0}});
    GraphAnimation animation(from.get(), to.get(), 50);
    EXPECT_EQ(animation.size(), 9);
    EXPECT_EQ(animation.getNode(7), to->getNode(0));
    EXPECT_EQ(animation.getNode(2), from->getNode(2));
    EXPECT_EQ(animation.getNode(9), nullptr);

    animation.explode(0, 0, 0, 100, 0);
    EXPECT_EQ(at(animation, 49, 0), Point(98, 0));
    EXPECT_EQ(at(animation, 25, 0), Point(50, 0));
    EXPECT_EQ(at(animation, 0, 0), Point(0, 0));

    animation.doNotMove(1, 7, 9);
    expectStill(animation, 1, {7, 9});

    // On a 200 by 100 canvas the exits lie 182 pixels from the centre
    // (100, 50), along the line from the centre through the node.
    struct Exit {
        Point from, exit;
    } exits[] = {
        {{100, 80}, {100, 232}},
        {{100, 20}, {100, -132}},
        {{150, 50}, {282, 50}},
        {{50, 50}, {-82, 50}},
        {{160, 70}, {272, 107}},  // a slope of one third, not rounded to 0
        {{40, 30}, {-72, -7}},
    };
    int column = 2;
    for (const Exit& exit : exits) {
        animation.frame = 0;
        animation.setPosition(column, exit.from.first, exit.from.second);
        animation.moveOut(column, 200, 100);
        expectMove(animation, column, exit.from, exit.exit);
        animation.moveIn(column, exit.from.first, exit.from.second, 200, 100);
        expectMove(animation, column, exit.exit, exit.from);
    }

    // move starts from the position in the frame shown.
    animation.frame = 10;
    animation.setPosition(0, 30, 40);
    animation.move(0, 8, 130, 90, 200, 100);
    expectMove(animation, 0, {30, 40}, {130, 90});
    expectStill(animation, 8, {-200, -100});

    // Columns and frames outside the animation are ignored.
    animation.explode(99, 0, 0, 1, 1);
    animation.frame = 50;
    animation.setPosition(0, 5, 5);
    int x = 3, y = 3;
    animation.getPosition(0, x, y);
    EXPECT_EQ(Point(x, y), Point(0, 0));
    GraphAnimation none(nullptr, nullptr, 0);
    EXPECT_EQ(none.size(), 0);
    none.moveOut(0, 200, 100);
    EXPECT_EQ(none.getNode(0), nullptr);
}

TEST(GraphView, RemixTransitionPairsNodesByTheirObject) {
    int a, b, c;
    auto from = graphAt({{10, 10}, {20, 20}}, {&a, &b});
    auto to = graphAt({{50, 50}, {60, 60}}, {&b, &c});
    std::unique_ptr<GraphAnimation> animation(remixTransition(from.get(), to.get(), 200, 100));
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->frames, maxFrames);
    expectMove(*animation, 0, {10, 10}, {-66, -23});  // a leaves
    expectMove(*animation, 1, {20, 20}, {50, 50});    // b glides to its new place
    expectStill(*animation, 2, {-200, -100});         // while its new node waits off the canvas
    expectMove(*animation, 3, {-76, 94}, {60, 60});   // c arrives

    std::unique_ptr<GraphAnimation> same(changeContextTransition(from.get(), to.get(), 200, 100));
    ASSERT_NE(same, nullptr);
    for (int column = 0; column < 4; ++column)
        for (int f = 0; f < maxFrames; ++f) EXPECT_EQ(at(*same, f, column), at(*animation, f, column));

    EXPECT_EQ(remixTransition(nullptr, to.get(), 200, 100), nullptr);
    EXPECT_EQ(remixTransition(from.get(), nullptr, 200, 100), nullptr);
    EXPECT_EQ(changeContextTransition(nullptr, nullptr, 200, 100), nullptr);
}

TEST(GraphView, ExpandingAndCollapsingAnArtist) {
    std::unique_ptr<Quillwater::Artist> opened(qwtest::newArtist(L"Opened"));
    std::unique_ptr<Quillwater::Artist> other(qwtest::newArtist(L"Other"));
    Quillwater::Song first, second, stranger;
    first.artist = opened.get();
    second.artist = opened.get();
    stranger.artist = other.get();

    // Expanding: the artist stays, its neighbour leaves, its songs spread
    // out from where it was.
    auto artists = graphAt({{30, 30}, {100, 80}}, {other.get(), opened.get()});
    auto songs = graphAt({{10, 10}, {190, 90}, {60, 60}}, {&first, &second, &stranger}, 0);
    std::unique_ptr<GraphAnimation> expand(
        expandTransition(artists.get(), songs.get(), 200, 100, true, opened.get()));
    ASSERT_NE(expand, nullptr);
    expectMove(*expand, 0, {30, 30}, {-74, 1});
    expectStill(*expand, 1, {100, 80});
    expectMove(*expand, 2, {100, 80}, {10, 10});
    expectMove(*expand, 3, {100, 80}, {190, 90});
    expectMove(*expand, 4, {100, 80}, {60, 60});

    // Collapsing: the artist's songs gather on it, the others leave; the
    // artist's own node waits off the canvas, the other artist arrives.
    std::unique_ptr<GraphAnimation> collapse(
        expandTransition(songs.get(), artists.get(), 200, 100, false, opened.get()));
    ASSERT_NE(collapse, nullptr);
    expectMove(*collapse, 0, {10, 10}, {100, 80});
    expectMove(*collapse, 1, {190, 90}, {100, 80});
    expectMove(*collapse, 2, {60, 60}, {-76, 94});
    expectMove(*collapse, 3, {-74, 1}, {30, 30});
    expectStill(*collapse, 4, {-200, -100});

    // A target on the canvas edge gathers nothing: every song leaves.
    artists->setPosition(1, 0, 80);
    std::unique_ptr<GraphAnimation> edge(expandTransition(songs.get(), artists.get(), 200, 100, false, opened.get()));
    expectMove(*edge, 0, {10, 10}, {-66, -23});

    // Opening an object the first graph lacks spreads from the corner.
    int missing;
    std::unique_ptr<GraphAnimation> fromCorner(
        expandTransition(artists.get(), songs.get(), 200, 100, true, &missing));
    expectMove(*fromCorner, 2, {0, 0}, {10, 10});
    EXPECT_EQ(expandTransition(nullptr, songs.get(), 200, 100, true, &missing), nullptr);
}

TEST(GraphView, NodesAreNamedAfterTheirObjectsAndClicksReachTheListener) {
    Quillwater::Song song;
    song.title = ::copyString(L"Song Title");
    std::unique_ptr<Quillwater::Artist> artist(qwtest::newArtist(L"An Artist"));
    std::unique_ptr<Quillwater::Album> album(qwtest::newAlbum(L"An Album"));
    Quillwater::Genre genre(1);
    genre.name = ::copyString(L"A Genre");
    Quillwater::SongFilter filter(Quillwater::SongFilter::userType);
    filter.name = L"A Filter";
    Quillwater::UserPlaylist playlist;
    playlist.name = ::copyString(L"A List");
    std::vector<std::pair<GraphNode, std::wstring>> cases{
        {GraphNode(&song, 0), L"Song Title"},   {GraphNode(artist.get(), 1), L"An Artist"},
        {GraphNode(album.get(), 2), L"An Album"}, {GraphNode(&genre, 3), L"A Genre"}, {GraphNode(&filter, 4), L"A Filter"},
        {GraphNode(&playlist, 5), L"A List"},   {GraphNode(&song, 9), L""},
        {GraphNode(nullptr, 0), L""},
    };
    for (auto& [node, name] : cases) EXPECT_EQ(node.getName(), name) << node.type;

    auto graph = graphAt({{1, 1}, {2, 2}});
    graph->nodeClicked(graph->getNode(1));  // no listener: nothing happens
    ClickRecorder recorder;
    graph->listener = &recorder;
    graph->nodeClicked(graph->getNode(1));
    ASSERT_EQ(recorder.clicks.size(), 1u);
    EXPECT_EQ(recorder.clicks[0].first, graph.get());
    EXPECT_EQ(recorder.clicks[0].second, graph->getNode(1));
    graph->doLayout(100, 100);  // no layout: positions stay
    EXPECT_EQ(positions(*graph), (std::vector<Point>{{1, 1}, {2, 2}}));
}
