// The audio file of the song the arguments select, sent whole; for the API's
// getAudio and for peers playing songs of this library.
#pragma once

#include <string>
#include <vector>

struct ApiArgument;
namespace Quillwater {
class Engine;
}

// False, with nothing written, when no song is selected or its file cannot
// be read. The callers decide who may ask. A Range header's value (null
// for none) of one range is answered 206 with those bytes, one that asks
// for no byte 416, several ranges with the whole file.
bool sendSongAudio(Quillwater::Engine* engine, std::vector<ApiArgument>& arguments, unsigned int socket,
                   const std::string* rangeHeader = nullptr);
