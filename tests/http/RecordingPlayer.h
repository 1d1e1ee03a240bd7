// A player that writes down every call and answers as told, for the API's
// player commands.
#pragma once

#include <string>
#include <vector>

#include "foundation/WideText.h"
#include "library/model/PlayerController.h"
#include "library/model/Song.h"
#include "support/RecordingListener.h"

namespace apitest {

using Quillwater::Song;

// Stands in for the real player: a command is turned into a short text, stored by note in the
// order it came, and answered with the one preset number. Commands change no state but that list,
// so setIndex leaves index as it was. Tests set the public fields before the API runs and read
// calls afterwards; PlayerListener is how code that asks a listener for its player reaches this
// one.
class RecordingPlayer : public Quillwater::PlayerController {
public:
    int play() override { return note("play"); }
    int pause() override { return note("pause"); }
    int stop() override { return note("stop"); }
    int resume() override { return note("resume"); }
    int next() override { return note("next"); }
    int previous() override { return note("previous"); }
    int setVolume(int volume) override { return note("volume " + std::to_string(volume)); }
    int clear() override { return note("clear"); }
    // The paths follow the word in one entry, so L"a" and L"b" give "add a b", and an empty list
    // gives "add".
    int add(std::vector<std::wstring>& paths) override {
        std::string text = "add";
        for (const std::wstring& path : paths) text += " " + toUTF8(path.c_str());
        return note(text);
    }
    int getNowPlaying(std::vector<std::wstring>& queue) override {
        queue = nowPlaying;
        return note("list");
    }
    // Recorded as "current", while the overload above records "list", so a test can tell which one
    // ran.
    int getNowPlaying(std::wstring& path, int& number) override {
        path = current;
        number = 0;
        return note("current");
    }
    int getIndex(int& value) override {
        value = index;
        return note("getIndex");
    }
    int setIndex(int value) override { return note("setIndex " + std::to_string(value)); }
    int isPaused() override { return note("isPaused"); }
    int isPlaying() override { return note("isPlaying"); }
    int isScanning() override { return note("isScanning"); }
    int isEnabled() override { return note("isEnabled"); }

    int note(const std::string& call) {
        calls.push_back(call);
        return answer;
    }

    // Shared by all commands; the getters fill their out parameters whatever it holds.
    int answer = 1;
    int index = 7;
    std::vector<std::wstring> nowPlaying;
    std::wstring current;
    std::vector<std::string> calls;
};

// An engine listener that offers the player it is given.
class PlayerListener : public qwtest::QuietListener {
public:
    using qwtest::QuietListener::QuietListener;
    Quillwater::PlayerController* getPlayer() override { return player; }
    // Not owned; getPlayer hands out null until a test sets it.
    Quillwater::PlayerController* player = nullptr;
};

}  // namespace apitest
