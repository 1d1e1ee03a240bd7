/*
 * Runs a read as a series of pieces under shared holds, checking at each new hold that the library
 * still matches its noted marks. A mismatch spoils the try, and readInPieces then calls `read`
 * again from the start, so `read` must discard what a spoilt try gathered.
 */
#include "library/model/PieceRead.h"

#include "library/model/Engine.h"

namespace Quillwater {

bool ReadMarks::standsIn(const Engine* engine) const {
    return library != nullptr && engine == library && engine->marks() == marks;
}

void PieceRead::begin() {
    end();
    first = true;
    renote = false;
    spoiltNow = false;
    at = {};
}

// Counts a try once, however often it is spoilt.
void PieceRead::spoil() {
    if (spoiltNow) return;
    spoiltNow = true;
    ++spoiltTries;
}

void PieceRead::settle() {
    spoiltTries = 0;
}

void PieceRead::idle() {
    settle();
    renote = true;
}

bool PieceRead::pieces(const std::function<bool(Engine&)>& piece) {
    for (;;) {
        if (!held) {
            // Skipped before a try's first hold, as nothing has been let go yet.
            if (!first && betweenHolds) betweenHolds();
            held.emplace(innerLock, site);
        }
        Engine* now = find ? find() : nullptr;
        if (now == nullptr) {
            end();
            return false;
        }
        if (first || renote) {
            at = {now, now->marks()};
            first = renote = false;
        } else if (!whole() && !at.standsIn(now)) {
            // What the earlier pieces noted may have been freed meanwhile.
            spoil();
        }
        const bool more = !spoiltNow && piece(*now);
        // A whole read keeps its hold across pieces; a spoilt one lets go at once.
        if (spoiltNow || !whole()) end();
        if (spoiltNow) return false;
        if (!more) return true;
    }
}

ReadMarks readInPieces(int site, const std::function<Engine*()>& find, const std::function<void()>& betweenHolds,
                       bool lastInOneHold, const std::function<bool(PieceRead&)>& read) {
    PieceRead reading(site, find, betweenHolds, false);
    for (;;) {
        reading.begin();
        const bool stood = read(reading);
        reading.end();
        if (!reading.spoilt()) return stood ? reading.at : ReadMarks{};
        // A try in one hold is the last, whatever spoilt it.
        if (reading.spoiltTries > piecesTries || (reading.spoiltTries >= piecesTries && !lastInOneHold)) return {};
    }
}

ReadMarks readInOneHold(int site, const std::function<Engine*()>& find, const std::function<bool(PieceRead&)>& read) {
    static const std::function<void()> noHook;
    PieceRead reading(site, find, noHook, true);
    reading.begin();
    const bool stood = read(reading);
    reading.end();
    return stood && !reading.spoilt() ? reading.at : ReadMarks{};
}

}  // namespace Quillwater
