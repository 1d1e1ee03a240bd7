// Rules nothing in the mixes adds yet: one that inserts a song matching a
// condition (a bumper) every few songs, and one that accepts every song.
#pragma once

#include <string>

#include "library/distance/Rejector.h"

namespace Quillwater {

class Engine;
class Expression;

struct BumperSettings {
    unsigned int recentCount = 0;     // recent bumpers not to repeat
    unsigned int spacing = 0;         // songs between bumpers
    Expression* condition = nullptr;  // what makes a song a bumper; not owned
};

// Never rejects: before answering it may append a bumper to the mix.
class BumperInserter : public SongRejector {
public:
    BumperInserter(const BumperSettings* settings, Engine* engine) : settings(settings), engine(engine) {}
    bool reject(SongCollector* collector, Song* song, bool& defer) override;
    std::wstring getDescription() override { return L"BumperInserter"; }
    void selfDestruct(void*) const override {}

    const BumperSettings* settings;  // not owned
    Engine* engine;                  // the library whose songs may be bumpers; not owned
    int lastBumper = 0;              // songs in the mix right after the last bumper

private:
    bool isBumper(Song* song) const;
};

class GroupingRejector : public SongRejector {
public:
    bool reject(SongCollector*, Song*, bool&) override { return false; }
    std::wstring getDescription() override { return L"GroupingRejector"; }
    void selfDestruct(void*) const override {}
};

}  // namespace Quillwater
