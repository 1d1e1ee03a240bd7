// A network player the front end controls. Every result is a success or
// yes/no flag. Songs are named by their full paths: a player is talked to
// without the engine lock, where a song may be removed at any moment, so
// the caller finds a path again under the lock.
#pragma once

#include <string>
#include <vector>

namespace Quillwater {

class PlayerController {
public:
    virtual ~PlayerController() = default;

    virtual int play() = 0;
    virtual int pause() = 0;
    virtual int stop() = 0;
    virtual int resume() = 0;
    virtual int next() = 0;
    virtual int previous() = 0;
    virtual int setVolume(int volume) = 0;
    virtual int clear() = 0;
    // Appends the songs of these paths to the player's queue.
    virtual int add(std::vector<std::wstring>& paths) = 0;
    virtual int getNowPlaying(std::vector<std::wstring>& queue) = 0;
    virtual int getNowPlaying(std::wstring& path, int& number) = 0;
    virtual int getIndex(int& index) = 0;
    virtual int setIndex(int index) = 0;
    virtual int isPaused() = 0;
    virtual int isPlaying() = 0;
    virtual int isScanning() = 0;
    virtual int isEnabled() = 0;
};

}  // namespace Quillwater
