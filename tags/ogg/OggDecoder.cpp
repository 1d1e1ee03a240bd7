#include "tags/ogg/OggDecoder.h"

#include <memory>
#include <sys/stat.h>

#include "foundation/ReadFile.h"
#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/FileTime.h"
#include "foundation/Paths.h"
#include "foundation/ReplacementFile.h"
#include "tags/vorbis/VorbisFile.h"
#include "tags/vorbis/VorbisHeaders.h"

namespace {

struct EditorRelease {
    void operator()(vcedit_context* state) const { vcedit_clear(state); }
};
using Editor = std::unique_ptr<vcedit_context, EditorRelease>;

bool isPayloadKey(const std::string& comment) {
    return hasKey(comment, analysisKey) || hasKey(comment, fingerprintKey);
}

std::string comment(const char* key, std::string_view value) {
    std::string text(key);
    text += '=';
    text += value;
    return text;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

OggDecoder::OggDecoder(std::wstring path) : VorbisCommentTags(oggKind, std::move(path)) {
    VorbisStreamFacts facts;
    if (!readFacts(facts)) return;
    readable = true;
    for (const std::string& entry : facts.comments) {
        // Entries are read as zero-terminated text.
        readComment(std::string_view(entry.c_str()), false);
    }
    keepAsRead();
    // Negative results are error codes: no length, no rate (a negative bit
    // rate would read as "variable bit rate" in the library).
    seconds = facts.totalSeconds > 0 ? clampDoubleToInt32(facts.totalSeconds) : 0;
    bitRate = facts.bitRate > 0 ? clampDoubleToInt32(static_cast<double>(facts.bitRate)) : 0;
}

bool OggDecoder::readFacts(VorbisStreamFacts& facts) const {
    {
        // Most files are read from their pages; libvorbisfile, which unpacks
        // the whole decoder set-up, takes the rest.
        FileDescriptor file = ReadFile::open(path.c_str()).release();
        if (file.get() < 0) return false;
        if (readVorbisFacts(file.get(), facts)) return true;
    }
    FILE* file = ReadFile::open(path.c_str()).stream().release();
    if (file == nullptr) return false;
    VorbisFile vorbis;
    if (!vorbis.open(file)) return false;
    facts.comments = vorbis.comments();
    facts.totalSeconds = vorbis.totalSeconds();
    facts.bitRate = vorbis.bitRate();
    return true;
}

int OggDecoder::savePendingChanges(bool keepFileTime) {
    return savePendingChanges(std::wstring(), keepFileTime);
}

void OggDecoder::rebuildComments(VorbisCommentList& comments) const {
    // A changed field replaces every value of its key.
    auto replaced = [&](const std::string& old) {
        for (const TextKey& key : textKeys)
            if (hasKey(old, key.key)) return changed(key.field);
        return hasKey(old, coverArtKey) && imageChanged();
    };
    VorbisCommentList kept;
    for (const std::string& old : comments) {
        // Entries without '=' are no field of ours, but kept as they are.
        if (isPayloadKey(old) || replaced(old)) continue;
        kept.push_back(old);
    }

    comments.clear();
    for (const TextKey& key : textKeys) {
        const std::wstring& value = text(key.field);
        if (changed(key.field) && !value.empty()) comments.push_back(comment(key.key, commentText(value)));
    }
    if (imageChanged() && !image.empty()) comments.push_back(comment(coverArtKey, image));
    if (analysis.held()) comments.push_back(comment(analysisKey, analysis.bytes()));
    if (fingerprint.held()) comments.push_back(comment(fingerprintKey, fingerprint.bytes()));
    comments.insert(comments.end(), kept.begin(), kept.end());
}

int OggDecoder::savePendingChanges(std::wstring target, bool keepFileTime) {
    refusal.clear();
    if (!readable) return 3;
    if (!target.empty() && !validateFile(target)) return 1;
    FileTime time(path);

    FileHandle source = ReadFile::open(path.c_str()).stream();
    if (source == nullptr) return 3;
    struct stat sourceInfo {};
    if (fstat(fileno(source.get()), &sourceInfo) != 0) return 3;

    // A target that is the source itself is saved in place: writing it
    // directly would truncate the file being read.
    bool inPlace = target.empty();
    mode_t mode = sourceInfo.st_mode;
    if (!inPlace) {
        struct stat targetInfo {};
        if (wcsstat(target.c_str(), &targetInfo) == 0) {
            if (sameFile(sourceInfo, targetInfo))
                inPlace = true;
            else
                mode = targetInfo.st_mode;
        }
    }
    ReplacementFile output(inPlace ? path : target, mode);
    if (!output.created()) {
        refusal = output.failure();
        return 4;
    }

    Editor editor(vcedit_new_state());
    if (editor == nullptr || vcedit_open(editor.get(), source.get()) != 0) return 3;
    rebuildComments(*vcedit_comments(editor.get()));
    int written = vcedit_write(editor.get(), output.stream());
    if (written == vceditInputRefused) return 3;
    if (written != 0) return 4;
    // A read error looks like the end of the input to the rewriter.
    if (ferror(source.get())) return 3;
    editor.reset();
    source.reset();

    if (!output.commit()) {
        refusal = output.failure();
        return 4;
    }
    if (inPlace && keepFileTime) time.reset();
    return 0;
}
