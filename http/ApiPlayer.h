// Which network player the API's player commands drive.
#pragma once

#include "foundation/Export.h"

#include <atomic>
#include <string>
#include <vector>

enum class ApiEffect;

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
ApiEffect playerEffect(const std::vector<std::string>& arguments);
