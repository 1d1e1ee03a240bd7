/*
 * Defines the pure virtual destructor, which destroying any derived importer still calls.
 */
#include "library/scan/FileImporter.h"

namespace Quillwater {

FileImporter::~FileImporter() = default;

}  // namespace Quillwater
