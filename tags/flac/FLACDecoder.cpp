#include "tags/flac/FLACDecoder.h"

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/FileTime.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "foundation/ReplacementFile.h"
#include "tags/flac/FlacChain.h"
#include "tags/flac/FlacCommentBlock.h"
#include "tags/flac/FlacIterator.h"

namespace {

// Index of the orchestra among the text keys; ENSEMBLE entries share it.
constexpr size_t orchestraSlot = static_cast<size_t>(TextField::orchestra);
constexpr size_t coverArtSlot = textFieldCount;
constexpr size_t analysisSlot = textFieldCount + 1;
constexpr size_t fingerprintSlot = textFieldCount + 2;

std::string entryText(const char* key, const std::string& value) {
    std::string text(key);
    text += '=';
    text += value;
    return text;
}

// The slot an entry belongs to and the key it is written back under;
// false for PERFORMER and every unmapped key.
bool findSlot(std::string_view entry, size_t& slot, const char*& key) {
    for (size_t i = 0; i < textFieldCount; ++i) {
        if (hasKey(entry, textKeys[i].key)) {
            slot = i;
            key = textKeys[i].key;
            return true;
        }
    }
    if (hasKey(entry, ensembleKey)) {
        slot = orchestraSlot;
        key = ensembleKey;
        return true;
    }
    const std::pair<const char*, size_t> others[] = {
        {coverArtKey, coverArtSlot}, {analysisKey, analysisSlot}, {fingerprintKey, fingerprintSlot}};
    for (const auto& [otherKey, otherSlot] : others) {
        if (hasKey(entry, otherKey)) {
            slot = otherSlot;
            key = otherKey;
            return true;
        }
    }
    return false;
}

// Where the audio of a file starts when it declares its metadata blocks as
// a FLAC stream must: after any ID3v2 tag, "fLaC", the stream information
// first, once and of its fixed size, one comment block at most, every block
// within the file; -1 otherwise. libFLAC reads other lists its own way and
// writes them back where the declared sizes do not put them, moving the
// audio. The stream is left at its start.
int64_t soundAudioStart(FILE* file) {
    constexpr int64_t streamInfoSize = 34;
    constexpr int streamInfoType = 0, commentType = 4, invalidType = 127;
    struct stat status {};
    if (fstat(fileno(file), &status) != 0) return -1;
    const int64_t fileSize = status.st_size;
    auto readAt = [&](int64_t at, uint8_t* into, size_t count) {
        return at >= 0 && at + static_cast<int64_t>(count) <= fileSize && fseeko(file, at, SEEK_SET) == 0 &&
               fread(into, 1, count, file) == count;
    };
    int64_t at = 0;
    uint8_t head[10];
    if (readAt(0, head, sizeof head) && memcmp(head, "ID3", 3) == 0) {
        int64_t body = 0;
        for (int i = 6; i < 10; ++i) body = body << 7 | (head[i] & 0x7F);
        at = 10 + body + ((head[5] & 0x10) != 0 ? 10 : 0);
    }
    bool sound = readAt(at, head, 4) && memcmp(head, "fLaC", 4) == 0;
    at += 4;
    int comments = 0;
    for (bool first = true, last = false; sound && !last; first = false) {
        uint8_t block[4];
        sound = readAt(at, block, sizeof block);
        if (!sound) break;
        last = (block[0] & 0x80) != 0;
        const int type = block[0] & 0x7F;
        const int64_t length = int64_t{block[1]} << 16 | int64_t{block[2]} << 8 | block[3];
        if (type == commentType) ++comments;
        sound = type != invalidType && (type == streamInfoType) == first && comments <= 1 &&
                (!first || length == streamInfoSize) && at + 4 + length <= fileSize;
        at += 4 + length;
    }
    return fseeko(file, 0, SEEK_SET) == 0 && sound ? at : -1;
}

// Whether two streams hold the same bytes from the given offsets to their ends.
bool sameTails(FILE* one, int64_t from, FILE* other, int64_t otherFrom) {
    struct stat a {}, b {};
    if (fstat(fileno(one), &a) != 0 || fstat(fileno(other), &b) != 0 || a.st_size - from != b.st_size - otherFrom ||
        fseeko(one, from, SEEK_SET) != 0 || fseeko(other, otherFrom, SEEK_SET) != 0)
        return false;
    char left[8192], right[8192];
    for (int64_t rest = a.st_size - from; rest > 0;) {
        const size_t piece = rest < static_cast<int64_t>(sizeof left) ? static_cast<size_t>(rest) : sizeof left;
        if (fread(left, 1, piece, one) != piece || fread(right, 1, piece, other) != piece ||
            memcmp(left, right, piece) != 0)
            return false;
        rest -= static_cast<int64_t>(piece);
    }
    return true;
}

// libFLAC writes back whatever chain it read, also one it then cannot read
// again or whose audio it moved: such a copy is not put in place.
bool keptAudioAndReadsBack(FILE* source, int64_t audioStart, FILE* written) {
    if (fflush(written) != 0) return false;
    const int64_t writtenStart = soundAudioStart(written);
    if (writtenStart < 0 || !sameTails(source, audioStart, written, writtenStart) ||
        fseeko(written, 0, SEEK_SET) != 0)
        return false;
    FlacChain check;
    return check.created() && check.read(written);
}
}  // namespace

// One mapped key of a save: whether its value changed, the entry it then
// wants, and whether an entry of it was met.
struct FLACDecoder::Slot {
    const char* key;
    bool changed;
    std::string value;
    bool present;  // a value to write, not a removal
    bool met = false;
};

FLACDecoder::FLACDecoder(std::wstring path) : VorbisCommentTags(flacKind, std::move(path)) {
    try {
        readFile();
    } catch (...) {
        logcrash(L"FLACDecoder::FLACDecoder");
    }
    keepAsRead();
}

void FLACDecoder::readFile() {
    FlacStreamInfo info;
    {
        FlacChain chain;
        if (!chain.created()) return;
        // Opened under the configured file-name encoding, like every file.
        FileHandle file(wcsfopen(path.c_str(), L"rb"));
        if (file == nullptr || !chain.read(file.get())) return;
        FlacIterator iterator(chain);
        if (!iterator.created()) return;
        do {
            switch (iterator.type()) {
                case FlacBlockType::streamInfo:
                    info = iterator.streamInfo();
                    break;
                case FlacBlockType::vorbisComment: {
                    FlacCommentBlock block = iterator.comments();
                    for (uint32_t i = 0; i < block.count(); ++i) readComment(block.entry(i), true);
                    break;
                }
                case FlacBlockType::other:
                    break;
            }
        } while (iterator.next());
    }

    if (info.sampleRate > 0) seconds = clampToInt32(static_cast<double>(info.totalSamples / info.sampleRate));
    if (seconds <= 0) return;
    const FileDescriptor file(_wopen(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return;
    struct stat status {};
    if (fstat(file.get(), &status) == 0) {
        int64_t bits = static_cast<int64_t>(status.st_size) * 8;
        bitRate = clampToInt32(static_cast<double>(bits / seconds));
    }
}

int FLACDecoder::savePendingChanges(std::wstring /*target*/, bool /*keepFileTime*/) {
    return 5;
}

int FLACDecoder::savePendingChanges(bool keepFileTime) {
    try {
        return save(keepFileTime);
    } catch (...) {
        logcrash(L"FLACDecoder::savePendingChanges");
        return 3;
    }
}

std::vector<FLACDecoder::Slot> FLACDecoder::wantedSlots() const {
    std::vector<Slot> slots;
    for (const TextKey& key : textKeys) {
        std::string value = commentText(text(key.field));
        const bool present = !value.empty();
        slots.push_back({key.key, changed(key.field), std::move(value), present});
    }
    slots.push_back({coverArtKey, imageChanged(), image, !image.empty()});
    slots.push_back({analysisKey, analysisChanged(), std::string(analysis.bytes()), analysis.held()});
    slots.push_back({fingerprintKey, fingerprintChanged(), std::string(fingerprint.bytes()), fingerprint.held()});
    return slots;
}

bool FLACDecoder::hasAnythingToWrite() const {
    for (const Slot& slot : wantedSlots())
        if (slot.changed && slot.present) return true;
    return false;
}

int FLACDecoder::editComments(FlacCommentBlock& block) const {
    std::vector<Slot> slots = wantedSlots();
    int changes = 0;
    std::vector<uint32_t> removals;
    for (uint32_t i = 0; i < block.count(); ++i) {
        size_t slot;
        const char* key;
        if (!findSlot(block.entry(i), slot, key)) continue;
        Slot& wanted = slots[slot];
        // Unchanged values stay as they stand, every one of them.
        if (!wanted.changed) continue;
        // A changed value takes the place of the first entry of its key and
        // replaces all the others.
        if (wanted.met || !wanted.present) {
            removals.push_back(i);
            continue;
        }
        wanted.met = true;
        std::string text = entryText(key, wanted.value);
        if (text == block.entry(i)) continue;
        // A refused entry would leave the old value while the save reports success.
        if (!block.set(i, text)) return -1;
        ++changes;
    }
    // From the back, so each removal leaves the earlier indexes alone.
    for (auto index = removals.rbegin(); index != removals.rend(); ++index) {
        if (!block.remove(*index)) return -1;
        ++changes;
    }
    for (const Slot& slot : slots) {
        if (!slot.changed || !slot.present || slot.met) continue;
        if (!block.append(entryText(slot.key, slot.value))) return -1;
        ++changes;
    }
    return changes;
}

int FLACDecoder::save(bool keepFileTime) {
    FileTime time(path);
    FlacChain chain;
    if (!chain.created()) return 4;
    FileHandle source(wcsfopen(path.c_str(), L"rb"));
    const int64_t audioStart = source != nullptr ? soundAudioStart(source.get()) : -1;
    if (audioStart < 0 || !chain.read(source.get())) return 3;
    FlacIterator iterator(chain);
    if (!iterator.created()) return 4;

    bool found = false;
    do {
        found = iterator.type() == FlacBlockType::vorbisComment;
    } while (!found && iterator.next());
    if (!found && hasAnythingToWrite()) {
        // A file without comments gets a block of its own, right after the
        // stream information, so that padding at the end can absorb it.
        iterator.toFirst();
        if (!iterator.insertCommentBlockAfter()) return 4;
        found = true;
    }

    int changes = 0;
    if (found) {
        FlacCommentBlock block = iterator.comments();
        changes = editComments(block);
        if (changes < 0) return 4;
    }

    if (changes > 0) {
        struct stat status {};
        if (fstat(fileno(source.get()), &status) != 0) return 3;
        ReplacementFile output(path, status.st_mode);
        if (!output.created()) return 4;
        if (chain.needsRewrite()) {
            if (!chain.writeRewritten(source.get(), output.stream())) return 4;
            if (ferror(source.get())) return 3;
        } else {
            // Blocks that fit the padding go where the old ones stand, but in
            // a copy of the file: several writes into the file itself could
            // be cut short between them.
            // A file the user may not write stays refused, as when it was written into.
            if (FileHandle(wcsfopen(path.c_str(), L"r+b")) == nullptr) return 4;
            if (!output.copyFrom(fileno(source.get()), 0, status.st_size) || fseeko(output.stream(), 0, SEEK_SET) != 0 ||
                !chain.writeInPlace(output.stream()))
                return 4;
        }
        if (!keptAudioAndReadsBack(source.get(), audioStart, output.stream())) return 3;
        if (!output.commit()) return 4;
    }
    if (keepFileTime) time.reset();
    return 0;
}
