// A task of the server's /server pages (an add, a refresh) started over
// loopback as a user starts it, on the library of a LoopbackServer.
#pragma once

#include <string>

#include "LoopbackServer.h"

class HeadlessClient;

namespace Quillwater {
class Engine;
}

namespace bench {

// Serves the /server pages too, with `client` (the library's listener) as
// the server's client; before the LoopbackServer starts.
void addServerPages(HeadlessClient* client);

// GETs the task's page and waits until the task has ended; false, said on
// standard output, when it did not start. Work that follows it (the lookups
// after an add) is not waited for: see settle().
bool runServerTask(LoopbackServer& server, const std::string& target);

// A folder of `count` copies of one short real MP3 named <prefix><n>.mp3,
// each of its own size (zeros after the last frame), as a renamed file is
// told by its size; the folder's path, empty when it could not be made.
// The folder and the MP3 go with `scratch`, a fresh folder of the bench's.
std::string makeMusicFolder(const std::string& scratch, const std::string& name, const std::string& prefix,
                            int count);

// Stops the workers that followed a task and waits until nothing runs.
void settle(Quillwater::Engine* engine);

}  // namespace bench
