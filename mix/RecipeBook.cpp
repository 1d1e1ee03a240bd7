/*
 * Reads a recipe file into a sorted list of recipes and makes the spices their elements ask for. A
 * load parses the file by a fixed grammar, then lets each recipe initialize from its element,
 * handing it the book so that spices and error reports go through one place. Lookups walk the
 * list, and the pointers they give stay good only until the next successful load.
 */
#include "mix/RecipeBook.h"

#include <algorithm>
#include <cctype>

#include "foundation/TextCompare.h"
#include "foundation/TinyXml.h"
#include "foundation/WideText.h"
#include "mix/ConstraintSpice.h"
#include "mix/Recipe.h"
#include "mix/WeightedSpice.h"

namespace Quillwater {

namespace {

BuddySpiceMaker buddySpiceMaker = nullptr;

// The elements and values the recipe file keeps; everything else is read
// through. The reader only builds a tree: the file is data, nothing in it
// is run, fetched or opened.
struct RecipeGrammar {
    RecipeGrammar() {
        recipe.names = {"name", "default", "aggregate"};
        input.names = {"param", "type", "label", "value", "min", "max", "minLabel", "maxLabel"};
        spice.names = {"cond", "group", "style", "scale", "cutoff", "min", "max",
                       "host", "distance", "low", "high", "weight", "variety"};
        spice.keepText = true;
        recipe.addContext("input", &input, false);
        recipe.addContext("buddy", &spice, false);
        for (const char* name : {"constraint", "discovery", "friendcasting", "jitter", "modifier", "modifiers"})
            recipe.addContext(name, &spice, false);
        // The spice level refers to itself, so these four may nest in one another, while buddy,
        // discovery and friendcasting are taken only directly under a recipe.
        for (const char* name : {"constraint", "jitter", "modifier", "modifiers"})
            spice.addContext(name, &spice, false);
        document.addContext("recipe", &recipe, false);
    }
    // The levels are members, so the links between them own nothing.
    TinyContext recipe;
    TinyContext input;
    TinyContext spice;
    TinyContext document;
};

std::string lowered(std::string text) {
    // The cast matters for bytes above 127: where char is signed they are negative, and tolower is
    // undefined for negative values other than EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::unique_ptr<Spice> newSpice(const std::string& elementName) {
    const std::string name = lowered(elementName);
    if (name == "constraint") return std::make_unique<ConstraintSpice>();
    if (name == "modifier" || name == "modifiers") return std::make_unique<WeightedSpice>();
    if (name == "variety") return std::make_unique<VarietySpice>();
    // Without a registered maker these elements fall through to null. The object made is owned
    // here from now on, so the maker must return a fresh one that delete can free.
    if ((name == "buddy" || name == "friendcasting") && buddySpiceMaker != nullptr)
        return std::unique_ptr<Spice>(buddySpiceMaker());
    return nullptr;
}

}  // namespace

void setBuddySpiceMaker(BuddySpiceMaker maker) {
    buddySpiceMaker = maker;
}

std::wstring getRecipeError(Recipe* recipe, std::wstring text) {
    return L"[" + recipe->name + L"] " + text;
}

RecipeBook::RecipeBook() = default;

RecipeBook::~RecipeBook() = default;

bool RecipeBook::load(const char* path) {
    errors.clear();
    // Declared before the tree, so the grammar outlives it.
    RecipeGrammar grammar;
    std::string error;
    std::unique_ptr<TinyNode> root(tinyParseFile(&grammar.document, path == nullptr ? "" : path, error));
    if (root == nullptr) {
        if (!error.empty()) addError(expand(error.c_str()));
        return false;
    }
    // Reached only once the file has parsed. Recipe pointers handed out earlier dangle from here
    // on.
    recipes.clear();
    std::vector<TinyNode*> elements;
    root->getChildren("recipe", elements);
    for (TinyNode* element : elements) {
        auto recipe = std::make_unique<Recipe>(expand(element->get("name").c_str()));
        // A recipe that fails is left out while the others still load, and the result stays true.
        if (!recipe->initialize(*this, element)) continue;
        recipe->isDefault = !element->get("default").empty();
        recipes.push_back(std::move(recipe));
    }
    sortRecipes();
    return true;
}

Recipe* RecipeBook::getRecipe(std::wstring name) {
    for (const auto& recipe : recipes)
        if (recipe->name == name) return recipe.get();
    return nullptr;
}

std::vector<std::wstring> RecipeBook::getRecipesByName() {
    std::vector<std::wstring> names;
    for (const auto& recipe : recipes) names.push_back(recipe->name);
    return names;
}

bool RecipeBook::hasInputs() {
    return std::any_of(recipes.begin(), recipes.end(), [](const auto& recipe) { return !recipe->controls.empty(); });
}

void RecipeBook::sortRecipes() {
    // Names differing only in punctuation may compare equal, and std::sort leaves the order among
    // equals open.
    std::sort(recipes.begin(), recipes.end(), [](const auto& a, const auto& b) {
        return compareToIgnorePunctuation(a->name.c_str(), b->name.c_str()) < 0;
    });
}

void RecipeBook::addError(std::wstring text) {
    errors.push_back(std::move(text));
}

void RecipeBook::addError(Recipe* recipe, std::wstring text) {
    addError(getRecipeError(recipe, std::move(text)));
}

Spice* RecipeBook::createSpice(Recipe* recipe, TinyNode* element) {
    std::unique_ptr<Spice> spice = newSpice(element->name);
    if (spice == nullptr) return nullptr;
    if (!spice->initialize(*this, recipe, element)) {
        // For a recipe named Evening this reads "[Evening] Spice was unable to initialize:
        // constraint". The failed spice is freed on return.
        addError(recipe, L"Spice was unable to initialize: " + expand(element->name.c_str()));
        return nullptr;
    }
    return spice.release();
}

}  // namespace Quillwater
