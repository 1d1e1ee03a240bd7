// What an expression is evaluated against: the library, the song under
// test, the seeds and the mix being filled, named parameters and the time.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quillwater {

class Engine;
class Expression;
class Genre;
class MixEngine;
class MusicData;
class Recipe;
class Song;
class SongCollector;

class QW_EXPORT ExpressionContext {
public:
    // Bits of errorFlags.
    static constexpr int missingValue = 1;
    static constexpr int divisionByZero = 2;

    ExpressionContext(Engine* engine, Song* song, Recipe* recipe);
    ExpressionContext(Engine* engine, Genre* genre);
    // Deletes the parameter expressions.
    ~ExpressionContext();
    ExpressionContext(const ExpressionContext&) = delete;
    ExpressionContext& operator=(const ExpressionContext&) = delete;

    // Clears errorFlags and evaluates; an exception is logged
    // ("Expression evaluation error: " and the tree) and gives 0.
    double as_double(Expression* tree);
    // Clears errorFlags and evaluates; exceptions pass to the caller.
    std::string as_str(Expression* tree);
    // "Now", read once per context.
    int64_t getTime();
    // Deletes what the name held; the context owns the new expression.
    void setParam(std::wstring name, Expression* value);
    // Each control of the recipe as a NumberExpression; nothing for null.
    void setParams(Recipe* recipe);
    // The song that song nodes read: `song` outside seed nodes; inside them
    // the seed at seedIndex when it is a song, else none.
    Song* getCurrentSong() const;

    Engine* engine;
    Song* song;
    std::vector<MusicData*> seeds;
    SongCollector* collector = nullptr;
    Genre* genre = nullptr;
    int seedDepth = 0;
    unsigned int seedIndex = 0;
    int64_t time = 0;
    std::map<std::wstring, std::unique_ptr<Expression>> params;  // an entry may be null
    int errorFlags = 0;
};

// Any node's value as UTF-8 text: its text, or its number ("%ld" when whole,
// else "%lf"), whichever evaluates without error.
std::string getString(Expression* tree, ExpressionContext* ctx);
// A condition over the seeds of a context: without seed references it is
// evaluated once with no song; otherwise once per position of `seeds`, with
// `any` asking for one pass and without it for all. False for a null context.
bool testCondition(ExpressionContext* ctx, Expression* condition, std::vector<MusicData*>& seeds, bool any);
// The same over the mix engine's context; defined with the mix engine, as
// testCondition(mix's context, condition, seeds, any).
bool testCondition(MixEngine& mix, Expression* condition, std::vector<MusicData*>& seeds, bool any);

// Recipes live above the expression language: the recipe code registers how
// a recipe's controls become the parameters of a context (setParams).
using RecipeParamsSource = void (*)(ExpressionContext& context, Recipe* recipe);
void setRecipeParamsSource(RecipeParamsSource source);

}  // namespace Quillwater
