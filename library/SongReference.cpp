/*
 * Frees a playlist entry's path; the song it points to stays.
 */
#include "library/SongReference.h"

namespace Quillwater {

SongReference::~SongReference() {
    delete[] path;
}

}  // namespace Quillwater
