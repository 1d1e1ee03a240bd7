/*
 * Appends a bumper straight to the collector's songs from within reject, once enough songs have
 * followed the last one.
 */
#include "mix/BumperInserter.h"

#include <algorithm>
#include <vector>

#include "expression/ExpressionContext.h"
#include "library/model/Engine.h"
#include "library/distance/SongCollector.h"
#include "mix/Spice.h"

namespace Quillwater {

bool BumperInserter::isBumper(Song* song) const {
    if (settings->condition == nullptr) return false;
    ExpressionContext context(engine, song, nullptr);
    return isTrue(context.as_double(settings->condition));
}

bool BumperInserter::reject(SongCollector* collector, Song*, bool&) {
    std::vector<Song*>& accepted = collector->songs;
    // With spacing 3 and lastBumper 4, nothing happens until seven songs are accepted; the bumper
    // becomes the eighth and lastBumper 8.
    if (static_cast<unsigned int>(static_cast<int>(accepted.size()) - lastBumper) < settings->spacing) return false;
    std::vector<Song*> recent;
    // Walks back from the newest song, so only the latest recentCount bumpers are barred; a count
    // of 0 bars none.
    for (auto it = accepted.rbegin(); it != accepted.rend() && recent.size() < settings->recentCount; ++it)
        if (isBumper(*it)) recent.push_back(*it);
    // The last qualifying song of the library wins.
    Song* chosen = nullptr;
    if (engine != nullptr)
        for (Song* candidate : engine->songs)
            if (isBumper(candidate) && std::find(recent.begin(), recent.end(), candidate) == recent.end())
                chosen = candidate;
    if (chosen != nullptr) {
        accepted.push_back(chosen);
        lastBumper = static_cast<int>(accepted.size());
    }
    return false;
}

}  // namespace Quillwater
