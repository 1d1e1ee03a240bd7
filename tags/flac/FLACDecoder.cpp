#include "tags/flac/FLACDecoder.h"

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/ReadFile.h"
#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/FileTime.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "foundation/ReplacementFile.h"
#include "tags/flac/FlacChain.h"
#include "tags/flac/FlacCommentBlock.h"
#include "tags/flac/FlacIterator.h"
#include "tags/flac/FlacLayout.h"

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
// again, whose audio it moved or whose other blocks it wrote otherwise:
// such a copy is not put in place.
bool keptAudioAndReadsBack(FILE* source, const FlacLayout& before, FILE* written) {
    if (fflush(written) != 0) return false;
    const FlacLayout after = readFlacLayout(written);
    if (!after.sound() || after.repairAt >= 0 || !sameTails(source, before.audioStart, written, after.audioStart) ||
        after.keptBlocks(written) != before.keptBlocks(source) || fseeko(written, 0, SEEK_SET) != 0)
        return false;
    FlacChain check;
    return check.created() && check.read(written);
}

// The file as libFLAC is to read it, with a short comment block's length
// repaired.
FlacSource sourceOf(FILE* file, const FlacLayout& layout) {
    FlacSource source;
    source.file = file;
    source.patchAt = layout.repairAt;
    if (layout.repairAt >= 0) layout.repairedBytes(source.patch);
    return source;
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
        FileHandle file = ReadFile::open(path.c_str()).stream();
        if (file == nullptr) return;
        FlacSource source = sourceOf(file.get(), readFlacLayout(file.get()));
        if (!chain.read(source)) return;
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

    if (info.sampleRate > 0) seconds = clampDoubleToInt32(static_cast<double>(info.totalSamples / info.sampleRate));
    if (seconds <= 0) return;
    const FileDescriptor file = ReadFile::open(path.c_str()).release();
    if (!file.valid()) return;
    struct stat status {};
    if (fstat(file.get(), &status) == 0) {
        int64_t bits = static_cast<int64_t>(status.st_size) * 8;
        bitRate = clampDoubleToInt32(static_cast<double>(bits / seconds));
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
    refusal.clear();
    FileTime time(path);
    FlacChain chain;
    if (!chain.created()) return 4;
    FileHandle source = ReadFile::open(path.c_str()).stream();
    if (source == nullptr) return 3;
    const FlacLayout layout = readFlacLayout(source.get());
    FlacSource patched = sourceOf(source.get(), layout);
    if (!layout.sound() || !chain.read(patched)) return 3;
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
        if (!output.created()) {
            refusal = output.failure();
            return 4;
        }
        if (chain.needsRewrite()) {
            if (!chain.writeRewritten(patched, output.stream())) return 4;
            if (ferror(source.get())) return 3;
        } else {
            // Blocks that fit the padding go where the old ones stand, but in
            // a copy of the file: several writes into the file itself could
            // be cut short between them.
            if (!output.copyFrom(fileno(source.get()), 0, status.st_size) ||
                (layout.repairAt >= 0 && (fseeko(output.stream(), layout.repairAt, SEEK_SET) != 0 ||
                                          fwrite(patched.patch, 1, 3, output.stream()) != 3)) ||
                fseeko(output.stream(), 0, SEEK_SET) != 0 || !chain.writeInPlace(output.stream()))
                return 4;
        }
        if (!keptAudioAndReadsBack(source.get(), layout, output.stream())) return 3;
        if (!output.commit()) {
            refusal = output.failure();
            return 4;
        }
    }
    if (keepFileTime) time.reset();
    return 0;
}
