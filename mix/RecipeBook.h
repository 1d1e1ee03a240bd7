// The recipes of the recipe file, sorted by name, with the problems the
// last load found. Loaded once and only read afterwards.
#pragma once

#include "foundation/Export.h"

#include <memory>
#include <string>
#include <vector>

class TinyNode;

namespace Quillwater {

class Recipe;
class SetupSpice;
class Spice;

class QW_EXPORT RecipeBook {
public:
    RecipeBook();
    ~RecipeBook();
    RecipeBook(const RecipeBook&) = delete;
    RecipeBook& operator=(const RecipeBook&) = delete;

    // Replaces the recipes with the file's; a file that does not parse keeps
    // the old ones and gives false. The errors describe this load.
    bool load(const char* path);
    // Exact name, case included; null when none.
    Recipe* getRecipe(std::wstring name);
    std::vector<std::wstring> getRecipesByName();
    bool hasInputs();
    void sortRecipes();
    void addError(std::wstring text);
    void addError(Recipe* recipe, std::wstring text);
    // A new spice of a spice element, initialized, for the caller to own; null
    // when the element makes none or its reading fails (reported as an error
    // of the recipe).
    Spice* createSpice(Recipe* recipe, TinyNode* element);

    std::vector<std::unique_ptr<Recipe>> recipes;
    std::vector<std::wstring> errors;
};

// "[" + recipe name + "] " + text.
std::wstring getRecipeError(Recipe* recipe, std::wstring text);

// Peers live above the mix layer: the layer that knows them registers how a
// "buddy" element becomes a setup spice. Without one the element makes nothing.
using BuddySpiceMaker = SetupSpice* (*)();
void setBuddySpiceMaker(BuddySpiceMaker maker);

}  // namespace Quillwater
