// A small library with analysis values the tests choose, a client whose mix
// preferences and moods the tests set, and ways to run API requests.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/ApiArguments.h"
#include "http/ApiCommands.h"
#include "http/ApiMix.h"
#include "http/QWServer.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Fingerprint.h"
#include "library/model/EngineListener.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"
#include "support/FakeClient.h"
#include "support/LibraryBuilder.h"
#include "support/RecordingListener.h"
#include "tests/http/HttpTestSupport.h"
#include "tests/library/MusicFiles.h"

namespace apitest {

using Quillwater::Engine;
using Quillwater::Song;

// createMix run as the mix command runs it: reading its arguments through
// the mix's rows of the command table.
inline bool mixAsTheCommand(Engine* engine, std::vector<std::string>& arguments, std::vector<Song*>& result,
                            PlaylistOptions* options, const PlaylistFileSongs* files = nullptr) {
    const DeclaredArguments declared("mix", findApiCommand("mix")->description.parameters);
    return createMix(engine, httptest::decodedArguments(arguments), result, options, files);
}

using MixClient = qwtest::PreferencesClient;
using ClientListener = qwtest::QuietListener;

struct SongSpec {
    std::wstring folder;
    std::wstring fileName;
    std::wstring title;
    std::wstring artist = L"Artist";
    std::wstring album = L"Album";
    std::wstring genre = L"Rock";
    int track = 1;
    // Every analysis value of the song; below 0 means not analysed.
    int level = -1;
};

// A song linked to its genre, artist and album, kept in the library's
// sorted song list as adding a file leaves it.
inline Song* addSong(Engine& engine, const SongSpec& spec) {
    Song* song = qwtest::addSong(
        engine, {spec.folder, spec.fileName, spec.title, spec.artist, spec.album, spec.genre, spec.track});
    song->seconds = 200;
    song->size = 4000000;
    if (spec.level >= 0) {
        song->flags |= Quillwater::songHasData | Quillwater::songProcessed;
        for (int16_t& value : song->values) value = static_cast<int16_t>(spec.level);
    }
    return song;
}

// Real files by the encoders, below `folder`: one/a.mp3 (Alpha by Ada on
// Tones, Rock), one/b.ogg (Beta by Ada on Tones, Rock), two/c.flac (Gamma
// by Brook on Weather, Jazz).
inline void makeLibraryFiles(const qwtest::TempDir& folder) {
    musicfiles::registerFormats();
    using musicfiles::Tags;
    musicfiles::makeMp3(folder.file("one/a.mp3"), Tags{"Alpha", "Ada", "Tones", "Rock", "2001", "1", ""}, 440);
    musicfiles::makeOgg(folder.file("one/b.ogg"), Tags{"Beta", "Ada", "Tones", "Rock", "", "2", ""}, 550);
    musicfiles::makeFlac(folder.file("two/c.flac"), Tags{"Gamma", "Brook", "Weather", "Jazz", "", "1", ""}, 660);
}

inline void registerApiOnce() {
    static APIImplementation* registered = initializeServerAPI(nullptr);
    (void)registered;
}

using httptest::ApiResult;
using httptest::callApi;
using httptest::textHead;

// The reply after its head.
inline std::string bodyOf(const std::string& reply) {
    size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// A print of family `family`: every member of one matches the others while
// their offsets lie within a few hundred, and no other family's.
inline Quillwater::Fingerprint familyPrint(int family, int offset) {
    std::mt19937 random(static_cast<uint32_t>(family));
    std::uniform_int_distribution<int> value(-20000, 20000);
    Quillwater::Fingerprint fp;
    for (auto& row : fp.print)
        for (int16_t& v : row) v = static_cast<int16_t>(value(random) + offset);
    const uint8_t pitches[4] = {static_cast<uint8_t>(family % 250 + 1), static_cast<uint8_t>(family * 7 % 250 + 1),
                                static_cast<uint8_t>(family * 13 % 250 + 1), static_cast<uint8_t>(family * 29 % 250 + 1)};
    std::memcpy(fp.pitch, pitches, 4);
    fp.sortPitches();
    return fp;
}

}  // namespace apitest
