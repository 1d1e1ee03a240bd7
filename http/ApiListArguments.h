// What the listings (genres, filters, artists, albums) read of a request,
// and the rows genres and filters read it through.
#pragma once

#include <vector>

#include "foundation/StoredParameter.h"
#include "http/ApiParameters.h"

struct ListArguments {
    int page = 0;
    int results = 0;  // items per page; 0: all
    bool showCount = false;
    bool active = false;

    bool paging() const { return results > 0; }
};

// The genres listing reads its conditions too, every one in the order sent.
struct GenreListArguments : ListArguments {
    std::vector<MarkedText> conditions;
};

inline constexpr StoredParameter<ListArguments> filterListRows[] = {
    {apiparameter::page, &ListArguments::page},
    {apiparameter::results, &ListArguments::results},
    {apiparameter::showCount, &ListArguments::showCount},
    {apiparameter::active, &ListArguments::active},
};

inline constexpr StoredParameter<GenreListArguments> genreListRows[] = {
    {apiparameter::condition, &GenreListArguments::conditions, 0},
    {apiparameter::page, &GenreListArguments::page},
    {apiparameter::results, &GenreListArguments::results},
    {apiparameter::showCount, &GenreListArguments::showCount},
    {apiparameter::active, &GenreListArguments::active},
};
