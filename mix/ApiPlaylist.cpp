#include "mix/ApiPlaylist.h"

namespace Quillwater {

BySongs* apiPlaylist = nullptr;

}  // namespace Quillwater
