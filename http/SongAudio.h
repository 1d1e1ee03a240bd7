// The audio file of the song the arguments select, sent whole; for the API's
// getAudio and for peers playing songs of this library.
#pragma once

#include <string>
#include <vector>

namespace Quillwater {
class Engine;
}

// False, with nothing written, when no song is selected or its file cannot
// be read. The callers decide who may ask.
bool sendSongAudio(Quillwater::Engine* engine, std::vector<std::string>& arguments, unsigned int socket);
