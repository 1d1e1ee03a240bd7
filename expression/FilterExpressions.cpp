/*
 * Answers whether the current song passes a filter or belongs to a playlist that a tree refers to
 * by name. Loading is kept apart from evaluating: loadNamedPlaylists walks the tree beforehand and
 * loads what it finds, and the playlist node then only asks whether the songs are there. Both
 * resolve names through findPlaylist, so they agree as long as the library's list stays the same.
 */
#include "expression/FilterExpressions.h"

#include <cwchar>

#include "expression/ExpressionContext.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/filters/SongFilter.h"
#include "library/playlists/UserPlaylist.h"

namespace Quillwater {

namespace {

UserPlaylist* findPlaylist(const Engine* engine, const std::wstring& name) {
    for (UserPlaylist* playlist : engine->playlists) {
        if (playlist == nullptr) continue;
        if (playlist->name != nullptr && name == playlist->name) return playlist;
        // Both tests run on one playlist before the next is tried, so an earlier match by path
        // wins over a later match by name.
        if (playlist->fullPath != nullptr && wcscasecmp(playlist->fullPath, name.c_str()) == 0) return playlist;
    }
    return nullptr;
}

}  // namespace

double FilterExpression::as_double(ExpressionContext* ctx) {
    SongFilter* filter = ctx->engine == nullptr ? nullptr : ctx->engine->getFilterByName(name);
    if (filter == nullptr) {
        ctx->errorFlags |= ExpressionContext::missingValue;
        return 0;
    }
    // An expression filter evaluates in a context of its own, so errors inside it do not reach
    // ctx.
    return filter->applyFilter(ctx->engine, ctx->getCurrentSong()) ? 1 : 0;
}

std::string FilterExpression::dbg() const {
    return "filter " + squash(name.c_str());
}

double PlaylistExpression::as_double(ExpressionContext* ctx) {
    UserPlaylist* playlist = ctx->engine == nullptr ? nullptr : findPlaylist(ctx->engine, name);
    if (playlist == nullptr || !playlist->isLoaded(false)) {
        ctx->errorFlags |= ExpressionContext::missingValue;
        return 0;
    }
    return playlist->contains(ctx->getCurrentSong()) ? 1 : 0;
}

std::string PlaylistExpression::dbg() const {
    return "playlist " + squash(name.c_str());
}

bool loadNamedPlaylists(Expression* tree, Engine* engine) {
    if (tree == nullptr || engine == nullptr) return false;
    class Loader : public ExpressionVisitor {
    public:
        explicit Loader(Engine* engine) : engine(engine) {}
        void visit(Expression* node) override {
            auto* named = dynamic_cast<PlaylistExpression*>(node);
            if (named == nullptr) return;
            UserPlaylist* playlist = findPlaylist(engine, named->name);
            if (playlist == nullptr) {
                // Only noted: the caller gets false and can try again later.
                allFound = false;
                return;
            }
            if (playlist == named->cachedPlaylist) return;
            // Remembered before the load, so a later pass that finds the same playlist returns
            // above without loading again.
            named->cachedPlaylist = playlist;
            if (!playlist->isLoaded(false)) playlist->load(engine);
        }
        Engine* engine;
        bool allFound = true;
    };
    Loader loader(engine);
    tree->accept(&loader);
    return loader.allFound;
}

}  // namespace Quillwater
