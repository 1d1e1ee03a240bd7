/*
 * Frees the filter's table, which must come from new[] or be null.
 */
#include "library/GenreFilter.h"

namespace Quillwater {

GenreFilter::~GenreFilter() {
    delete[] table;
}

}  // namespace Quillwater
