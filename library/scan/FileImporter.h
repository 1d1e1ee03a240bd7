// Supplies the facts of a file being added instead of the file system (for
// example the files listed by an iTunes library).
#pragma once

#include <cstdint>

#include "foundation/Export.h"

namespace Quillwater {

class TagDecoder;

class QW_EXPORT FileImporter {
public:
    virtual ~FileImporter() = 0;

    // Seconds since 1970; 0 means now.
    virtual int64_t getDateAdded() = 0;
    // Seconds since 1970; 0 means ask the file.
    virtual int64_t getLastModified() = 0;
    // Bytes; 0 means ask the file.
    virtual int64_t getSize() = 0;
    // The file's tag values; the importer keeps the decoder.
    virtual TagDecoder* getDecoder() = 0;
};

}  // namespace Quillwater
