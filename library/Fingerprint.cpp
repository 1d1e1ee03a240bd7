/*
 * Defines the process-wide threshold, which is writable and starts at 50.
 */
#include "library/Fingerprint.h"

namespace Quillwater {

double FingerprintThreshold = 50.0;

}  // namespace Quillwater
