// The analysis payload that carries a song's 35 values outside the cache:
// owner text, optional separator byte, base64 of the analysis record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The owner texts QWDATA ("Quillwater Data") and QWFP ("Quillwater
// Fingerprint") live with the encoders.
#include "foundation/Encoders.h"

namespace Quillwater {

class MusicData;

// Analysis record sizes: version 1, version 2 (with a raw profile) and the
// bare 35 values accepted when reading.
inline constexpr int analysisRecordSize = 76;
inline constexpr int analysisRecordWithProfileSize = 146;
inline constexpr int bareAnalysisRecordSize = 70;

// Version 1 (76 bytes), or version 2 (146 bytes) when rawProfile is not
// null: version, flag byte, service id, 35 values, the 35 raw profile values.
std::vector<uint8_t> makeAnalysisRecord(bool flag, int32_t serviceId, const int16_t* values,
                                        const int16_t* rawProfile);
// Reads a record of 70, 76 or 146 bytes (versions 1 and 2; a raw profile is
// skipped); false, nothing changed, for any other size or version.
bool parseAnalysisRecord(const uint8_t* record, int size, int32_t& serviceId, int16_t* values);

// Base64 of an analysis record without owner text and separator; empty when
// the data has no analysis values.
std::string getDataString(const MusicData* data);

}  // namespace Quillwater
