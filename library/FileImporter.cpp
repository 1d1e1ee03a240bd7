/*
 * Gives FileImporter's destructor its out-of-line definition, with default member cleanup.
 */
#include "library/FileImporter.h"

namespace Quillwater {

FileImporter::~FileImporter() = default;

}  // namespace Quillwater
