// Recipes read from a small recipe file change mixes over a library whose
// values the tests set: songs s0..s9 on a line, even ones Rock, odd ones Jazz.
#include "mix/Recipe.h"

#include <gtest/gtest.h>

#include <thread>

#include "expression/ExpressionContext.h"
#include "expression/ExpressionTestSupport.h"
#include "foundation/Lock.h"
#include "library/distance/PackedScoring.h"
#include "library/distance/SongDistance.h"
#include "library/playlists/StoredMix.h"
#include "mix/AcousticDistance.h"
#include "mix/ConstraintSpice.h"
#include "mix/MixEngine.h"
#include "mix/MixFunctions.h"
#include "mix/MixMerge.h"
#include "mix/MixTestSupport.h"
#include "mix/RecipeBook.h"
#include "mix/ScoringGap.h"
#include "mix/WeightedSpice.h"
#include "support/TestSupport.h"

namespace {

using namespace Quillwater;
using namespace mixtest;

const char* const testBook = R"(<?xml version="1.0" encoding="UTF-8"?>
<recipes>
  <recipe name="Plain"/>
  <recipe name="Jazz first">
    <modifiers><modifier weight="1000000">genre is jazz</modifier></modifiers>
  </recipe>
  <recipe name="Boost on request">
    <input param="boost" type="checkbox" label="Boost jazz" value="on"/>
    <input param="level" type="slider" label="Level" min="x" max="10" value="4" minLabel="low" maxLabel="high"/>
    <modifiers><modifier cond="param 'boost'" weight="1000000">genre is jazz</modifier></modifiers>
  </recipe>
  <recipe name="Boost off">
    <input param="boost" type="checkbox" value="yes"/>
    <modifiers><modifier cond="param 'boost'" weight="1000000">genre is jazz</modifier></modifiers>
  </recipe>
  <recipe name="Only rock">
    <constraint>genre is rock</constraint>
  </recipe>
  <recipe name="Little jazz">
    <constraint max="20" scale="100">genre is jazz</constraint>
  </recipe>
  <recipe name="Rock for jazz seeds">
    <constraint cond="seed genre is jazz">genre is rock</constraint>
  </recipe>
  <recipe name="Nested">
    <modifiers>
      <modifiers><modifier weight="1000000">genre is jazz</modifier></modifiers>
      <modifier weight="1">genre is rock</modifier>
    </modifiers>
  </recipe>
  <recipe name="Aggregated" aggregate="true" default="false"/>
  <recipe name="Aggregate yes" aggregate="yes"/>
  <recipe name="Seedy" aggregate="true">
    <modifiers><modifiers><modifier weight="2"/></modifiers><modifier cond="seed genre is jazz" weight="2"/></modifiers>
  </recipe>
  <recipe name="plain"/>
  <recipe name="Mixed">
    <input param="x" type="radio"/>
    <constraint/>
    <constraint max="year +">genre is rock</constraint>
    <modifiers/>
    <modifiers><modifier weight="0">genre is rock</modifier><modifier weight="2">genre is (</modifier></modifiers>
    <modifiers><modifiers><modifier weight="3"/></modifiers><modifier weight="1"/></modifiers>
    <modifiers><modifiers><modifier weight="5"/></modifiers><modifier weight="1"/></modifiers>
    <discovery/>
    <variety variety="5"/>
  </recipe>
</recipes>
)";

class RecipeTest : public ::testing::Test {
protected:
    RecipeTest() {
        for (int k = 0; k < 10; ++k)
            songs.push_back(library.add({L"s" + std::to_wstring(k), k, L"Artist " + std::to_wstring(k), L"Album",
                                         k % 2 ? L"Jazz" : L"Rock"}));
        path = dir.file("recipes.xml");
        qwtest::writeFile(path, testBook);
        loaded = book.load(path.c_str());
    }

    Recipe* recipe(const wchar_t* name) {
        Recipe* found = book.getRecipe(name);
        EXPECT_NE(found, nullptr) << toUTF8(name);
        return found;
    }

    // A recipe mix of `size` songs from the seeds, keeping the seeds.
    std::vector<std::wstring> mixWith(const wchar_t* name, std::vector<Song*> seeds, int size = 5) {
        MixEngine mixer;
        mixer.add(library.engine.get());
        std::vector<MusicData*> seedData = seedsOf(seeds);
        mixer.mix(library.engine.get(), seedData, nullptr, recipe(name), size, 0, true, 0, 0);
        return titlesOf(mixer.collector.songs);
    }

    Library library;
    std::vector<Song*> songs;
    qwtest::TempDir dir;
    std::string path;
    RecipeBook book;
    bool loaded = false;
};

using Titles = std::vector<std::wstring>;

TEST_F(RecipeTest, TheBookHoldsTheRecipesSortedWithTheirFlagsAndControls) {
    ASSERT_TRUE(loaded);
    EXPECT_EQ(book.getRecipesByName(),
              (Titles{L"Aggregate yes", L"Aggregated", L"Boost off", L"Boost on request", L"Jazz first",
                      L"Little jazz", L"Mixed", L"Nested", L"Only rock", L"Plain", L"plain",
                      L"Rock for jazz seeds", L"Seedy"}));
    // Exact names only.
    EXPECT_NE(book.getRecipe(L"Plain"), book.getRecipe(L"plain"));
    EXPECT_EQ(book.getRecipe(L"PLAIN"), nullptr);
    EXPECT_TRUE(book.hasInputs());

    EXPECT_TRUE(recipe(L"Aggregated")->isDefault);
    EXPECT_FALSE(recipe(L"Plain")->isDefault);
    EXPECT_TRUE(recipe(L"Aggregated")->aggregateMultiMixes());
    EXPECT_FALSE(recipe(L"Aggregate yes")->aggregateMultiMixes());
    // Conditions that look at the seeds keep a mix whole.
    EXPECT_FALSE(recipe(L"Seedy")->aggregateMultiMixes());

    Recipe* boost = recipe(L"Boost on request");
    ASSERT_EQ(boost->controls.size(), 2u);
    auto* box = dynamic_cast<CheckboxControl*>(boost->controls[0].get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->param, L"boost");
    EXPECT_TRUE(box->ticked);
    EXPECT_EQ(box->label, L"Boost jazz");
    auto* slider = dynamic_cast<SliderControl*>(boost->controls[1].get());
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->minimum, 0);  // "x" is no number
    EXPECT_EQ(slider->maximum, 10);
    EXPECT_EQ(slider->value, 4);
    EXPECT_EQ(slider->minLabel, L"low");
    EXPECT_EQ(slider->maxLabel, L"high");
    EXPECT_FALSE(dynamic_cast<CheckboxControl*>(recipe(L"Boost off")->controls[0].get())->ticked);

    // A recipe without a distance gets the default acoustic one.
    EXPECT_NE(dynamic_cast<AcousticDistance*>(recipe(L"Plain")->distance), nullptr);
    EXPECT_EQ(recipe(L"Jazz first")->modifiers.size(), 1u);
    EXPECT_NE(dynamic_cast<WeightedSpice*>(recipe(L"Nested")->distance), nullptr);
    EXPECT_EQ(recipe(L"Only rock")->collectorSpices.size(), 1u);
}

TEST_F(RecipeTest, MalformedIngredientsAreReportedAndTheRestStaysUsable) {
    EXPECT_EQ(book.errors, (Titles{
                               L"[x] Unknown control type: radio",
                               L"[Mixed] Incomplete constraint.",
                               L"[Mixed] Spice was unable to initialize: constraint",
                               L"[Mixed] Constraint max is invalid: year +",
                               L"[Mixed] Spice was unable to initialize: modifiers",
                               L"[Mixed] Modifier weight is invalid: 0",
                               L"[Mixed] Modifier expression is invalid: genre is (",
                               L"[Mixed] Multiple distances not allowed.",
                           }));
    Recipe* mixed = recipe(L"Mixed");
    EXPECT_TRUE(mixed->controls.empty());
    // The constraint with a bad bound is kept: every song must match then.
    ASSERT_EQ(mixed->collectorSpices.size(), 1u);
    // The modifier with one good weight joins; the second nested distance is refused.
    EXPECT_EQ(mixed->modifiers.size(), 1u);
    EXPECT_NE(dynamic_cast<WeightedSpice*>(mixed->distance), nullptr);
    EXPECT_EQ(mixWith(L"Mixed", {songs[0]}), (Titles{L"s0", L"s2", L"s4", L"s6", L"s8"}));
    EXPECT_EQ(mixWith(L"Plain", {songs[0]}), (Titles{L"s0", L"s1", L"s2", L"s3", L"s4"}));
}

TEST_F(RecipeTest, EachKindOfRecipeChangesTheMix) {
    struct Case {
        const wchar_t* recipe;
        int seed;
        Titles expected;
    } cases[] = {
        {L"Plain", 0, {L"s0", L"s1", L"s2", L"s3", L"s4"}},
        {L"Plain", 9, {L"s9", L"s8", L"s7", L"s6", L"s5"}},
        // Weights pull the songs they accept nearer.
        {L"Jazz first", 0, {L"s0", L"s1", L"s3", L"s5", L"s7"}},
        // A ticked control switches a conditional weight on; an unticked one off.
        {L"Boost on request", 0, {L"s0", L"s1", L"s3", L"s5", L"s7"}},
        {L"Boost off", 0, {L"s0", L"s1", L"s2", L"s3", L"s4"}},
        // A constraint without bounds drops the songs that do not match.
        {L"Only rock", 0, {L"s0", L"s2", L"s4", L"s6", L"s8"}},
        // The seed itself is kept even when it does not match.
        {L"Only rock", 9, {L"s9", L"s8", L"s6", L"s4", L"s2"}},
        // A constraint whose condition fails for the seeds adds no rule.
        {L"Rock for jazz seeds", 0, {L"s0", L"s1", L"s2", L"s3", L"s4"}},
        {L"Rock for jazz seeds", 9, {L"s9", L"s8", L"s6", L"s4", L"s2"}},
        // A nested modifier without a distance of its own modifies the default one.
        {L"Nested", 0, {L"s0", L"s1", L"s3", L"s5", L"s7"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mixWith(c.recipe, {songs[static_cast<size_t>(c.seed)]}), c.expected)
            << toUTF8(c.recipe) << " from s" << c.seed;
    }
}

TEST_F(RecipeTest, AShareConstraintKeepsMatchingSongsUnderItsLimit) {
    // s1 joins at a share of 0; s3 (1 of 3) and s5 (1 of 4) wait; s7 joins
    // at 1 of 5; s9 (2 of 7) waits, and nothing later lets the waiting back.
    EXPECT_EQ(mixWith(L"Little jazz", {songs[0]}, 10), (Titles{L"s0", L"s1", L"s2", L"s4", L"s6", L"s7", L"s8"}));
}

TEST_F(RecipeTest, AggregatedRecipesMixEachSeedAndMergeTheResults) {
    Titles mix = mixWith(L"Aggregated", {songs[0], songs[9]}, 4);
    ASSERT_EQ(mix.size(), 4u);
    // Each seed's own mix holds its four nearest songs; the middle of the line is in neither.
    for (const std::wstring& title : mix) {
        EXPECT_NE(title, L"s4");
        EXPECT_NE(title, L"s5");
    }
}

TEST_F(RecipeTest, RemixesFollowTheRecipeToo) {
    struct Case {
        const wchar_t* recipe;
        Titles expected;
    } cases[] = {{L"Only rock", {L"s0", L"s2", L"s4", L"s6"}}, {L"Jazz first", {L"s0", L"s1", L"s3", L"s5"}}};
    for (const Case& c : cases) {
        BySongs stored;
        stored.addSeed(songs[0]);
        remix(library.engine.get(), &stored, nullptr, recipe(c.recipe), 4, 0, 0, 0, false);
        EXPECT_EQ(titlesOf(stored.songs), c.expected) << toUTF8(c.recipe);
    }
}

TEST_F(RecipeTest, ControlsAndTheLegacyNumbersBecomeParameters) {
    Recipe* boost = recipe(L"Boost on request");
    boost->setLegacy(7, 0);
    MixEngine mixer;
    mixer.add(library.engine.get());
    mixer.use(boost);
    ASSERT_NE(mixer.context, nullptr);
    EXPECT_EQ(mixer.context->params.size(), 2u);
    EXPECT_EQ(mixer.context->as_double(exprtest::parse("param 'level' * 2").tree.get()), 8);
    std::vector<MusicData*> seeds = seedsOf({songs[0]});
    boost->applySetupSpices(mixer, library.engine.get(), MixType::mix, seeds);
    EXPECT_EQ(mixer.context->as_double(exprtest::parse("param '@style' + param '@variety'").tree.get()), 7);
    boost->setLegacy(0, 0);
}

TEST_F(RecipeTest, ConcurrentMixesWithOneRecipeGiveTheSongsOfSequentialOnes) {
    const std::vector<const wchar_t*> names = {L"Little jazz", L"Boost on request", L"Only rock", L"Nested",
                                               L"Rock for jazz seeds"};
    std::vector<std::vector<Titles>> expected;
    for (const wchar_t* name : names) {
        std::vector<Titles> bySeed;
        for (Song* seed : songs) bySeed.push_back(mixWith(name, {seed}, 8));
        expected.push_back(bySeed);
    }
    constexpr int threadCount = 4;
    std::vector<std::vector<std::string>> failures(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                for (size_t n = 0; n < names.size(); ++n)
                    for (size_t s = 0; s < songs.size(); ++s) {
                        size_t seed = (s + static_cast<size_t>(t)) % songs.size();
                        if (mixWith(names[n], {songs[seed]}, 8) != expected[n][seed])
                            failures[static_cast<size_t>(t)].push_back(toUTF8(names[n]) + " from s" +
                                                                       std::to_string(seed));
                    }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const auto& list : failures) EXPECT_TRUE(list.empty()) << list.front();
}

TEST_F(RecipeTest, AFileThatDoesNotParseKeepsThePreviousRecipes) {
    std::string broken = dir.file("broken.xml");
    qwtest::writeFile(broken, "<recipes>\n<recipe name=\"New\">\n</recipes>\n");
    EXPECT_FALSE(book.load(broken.c_str()));
    EXPECT_EQ(book.errors, (Titles{L"mismatched tag at line 3"}));
    EXPECT_NE(book.getRecipe(L"Plain"), nullptr);
    EXPECT_EQ(book.getRecipe(L"New"), nullptr);

    EXPECT_FALSE(book.load(dir.file("missing.xml").c_str()));
    EXPECT_EQ(book.errors.size(), 1u);
    EXPECT_NE(book.getRecipe(L"Plain"), nullptr);
}

TEST_F(RecipeTest, TheRecipeFileIsReadAsDataOnly) {
    std::string secret = dir.file("secret.txt");
    qwtest::writeFile(secret, "genre is jazz");
    std::string file = dir.file("entities.xml");
    qwtest::writeFile(file, "<?xml version=\"1.0\"?>\n<!DOCTYPE recipes [<!ENTITY outside SYSTEM \"file://" + secret +
                                "\">]>\n<recipes><recipe name=\"Outside\"><constraint>&outside;</constraint></recipe>"
                                "<recipe name=\"Inside\"/></recipes>\n");
    book.load(file.c_str());
    // The outside file is never read into the recipe: its constraint has no text.
    Recipe* outside = book.getRecipe(L"Outside");
    ASSERT_NE(outside, nullptr);
    EXPECT_TRUE(outside->collectorSpices.empty());
    EXPECT_NE(book.getRecipe(L"Inside"), nullptr);
}

// The first time it is asked while a mix scores without the engine lock
// after the mix's rules judged a song, removes the song judged last, which
// the mix's context still names.
class RemovingTheJudgedSong : public enginetest::RecordingListener {
public:
    bool isCanceled(void*) override {
        if (removed || innerLock.sharedByThisThread() || mixer == nullptr || mixer->context == nullptr) return false;
        Song* judged = mixer->context->song;
        if (judged == nullptr) return false;
        removed = true;
        removedTitle = judged->title;
        std::thread([this, judged] {
            LockOn alone(innerLock, 0, 0);
            engine->remove(judged, nullptr);
        }).join();
        return false;
    }

    MixEngine* mixer = nullptr;
    Engine* engine = nullptr;
    bool removed = false;
    std::wstring removedTitle;
};

// A seed condition may read the song the rules judged last (a constraint's
// plain song terms beside its seed terms). In a many-seed mix that song is
// judged while one batch is offered and read when the next one's sub-mixes
// set up their rules, with a scoring gap in between: a song removed then is
// no song any more, while one left alone is read as before. Here the first
// rule judges every song and lets all through; the second, jazz only, joins
// every sub-mix after the first, which sets up while none was judged yet:
// the mix is the first seed's own.
TEST(RecipeMixGap, ASeedConditionNeverReadsAJudgedSongRemovedWhileTheMixScores) {
    qwtest::TempDir dir;
    const std::string path = dir.file("recipes.xml");
    qwtest::writeFile(path, R"(<recipes>
  <recipe name="Jazz after rock" aggregate="true">
    <constraint max="100" scale="100">genre is rock</constraint>
    <constraint cond="seed genre is jazz and genre is rock" cutoff="0">genre is jazz</constraint>
  </recipe>
</recipes>)");
    RecipeBook book;
    ASSERT_TRUE(book.load(path.c_str()));
    Recipe* recipe = book.getRecipe(L"Jazz after rock");
    ASSERT_NE(recipe, nullptr);
    ASSERT_TRUE(recipe->aggregateMultiMixes());
    // Two scoring threads: 300 seeds are offered in two batches, every
    // sub-mix made in seed order before the merge.
    setScoringThreads(2);
    setLazyMerge(false);
    struct Restore {
        ~Restore() {
            setScoringThreads(0);
            setLazyMerge(true);
        }
    } restore;

    RemovingTheJudgedSong listener;
    Library library(&listener);
    std::vector<Song*> songs;
    for (int k = 0; k < 320; ++k)
        songs.push_back(library.add({L"s" + std::to_wstring(k), k, L"Artist " + std::to_wstring(k), L"Album",
                                     k == 5 ? L"Jazz" : L"Rock"}));
    listener.engine = library.engine.get();

    auto mixOnce = [&](bool letGo, bool removing) {
        std::vector<MusicData*> seeds(songs.begin(), songs.begin() + 300);
        MixEngine mixer;
        mixer.add(library.engine.get());
        listener.mixer = removing ? &mixer : nullptr;
        MixSettings settings;
        settings.byRecipe = true;
        settings.recipe = recipe;
        settings.size = 40;
        SharedLockOn hold(innerLock, 0);
        ScoringGap gap(innerLock);
        if (letGo) settings.gap = &gap;
        std::srand(11);
        mixer.mix(library.engine.get(), seeds, settings);
        listener.mixer = nullptr;
        return titlesOf(mixer.collector.songs);
    };

    // Nothing removed: the same mix whether it lets go of the lock or not.
    const Titles held = mixOnce(false, false);
    EXPECT_EQ(held.size(), 40u);
    for (const std::wstring& title : held) EXPECT_LT(std::stoi(title.substr(1)), 40) << toUTF8(title.c_str());
    EXPECT_EQ(mixOnce(true, false), held);

    const Titles mixed = mixOnce(true, true);
    ASSERT_TRUE(listener.removed);
    EXPECT_EQ(library.byTitle(listener.removedTitle), nullptr);
    EXPECT_EQ(mixed.size(), 40u);
    for (const std::wstring& title : mixed) {
        EXPECT_NE(title, listener.removedTitle);
        EXPECT_NE(library.byTitle(title), nullptr) << toUTF8(title.c_str());
    }
}

}  // namespace
