/*
 * Defines playlist globals shared across the program, including a changeable history limit.
 */
#include "library/UserPlaylist.h"

namespace Quillwater {

int maxPlaylistHistory = 10;
IString iPlaylistPattern(40128);
std::string extm3u_pattern;

}  // namespace Quillwater
