// SHA-1 digests that identify files: of the whole file and, for MP3 files,
// of the MPEG audio frames only, so that retagging keeps the second one.
#pragma once

#include <cstdint>
#include <string>

namespace Quillwater {

inline constexpr int wholeFileDigestBit = 1;
inline constexpr int audioDigestBit = 2;

// Both outputs are 20-byte buffers. Returns the bits of the digests written:
// 0 when the file cannot be opened, 1 for the whole-file digest alone, 3 when
// the audio-frame digest (names ending exactly in ".mp3") found a frame.
int generateSHA1(const std::wstring& path, uint8_t* wholeDigest, uint8_t* audioDigest);
// As above; for names ending exactly in ".m4a" the second digest covers the
// file from offset on (result 3).
int generateSHA1withOffset(const std::wstring& path, uint8_t* wholeDigest, uint8_t* secondDigest, int64_t offset);
// The digest of the text's bytes; returns 1.
int generateSHA1(const std::string& text, uint8_t* digest);

// Whether two files hold the same audio whatever their tags: MP3 files (by
// name) by the audio-frame walk over the bytes between the ID3v2 tag and an
// ID3v1 tag, FLAC by the frames after the metadata
// blocks, WAV by the "data" chunk, Ogg by the bodies of the pages from the
// first audio one on. False for any other kind and for a file that cannot be read.
bool holdSameAudio(const std::wstring& first, const std::wstring& second);

// Frame length of an accepted header, always with 1152 samples per frame:
// the audio digest is defined with that length, also for MPEG-2 frames.
int32_t nextMP3Frame(const uint8_t* header);

}  // namespace Quillwater
