// Reads of a library a piece per shared hold of the engine lock, which start
// over when the library moved between two pieces and, after a few spoilt
// tries, give up or read in one hold.
#pragma once

#include "foundation/Export.h"

#include <functional>
#include <optional>

#include "foundation/Lock.h"
#include "library/model/LibraryMarks.h"

namespace Quillwater {

class Engine;

// Tries in pieces that the library may spoil before the read gives up or
// reads in one hold.
inline constexpr int piecesTries = 3;

// The library a read stood on and its marks at the read's first hold.
struct QW_EXPORT ReadMarks {
    Engine* library = nullptr;
    LibraryMarks marks;
    explicit operator bool() const { return library != nullptr; }
    // Under the engine lock: whether `engine` is that library, standing as it was read.
    bool standsIn(const Engine* engine) const;
};

// One try of a read. Its first hold notes the library and its marks; every
// later hold in pieces asks that both stand, and the try is spoilt when not.
class QW_EXPORT PieceRead {
public:
    PieceRead(const PieceRead&) = delete;
    PieceRead& operator=(const PieceRead&) = delete;

    // Runs `piece` under one shared hold after another until it returns
    // false, the hook running between two holds with none held. True when
    // it ran to its end; false when the try was spoilt or there is no
    // library to read.
    bool pieces(const std::function<bool(Engine&)>& piece);
    // What the try read from moved, though the marks did not: it is spoilt.
    void spoil();
    // Under a hold: what was read so far stands whatever comes; what follows
    // has tries of its own.
    void settle();
    // At a piece's end, settled and with nothing under way: the next hold
    // notes the library afresh, as a try's first does, and asks nothing.
    void idle();

    bool spoilt() const { return spoiltNow; }
    // Whether no try in pieces follows this one, spoilt or not.
    bool lastTry() const { return spoiltTries - (spoiltNow ? 1 : 0) + 1 >= piecesTries; }
    // Whether the pieces go on under the one hold they began in.
    bool whole() const { return alone || spoiltTries >= piecesTries; }
    const ReadMarks& noted() const { return at; }

private:
    PieceRead(int site, const std::function<Engine*()>& find, const std::function<void()>& betweenHolds,
              bool alone)
        : site(site), find(find), betweenHolds(betweenHolds), alone(alone) {}
    void begin();
    void end() { held.reset(); }

    friend QW_EXPORT ReadMarks readInPieces(int, const std::function<Engine*()>&, const std::function<void()>&,
                                            bool, const std::function<bool(PieceRead&)>&);
    friend QW_EXPORT ReadMarks readInOneHold(int, const std::function<Engine*()>&,
                                             const std::function<bool(PieceRead&)>&);

    const int site;
    const std::function<Engine*()>& find;
    const std::function<void()>& betweenHolds;
    const bool alone;
    bool first = true;
    bool renote = false;
    bool spoiltNow = false;
    int spoiltTries = 0;
    ReadMarks at;
    std::optional<SharedLockOn> held;
};

// Reads the library `find` gives under each hold (at `site`) with `read`,
// one try at a time, until a try is not spoilt: at most piecesTries tries
// in pieces, then with `lastInOneHold` one more in one hold. What the read
// stood on when `read` returned true; none when it gave up or returned false.
QW_EXPORT ReadMarks readInPieces(int site, const std::function<Engine*()>& find,
                                 const std::function<void()>& betweenHolds, bool lastInOneHold,
                                 const std::function<bool(PieceRead&)>& read);
// The same read in one hold, for a caller that holds the lock alone.
QW_EXPORT ReadMarks readInOneHold(int site, const std::function<Engine*()>& find,
                                  const std::function<bool(PieceRead&)>& read);

}  // namespace Quillwater
