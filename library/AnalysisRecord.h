// The analysis payload that carries a song's 35 values outside the cache:
// owner text, optional separator byte, base64 of the analysis record.
#pragma once

#include <string>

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

// Base64 of an analysis record without owner text and separator; empty when
// the data has no analysis values.
std::string getDataString(const MusicData* data);

}  // namespace Quillwater
