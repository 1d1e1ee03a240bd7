// One track of a music manager's library file, handed to the library as the
// file's tags and file facts.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>

#include "devices/itunes/StaticDecoder.h"
#include "library/scan/FileImporter.h"

namespace Quillwater {

class QW_EXPORT StaticImporter : public FileImporter {
public:
    // Out of line, so a program that embeds the library frees one through
    // the library's own code.
    ~StaticImporter() override;

    int64_t getDateAdded() override { return dateAdded; }
    int64_t getLastModified() override { return dateModified; }
    int64_t getSize() override { return size; }
    TagDecoder* getDecoder() override { return &decoder; }

    StaticDecoder decoder;
    std::string location;  // a plain path once read (UTF-8 or 8-bit)
    int rating = 0;        // 0-5
    int playCount = 0;
    int64_t playDate = 0;  // seconds since 1970
    int64_t dateAdded = 0;
    int64_t dateModified = 0;
    bool disabled = false;
    int64_t size = 0;      // bytes
};

}  // namespace Quillwater
