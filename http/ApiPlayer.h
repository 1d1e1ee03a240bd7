// Which network player the API's player commands drive.
#pragma once

#include "foundation/Export.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "library/model/HeldSong.h"

enum class ApiEffect;

struct ApiArgument;
namespace Quillwater {
class Engine;
class PlayerController;
}  // namespace Quillwater

// True at start; while clear, the player commands refuse.
extern QW_EXPORT std::atomic<bool> usePlayer;

// The player for a target (empty: defaultController, and when that is empty
// too the engine listener's own player, which may be null). owned: the
// caller deletes the controller.
Quillwater::PlayerController* getController(Quillwater::Engine* engine, std::string target, bool& owned);

// The player command drives the player when one of its keys acts on it;
// questions only (isPlaying, getIndex, ...) read.
ApiEffect playerEffect(const std::vector<ApiArgument>& arguments);

// The songs an "add" of the player command with these arguments queues, in
// their order, kept by identity: gathered a piece per shared hold of the
// engine lock, the artist, playlist and filter named looked up again at
// each piece; a change in a gap starts the argument under way over (after a
// few starts it is gathered under one hold). `betweenHolds` runs in each gap.
std::vector<Quillwater::HeldSong> songsToQueue(Quillwater::Engine& engine, const std::vector<ApiArgument>& arguments,
                                               const std::function<void()>& betweenHolds = {});
