/*
 * Registers file formats in the order they are added, leaving out null, and answers which
 * interface versions are accepted.
 */
#include "library/model/QuillwaterMixer.h"

#include "library/scan/FileFormat.h"

namespace Quillwater {

void QuillwaterMixer::addFormat(FileFormat* format) {
    if (format != nullptr) formats.push_back(format);
}

bool QuillwaterMixer::checkVersion(int version) {
    return version == 1 || version == 2;
}

}  // namespace Quillwater
