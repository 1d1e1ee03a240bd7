// A network player the front end controls. Every result is a success or
// yes/no flag.
#pragma once

#include <vector>

namespace Quillwater {

class Song;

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
    // Appends songs to the player's queue.
    virtual int add(std::vector<Song*>& songs) = 0;
    virtual int getNowPlaying(std::vector<Song*>& queue) = 0;
    virtual int getNowPlaying(Song*& song, int& number) = 0;
    virtual int getIndex(int& index) = 0;
    virtual int setIndex(int index) = 0;
    virtual int isPaused() = 0;
    virtual int isPlaying() = 0;
    virtual int isScanning() = 0;
    virtual int isEnabled() = 0;
};

}  // namespace Quillwater
