// Whether the current song passes a named song filter or belongs to a named
// user playlist of the context's library.
#pragma once

#include <string>

#include "expression/Expression.h"

namespace Quillwater {

class Engine;
class UserPlaylist;

// The filter is looked up by name at every evaluation: filters can be
// removed from the library while trees that name them live on.
class FilterExpression : public Expression {
public:
    explicit FilterExpression(std::wstring name) : name(std::move(name)) { weight = 3; }
    // 1 when the song passes the first filter of that name; error bit 1 and 0
    // when the library has none.
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    Expression* copy() const override { return newCopy<FilterExpression>(name); }
    int getParserType() const override { return booleanParserType; }
    bool isPrimitive() const override { return true; }

    std::wstring name;
};

// The playlist is looked up at every evaluation (by exact name, or by file
// path in any case), since playlists can be removed while trees live on.
// Evaluation itself never reads files: loadNamedPlaylists loads the playlist
// before a tree is evaluated over songs.
class PlaylistExpression : public Expression {
public:
    explicit PlaylistExpression(std::wstring name) : name(std::move(name)) { weight = 3; }
    // 1 when the playlist contains the song; error bit 1 and 0 when the
    // library has no such playlist or its songs are not loaded.
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    Expression* copy() const override { return newCopy<PlaylistExpression>(name); }
    int getParserType() const override { return booleanParserType; }
    bool isPrimitive() const override { return true; }

    std::wstring name;
    // The playlist this node found (and loaded when it was not); only
    // compared, never followed, since it may since have been removed.
    const UserPlaylist* cachedPlaylist = nullptr;
};

// Finds the playlist each `playlist` node of the tree names and loads it
// when its songs are not loaded, at most once per node and playlist. Called
// once before a tree is evaluated over songs, by the thread that holds the
// engine lock (a load changes the playlist), never inside an evaluation.
// False while a node names a playlist the library does not have.
bool loadNamedPlaylists(Expression* tree, Engine* engine);

}  // namespace Quillwater
