// The property every tag format's target checks: read the file, set one
// field, save and read again. A save either succeeds, keeping the audio and
// every value it was not asked to change and showing the new one, or fails
// and leaves the file byte for byte as it was. Nothing is left beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// `extension` names the format, with its dot (".mp3", ".wav", ".ogg", ".flac");
// checkSaved, where given, checks each saved file further.
void tagRoundTrip(const uint8_t* data, size_t size, const char* extension,
                  void (*checkSaved)(const std::string& path) = nullptr);

}  // namespace fuzz
