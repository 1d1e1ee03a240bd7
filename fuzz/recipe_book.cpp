// The recipe file: any text loads or is refused with the old recipes kept,
// and every recipe loaded can be found by its name.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "mix/Recipe.h"
#include "mix/RecipeBook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::registerEngine();
    fuzz::clearScratch();
    const std::string path = fuzz::writeScratch("recipes.xml", data, size);
    Quillwater::RecipeBook book;
    if (!book.load(path.c_str())) {
        FUZZ_CHECK(book.recipes.empty(), "a refused recipe file left recipes in a new book");
        return 0;
    }
    for (const std::wstring& name : book.getRecipesByName())
        FUZZ_CHECK(book.getRecipe(name) != nullptr, "a listed recipe cannot be found by its name");
    book.hasInputs();
    return 0;
}
