// The ingredients one by one: reading their elements, the distances they
// make and the rules they add, on songs whose values the tests set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "expression/Expression.h"
#include "expression/ExpressionContext.h"
#include "expression/Parser.h"
#include "foundation/TinyXml.h"
#include "library/distance/SongDistance.h"
#include "mix/AcousticDistance.h"
#include "mix/BumperInserter.h"
#include "mix/CoreDistanceSpices.h"
#include "mix/ConstraintSpice.h"
#include "mix/DistanceTweaks.h"
#include "mix/MixEngine.h"
#include "mix/MixTestSupport.h"
#include "mix/Recipe.h"
#include "mix/RecipeBook.h"
#include "mix/Rejectors.h"
#include "mix/WeightedSpice.h"

namespace {

using namespace Quillwater;
using namespace mixtest;

// An element as the recipe reader leaves it.
std::unique_ptr<TinyNode> element(const std::string& name, std::map<std::string, std::string> values,
                                  std::string text = "") {
    auto node = std::make_unique<TinyNode>(name);
    node->values = std::move(values);
    // The text is stored beside the attributes under a key of one space. Empty text adds no key,
    // so the element looks as if it had none.
    if (!text.empty()) node->values[" "] = text;
    return node;
}

TEST(RecipeValues, ConstantsAreDigitsWithOptionalPoints) {
    struct Case {
        const char* text;
        bool integerOnly;
        bool constant;
    } cases[] = {{"12", true, true},  {"007", true, true}, {"7.5", true, false}, {"7.5", false, true},
                 {"1..2", false, true}, {".", false, false}, {"", false, false},   {"-3", false, false},
                 {"1e3", false, false}, {"year", false, false}};
    // A constant consists of digits, plus points where they are allowed, and needs at least one
    // digit. A sign or an exponent makes it an expression, while 1..2 still counts as a constant.
    for (const Case& c : cases) EXPECT_EQ(isConstant(c.text, c.integerOnly), c.constant) << c.text;
    // The value is cut towards zero, so -0.9 becomes 0 and not -1. NaN becomes 0 and huge values
    // stop at the largest int, since converting them directly would be undefined in C++.
    EXPECT_EQ(truncatedValue(1.99), 1);
    EXPECT_EQ(truncatedValue(-0.9), 0);
    EXPECT_EQ(truncatedValue(std::nan("")), 0);
    EXPECT_EQ(truncatedValue(1e300), std::numeric_limits<int>::max());
}

TEST(AcousticDistanceSpice, StyleAndGroupValues) {
    RecipeBook book;
    Recipe recipe(L"R");
    struct Case {
        std::string style;
        int expected;
        bool expression;
    } cases[] = {{"150", 150, false}, {"200", 200, false}, {"201", 20, false}, {"007", 7, false},
                 {"", 20, false},     {"7.5", 20, true},   {"-3", 20, true}};
    // A whole number up to 200 is taken as it is, and 201 falls back to the default of 20. The
    // texts 7.5 and -3 are not whole constants, so they are kept as expressions while style stays
    // at 20.
    for (const Case& c : cases) {
        AcousticDistance distance;
        auto node = element("acoustic", {{"style", c.style}});
        EXPECT_TRUE(distance.initialize(book, &recipe, node.get()));
        EXPECT_EQ(distance.style, c.expected) << c.style;
        EXPECT_EQ(distance.styleExpression != nullptr, c.expression) << c.style;
    }
    // Only the exact lower-case words on and true switch the group on; anything else, 1 included,
    // leaves it off.
    for (auto [value, on] : std::vector<std::pair<std::string, bool>>{
             {"on", true}, {"true", true}, {"On", false}, {"yes", false}, {"1", false}}) {
        AcousticDistance distance;
        auto node = element("acoustic", {{"group", value}});
        distance.initialize(book, &recipe, node.get());
        EXPECT_EQ(distance.group, on) << value;
    }
    AcousticDistance invalid;
    auto node = element("acoustic", {{"style", "year +"}});
    // A style that cannot be parsed does not fail the element: it reports the error and keeps the
    // default.
    EXPECT_TRUE(invalid.initialize(book, &recipe, node.get()));
    EXPECT_EQ(invalid.style, 20);
    // The book is shared by all the cases above, so a list of exactly one error also shows that
    // none of them reported anything.
    EXPECT_EQ(book.errors, (std::vector<std::wstring>{L"[R] Acoustic style is invalid: year +"}));
}

TEST(AcousticDistanceSpice, TheStyleExpressionChoosesTheDistanceAtEveryMix) {
    Library library;
    std::vector<Song*> songs = library.line(3);
    library.album(L"Album")->profile = profileOf({1, 1, 1});  // the album owns it
    std::vector<MusicData*> seeds = seedsOf({songs[0]});
    std::unique_ptr<AcousticDistance> spice(createDefaultDistance());

    struct Case {
        double style;
        std::string single;
        std::string several;
    } cases[] = {{0, "BasicSongDistance", "MultiSongDistance"},
                 {0.9, "BasicSongDistance", "MultiSongDistance"},
                 {1.99, "DistanceWithProfile", "MultiSongDistanceWithProfile"},
                 {20, "DistanceWithProfile", "MultiSongDistanceWithProfile"}};
    // One spice serves every case, with only the parameter changed between mixes, so the style
    // must be read when a distance is created. It is truncated first: 0.9 counts as 0 and gives
    // the plain distance, while 1.99 counts as 1 and brings in the profile.
    for (const Case& c : cases) {
        MixEngine mixer;
        mixer.add(library.engine.get());
        mixer.use(nullptr);
        mixer.context->setParam(L"@style", new NumberExpression(c.style));
        std::unique_ptr<SongDistance> one(spice->createDistance(mixer, library.engine.get(), songs[0], nullptr));
        // This list also holds a single seed, so it is the overload called, not the number of
        // seeds, that leads to the Multi classes.
        std::unique_ptr<SongDistance> many(spice->createDistance(mixer, library.engine.get(), seeds, nullptr));
        EXPECT_EQ(one->debug(), c.single) << c.style;
        EXPECT_EQ(many->debug(), c.several) << c.style;
    }
    // No seeds: the plain distance, which rules every song out.
    MixEngine mixer;
    mixer.use(nullptr);
    mixer.context->setParam(L"@style", new NumberExpression(20));
    // Style 20 would normally bring in the profile, but without seeds the plain distance is made
    // instead.
    std::vector<MusicData*> none;
    std::unique_ptr<SongDistance> empty(spice->createDistance(mixer, library.engine.get(), none, nullptr));
    EXPECT_EQ(empty->debug(), "MultiSongDistance");
    EXPECT_EQ((*empty)(songs[1]), ruledOutScore);
}

TEST(WeightedSpiceReading, WeightsConditionsAndErrors) {
    RecipeBook book;
    Recipe recipe(L"W");
    auto node = element("modifiers", {{"cond", "seed genre is rock"}});
    // Children are raw pointers in the node, so release hands them over from the temporary owner.
    node->children.push_back(element("modifier", {{"weight", "2"}}, "genre is rock").release());
    // A weight of 0 cannot divide a distance, so this modifier is reported and left out.
    node->children.push_back(element("modifier", {{"weight", "0"}}, "genre is jazz").release());
    // The weight is not a constant, so it becomes a DynamicWeight, and its own condition sets
    // hasConditionalWeights.
    node->children.push_back(element("modifier", {{"weight", "year"}, {"cond", "param 'on'"}}).release());
    // A constraint is no distance that could be nested. It is reported too, yet initialize still
    // succeeds.
    node->children.push_back(element("constraint", {}, "genre is rock").release());
    WeightedSpice spice;
    EXPECT_TRUE(spice.initialize(book, &recipe, node.get()));
    // The children are deleted before the checks, which shows that the spice does not depend on
    // them. Clearing the list leaves no dangling pointers in the node.
    for (TinyNode* child : node->children) delete child;
    node->children.clear();
    ASSERT_EQ(spice.weights.size(), 2u);
    EXPECT_NE(dynamic_cast<StaticWeight*>(spice.weights[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<DynamicWeight*>(spice.weights[1].get()), nullptr);
    EXPECT_TRUE(spice.hasConditionalWeights);
    EXPECT_NE(spice.cond, nullptr);
    EXPECT_EQ(spice.nested, nullptr);
    EXPECT_EQ(book.errors,
              (std::vector<std::wstring>{L"[W] Modifier weight is invalid: 0", L"[W] Invalid nested spice."}));
    EXPECT_FALSE(spice.canAggregate());  // the condition counts seeds
}

TEST(WeightedSpiceReading, ALaterNestedDistanceReplacesTheEarlierOne) {
    RecipeBook book;
    Recipe recipe(L"N");
    auto node = element("modifiers", {});
    node->children.push_back(element("modifier", {{"weight", "3"}}).release());
    // Two nested distances follow each other, with weights 2 and 4. The second brings one error
    // and takes the place of the first.
    for (const char* weight : {"2", "4"}) {
        auto nested = element("modifiers", {});
        nested->children.push_back(element("modifier", {{"weight", weight}}).release());
        node->children.push_back(nested.release());
    }
    WeightedSpice spice;
    EXPECT_TRUE(spice.initialize(book, &recipe, node.get()));
    node.reset();  // the spice keeps nothing of the elements
    EXPECT_EQ(book.errors, (std::vector<std::wstring>{L"[N] Too many nested distances."}));
    auto* kept = dynamic_cast<WeightedSpice*>(spice.nested.get());
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->weights.size(), 1u);
    // The inner weight must be 4, from the later element. The 3 belongs to the outer spice, and a
    // 2 would mean the earlier distance had survived.
    auto* weight = dynamic_cast<StaticWeight*>(kept->weights[0].get());
    ASSERT_NE(weight, nullptr);
    EXPECT_EQ(weight->value, 4);
}

TEST(WeightDistanceScores, WeightsDivideInTurnAndOnlyWhileActive) {
    Library library;
    Song* rock = library.add({L"rock", 0, L"A", L"Album", L"Rock"});
    Song* jazz = library.add({L"jazz", 1, L"B", L"Album", L"Jazz"});
    RecipeBook book;
    Recipe recipe(L"W");
    auto node = element("modifiers", {});
    node->children.push_back(element("modifier", {{"weight", "2"}}, "genre is rock").release());
    node->children.push_back(element("modifier", {{"weight", "4"}, {"cond", "param 'on'"}}).release());
    WeightedSpice spice;
    ASSERT_TRUE(spice.initialize(book, &recipe, node.get()));
    for (TinyNode* child : node->children) delete child;
    node->children.clear();

    // With the parameter on, rock gets 80 / 2 / 4 = 10 and jazz, which misses the first rule, 80 /
    // 4 = 20. With it off the second weight drops out, leaving 40 and 80.
    for (bool on : {true, false}) {
        MixEngine mixer;
        mixer.use(nullptr);
        mixer.context->setParam(L"on", new NumberExpression(on ? 1 : 0));
        std::vector<MusicData*> seeds;
        std::unique_ptr<SongDistance> distance(spice.modifyDistance(
            mixer, library.engine.get(), seeds, new TableDistance({{L"rock", 80}, {L"jazz", 80}})));
        EXPECT_EQ((*distance)(rock), on ? 10 : 40);
        EXPECT_EQ((*distance)(jazz), on ? 20 : 80);
        // A weight with an expression of its own is listed as Mod; one without applies to every
        // song and is listed as Base. An inactive weight does not appear at all, so conditions are
        // settled when the distance is built, not for each song.
        EXPECT_EQ(distance->debug(), on ? "WeightDistance [Mod: " + spice.weights[0]->mod->dbg() + "] [Base: " +
                                              spice.weights[1]->base->dbg() + "] TableDistance"
                                        : "WeightDistance [Mod: " + spice.weights[0]->mod->dbg() + "] TableDistance");
    }
}

TEST(ConstraintRules, ReadingBoundsAndCutoff) {
    RecipeBook book;
    Recipe recipe(L"C");
    struct Case {
        std::map<std::string, std::string> values;
        double min;
        double max;
        int cutoff;
    } cases[] = {{{}, 1, 1, 50},
                 {{{"max", "20"}, {"scale", "100"}}, 0, 0.2, 50},
                 {{{"min", "30"}, {"scale", "100"}, {"cutoff", "3"}}, 0.3, 1, 3},
                 {{{"max", "0"}}, 0, 0, 50},
                 {{{"min", "1"}, {"scale", "0"}}, 1, 1, 50}};
    // With no bounds both are 1, so every song has to match. A lone max leaves min at 0, and a
    // lone min leaves max at 1. The bounds are divided by the scale, so 20 with scale 100 gives
    // 0.2, and a scale of 0 is ignored. The cutoff is 50 unless given.
    for (const Case& c : cases) {
        ConstraintSpice spice;
        auto node = element("constraint", c.values, "genre is rock");
        ASSERT_TRUE(spice.initialize(book, &recipe, node.get()));
        ASSERT_EQ(spice.constraints.size(), 1u);
        EXPECT_DOUBLE_EQ(spice.constraints[0]->min, c.min);
        EXPECT_DOUBLE_EQ(spice.constraints[0]->max, c.max);
        EXPECT_EQ(spice.constraints[0]->cutoff, c.cutoff);
    }
    EXPECT_TRUE(book.errors.empty());
}

TEST(ConstraintRules, AnUnboundedConstraintStopsAfterItsCutoff) {
    Library library;
    std::vector<Song*> jazz;
    // None of the 60 songs matches the constraint, so nothing but the cutoff can end the
    // rejections.
    for (int k = 0; k < 60; ++k) jazz.push_back(library.add({L"j" + std::to_wstring(k), k, L"A", L"Album", L"Jazz"}));
    RecipeBook book;
    Recipe recipe(L"C");
    ConstraintSpice spice;
    auto node = element("constraint", {}, "genre is rock");
    ASSERT_TRUE(spice.initialize(book, &recipe, node.get()));
    MixEngine mixer;
    mixer.add(library.engine.get());
    mixer.use(nullptr);
    SongCollector collector(100, 0);
    std::vector<MusicData*> seeds;
    spice.applySpices(mixer, library.engine.get(), collector, MixType::mix, MixLevel::single, seeds);
    ASSERT_EQ(ruleNames(collector), (std::vector<std::wstring>{L"ConstraintRejector"}));
    int rejected = 0;
    for (Song* song : jazz) {
        bool defer = true;
        // Calling reject directly adds nothing to the mix, so the rule judges every song against
        // the same empty list.
        if (collector.reject(song, defer)) {
            ++rejected;
            EXPECT_FALSE(defer);
        }
    }
    // The default cutoff is 50, and the rule goes one beyond it before it gives up: 51 songs are
    // refused and the other nine pass. Without this limit a library with no matching song could
    // never fill a mix.
    EXPECT_EQ(rejected, 51);
    // A preserved song is never rejected.
    SongCollector kept(100, 0);
    kept.preserved = {jazz[0]};
    // Applying the spice again gives this collector a rule with a fresh count, so jazz[1] is
    // refused although the first rule had already given up.
    spice.applySpices(mixer, library.engine.get(), kept, MixType::mix, MixLevel::single, seeds);
    bool defer = true;
    EXPECT_FALSE(kept.reject(jazz[0], defer));
    EXPECT_TRUE(kept.reject(jazz[1], defer));
}

TEST(VarietyRules, ConstantsAreLimitedExpressionsAreNot) {
    RecipeBook book;
    Recipe recipe(L"V");
    VarietySpice limited;
    auto twelve = element("variety", {{"variety", "12"}});
    EXPECT_TRUE(limited.initialize(book, &recipe, twelve.get()));
    // The constant 12 is lowered to 9 while the element is read.
    EXPECT_EQ(limited.variety, 9);
    VarietySpice computed;
    auto expression = element("variety", {{"variety", "param 'v'"}});
    EXPECT_TRUE(computed.initialize(book, &recipe, expression.get()));
    ASSERT_NE(computed.varietyExpression, nullptr);

    MixEngine mixer;
    mixer.use(nullptr);
    mixer.context->setParam(L"v", new NumberExpression(12));
    std::vector<MusicData*> seeds;
    SongCollector single(10, 0);
    computed.applySpices(mixer, nullptr, single, MixType::mix, MixLevel::single, seeds);
    ASSERT_EQ(single.rejectors.size(), 1u);
    // The computed 12 is not lowered: the probability is 1 - 1/13, where the limit of 9 would have
    // given 0.9.
    EXPECT_DOUBLE_EQ(dynamic_cast<RandomRejector*>(single.rejectors[0])->probability, 1 - 1.0 / 13);
    // At the merged level the same spice adds no rule, so dropping takes place only in the single
    // mixes.
    SongCollector merged(10, 0);
    computed.applySpices(mixer, nullptr, merged, MixType::mix, MixLevel::merged, seeds);
    EXPECT_TRUE(merged.rejectors.empty());
}

TEST(DistanceWrappers, FactorsSumsAndScales) {
    Library library;
    Song* a = library.add({L"a", 0, L"First"});
    Song* b = library.add({L"b", 1, L"Second"});
    std::map<Artist*, double> factors{{a->artist, 4}};
    // Scores are divided by the artist's factor, and artists missing from the map get the last
    // argument. The first song gets 8 / 4 = 2 and the second 8 / 1 = 8.
    ArtistDistanceTweaks byArtist(new TableDistance({{L"a", 8}, {L"b", 8}}), factors, 1.0);
    EXPECT_EQ(byArtist(a), 2);
    EXPECT_EQ(byArtist(b), 8);
    std::map<Song*, double> none{{a, 0}};
    // The table does not list b. Its 0.5 comes from a table score of 1 divided by the default
    // factor of 2.
    SongDistanceTweaks zero(new TableDistance({{L"a", 8}}), none, 2.0);
    EXPECT_EQ(zero(a), 8);  // a factor of 0 divides nothing
    EXPECT_EQ(zero(b), 0.5);

    std::vector<SongDistance*> parts{new TableDistance({{L"a", 3}}), new TableDistance({{L"a", 4}})};
    ComboDistance sum(parts);
    EXPECT_EQ(sum(a), 7);
    // This wrapper multiplies, 3 * 2.5 = 7.5, unlike the tweaks above, which divide.
    WeightedDistance scaled(new TableDistance({{L"a", 3}}), 2.5);
    EXPECT_EQ(scaled(a), 7.5);
    EXPECT_EQ(scaled.debug(), "WeightedDistance TableDistance");
}

TEST(BumperRules, ABumperJoinsEverySpacingSongsAndIsNotRepeated) {
    Library library;
    std::vector<Song*> songs = library.line(8);
    Song* bumper = library.add({L"jingle", 50, L"Station", L"Album", L"Jingle"});
    std::unique_ptr<Expression> condition(parseExpression("genre is jingle", 0));
    // The settings hold a raw pointer to the condition, and the inserter gets a pointer to the
    // settings. Both are declared before the collector and so outlive it.
    BumperSettings settings{1, 3, condition.get()};
    SongCollector collector(20, 0);
    // The inserter sits among the rules, so it gets its chance whenever a song is offered. When s3
    // arrives the mix holds three songs, and the jingle goes in ahead of it.
    collector.rejectors.push_back(new BumperInserter(&settings, library.engine.get()));
    collector.rejectors.push_back(new GroupingRejector());
    for (Song* song : songs) collector.add(song);
    // Inserted once the mix held three songs; never again while it is among the recent bumpers.
    EXPECT_EQ(titlesOf(collector.songs),
              (std::vector<std::wstring>{L"s0", L"s1", L"s2", L"jingle", L"s3", L"s4", L"s5", L"s6", L"s7"}));
    EXPECT_EQ(std::count(collector.songs.begin(), collector.songs.end(), bumper), 1);
}

// Artists named "Related" are related to every artist.
void relatedByName(Engine* engine, Artist*, int, std::vector<Artist*>& related) {
    // The artist and the number passed in are ignored, so the hops in the test below cannot change
    // which artists are found.
    for (Artist* artist : engine->artists)
        if (std::wstring(artist->name) == L"Related") related.push_back(artist);
}

TEST(CoreDistanceRules, RelatedArtistsComeNearerAndACoreIsRequired) {
    Library library;
    Song* seed = library.add({L"seed", 0, L"Seed artist"});
    Song* near = library.add({L"near", 1, L"Other"});
    Song* related = library.add({L"related", 2, L"Related"});
    RecipeBook book;
    Recipe recipe(L"C");
    RelatedArtistDistance spice;
    auto node = element("related", {{"weight", "1000"}, {"hops", "2"}});
    // Both spices need a core distance to build on. Without one they report an error and, unlike a
    // spice with a bad weight, fail to initialize.
    EXPECT_FALSE(spice.initialize(book, &recipe, node.get()));
    AssociationSpice association;
    EXPECT_FALSE(association.initialize(book, &recipe, node.get()));
    EXPECT_EQ(book.errors, (std::vector<std::wstring>{L"[C] Related spice contains no core distance.",
                                                      L"[C] Association spice contains no core distance."}));
    // Once the core is set by hand, the same element is accepted.
    spice.core.reset(createDefaultDistance());
    ASSERT_TRUE(spice.initialize(book, &recipe, node.get()));
    EXPECT_EQ(spice.hops, 2);

    // The lookup is shared state outside the spice, so it has to be in place before the distance
    // is created. It is cleared right afterwards, which keeps it from other tests and shows that
    // scoring works from factors gathered at creation.
    setRelatedArtistsLookup(relatedByName);
    MixEngine mixer;
    mixer.use(nullptr);
    std::unique_ptr<SongDistance> distance(spice.createDistance(mixer, library.engine.get(), seed, nullptr));
    setRelatedArtistsLookup(nullptr);
    EXPECT_EQ(distance->debug(), "ArtistDistanceTweaks");
    // The related song sits at 2 and the other at 1, with the seed at 0. By position alone the
    // other would be nearer, so only the weight of 1000 can reverse the order.
    EXPECT_LT((*distance)(related), (*distance)(near));
}

}  // namespace
