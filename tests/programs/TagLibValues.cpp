// TagLibValues FILE: what TagLib reads from a WAV file's ID3v2 tag, in the
// form the WAV tag tests compare with mutagen's: title, artist, album,
// comment, the TXXX "origin" and the lyrics joined by '|', '-' for each
// missing; "unreadable" when TagLib takes the file for no valid WAV, "no tag"
// when it finds none.
#include <cstdio>
#include <iterator>
#include <string>

#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/wavfile.h>

namespace {

std::string utf8(const TagLib::String& value) { return value.to8Bit(true); }

std::string textOf(const TagLib::ID3v2::Tag& tag, const char* id) {
    const TagLib::ID3v2::FrameList& frames = tag.frameList(id);
    return frames.isEmpty() ? "-" : utf8(frames.front()->toString());
}

// The frame of language "eng" and an empty description, as mutagen's key
// "COMM::eng" or "USLT::eng" names it.
template <typename Frame>
std::string englishOf(const TagLib::ID3v2::Tag& tag, const char* id) {
    for (const TagLib::ID3v2::Frame* frame : tag.frameList(id)) {
        const auto* found = dynamic_cast<const Frame*>(frame);
        if (found != nullptr && found->language() == "eng" && found->description().isEmpty()) return utf8(found->text());
    }
    return "-";
}

std::string originOf(TagLib::ID3v2::Tag& tag) {
    const TagLib::ID3v2::UserTextIdentificationFrame* origin =
        TagLib::ID3v2::UserTextIdentificationFrame::find(&tag, "origin");
    if (origin == nullptr) return "-";
    TagLib::StringList values = origin->fieldList();
    values.erase(values.begin());  // the description
    return utf8(values.toString(" "));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.wav\n", argv[0]);
        return 2;
    }
    TagLib::RIFF::WAV::File file(argv[1], false);
    if (!file.isValid()) {
        std::puts("unreadable");
        return 0;
    }
    if (!file.hasID3v2Tag()) {
        std::puts("no tag");
        return 0;
    }
    TagLib::ID3v2::Tag& tag = *file.ID3v2Tag();
    const std::string values[] = {textOf(tag, "TIT2"),
                                  textOf(tag, "TPE1"),
                                  textOf(tag, "TALB"),
                                  englishOf<TagLib::ID3v2::CommentsFrame>(tag, "COMM"),
                                  originOf(tag),
                                  englishOf<TagLib::ID3v2::UnsynchronizedLyricsFrame>(tag, "USLT")};
    std::string line = values[0];
    for (size_t i = 1; i < std::size(values); ++i) line += "|" + values[i];
    std::puts(line.c_str());
    return 0;
}
