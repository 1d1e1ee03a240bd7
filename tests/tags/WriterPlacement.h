// WAV files as this program's writer has always tagged them: an ID3v2 tag
// put as bare bytes right after the data chunk's bytes (before the pad byte
// of an odd chunk and any chunk after it), the RIFF size left as it was.
// The tag is made by mutagen, and mutagen reads it back, there or in an
// "id3 " chunk, where TagLib reads it too.
#pragma once

#include <string>

#include "tests/tags/TagTestSupport.h"

namespace tagtest {

// The values a placed tag starts with, as placedTagValues reads them.
inline constexpr const char* placedValues = "Old title|Old artist|Old album|Old comment|kept|-\n";

// Puts the tag after the data chunk's bytes of the WAV file; the tag's offset.
inline int64_t placeTagAtDataEnd(const std::string& path) {
    const std::string at = python(
        path,
        "import io, struct\n"
        "from mutagen.id3 import ID3, TIT2, TPE1, TALB, COMM, TXXX\n"
        "d = open(path, 'rb').read()\n"
        "at = 12\n"
        "while at + 8 <= len(d):\n"
        "    size = struct.unpack('<I', d[at + 4:at + 8])[0]\n"
        "    if d[at:at + 4] == b'data':\n"
        "        pos = at + 8 + size\n"
        "        break\n"
        "    at += 8 + size + (size & 1)\n"
        "t = ID3()\n"
        "for f in (TIT2(encoding=3, text='Old title'), TPE1(encoding=3, text='Old artist'),\n"
        "          TALB(encoding=3, text='Old album'), COMM(encoding=3, lang='eng', desc='', text='Old comment'),\n"
        "          TXXX(encoding=3, desc='origin', text='kept')):\n"
        "    t.add(f)\n"
        "b = io.BytesIO()\n"
        "t.save(b, v2_version=3, padding=lambda info: 64)\n"
        "open(path, 'wb').write(d[:pos] + b.getvalue() + d[pos:])\n"
        "print(pos)\n");
    return at.empty() ? -1 : std::stoll(at);
}

// mutagen's reading of the tag at the offset (or, at -1, of the "id3 "
// chunk): title, artist, album, comment, the TXXX "origin" and the lyrics,
// "-" for each missing.
inline std::string placedTagValues(const std::string& path, int64_t at) {
    return python(path,
                  "import io\n"
                  "from mutagen.id3 import ID3\n"
                  "from mutagen.wave import WAVE\n"
                  "at = " + std::to_string(at) + "\n"
                  "try:\n"
                  "    t = WAVE(path).tags if at < 0 else ID3(io.BytesIO(open(path, 'rb').read()[at:]))\n"
                  "except Exception as e:\n"
                  "    t = None\n"
                  "keys = ('TIT2', 'TPE1', 'TALB', 'COMM::eng', 'TXXX:origin', 'USLT::eng')\n"
                  "print('unreadable' if t is None else '|'.join(str(t[k]) if k in t else '-' for k in keys))\n");
}

// TagLib's reading of the WAV file's ID3v2 tag in the same form
// (tests/programs/TagLibValues.cpp), "unreadable" for a file TagLib takes for
// no valid WAV and "no tag" where it finds none. TagLib reads a tag only from
// an "id3 " or "ID3 " chunk, never one bare after the chunks.
inline std::string tagLibValues(const std::string& path) {
    return qwtest::run(QW_BINARY_DIR "/tests/TagLibValues " + shellQuoted(path)).output;
}

}  // namespace tagtest
