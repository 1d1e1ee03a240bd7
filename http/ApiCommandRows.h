// What the smaller /api commands read of a request, and the rows they read
// it through: each handler gets its settings filled by its rows
// (readStoredArguments), and the command table declares the rows'
// parameters, so what a command reads and what its reference says are one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/StoredParameter.h"
#include "http/ApiParameters.h"

// status: the songs and artists asked about, in the order sent.
struct StatusArguments {
    std::vector<MarkedText> named;
};
enum StatusNamed : int { statusSong, statusArtist };
inline constexpr StoredParameter<StatusArguments> statusRows[] = {
    {apiparameter::song, &StatusArguments::named, statusSong},
    {apiparameter::artist, &StatusArguments::named, statusArtist},
};

struct CacheIdArguments {
    bool contents = false;
};
inline constexpr StoredParameter<CacheIdArguments> cacheIdRows[] = {
    {apiparameter::contents, &CacheIdArguments::contents},
};

struct ParseArguments {
    std::string search;
};
inline constexpr StoredParameter<ParseArguments> parseRows[] = {
    {apiparameter::search, &ParseArguments::search},
};

struct VersionArguments {
    bool buildNumber = false;
};
inline constexpr StoredParameter<VersionArguments> versionRows[] = {
    {apiparameter::buildNumber, &VersionArguments::buildNumber},
};

// hello and goodbye: who the peer is and where it listens.
struct PeerArguments {
    std::string user;
    std::optional<int> port;
};
inline constexpr StoredParameter<PeerArguments> peerRows[] = {
    {apiparameter::user, &PeerArguments::user},
    {apiparameter::peerPort, &PeerArguments::port},
};

struct SendArguments {
    std::string data;
    std::optional<int> version;
};
inline constexpr StoredParameter<SendArguments> sendRows[] = {
    {apiparameter::data, &SendArguments::data},
    {apiparameter::peerVersion, &SendArguments::version},
};

struct AnalysisArguments {
    bool start = false;
    bool stop = false;
    std::optional<int> threads;
    std::string playlist;

    bool changes() const { return start || stop || threads.has_value(); }
};
inline constexpr StoredParameter<AnalysisArguments> analysisRows[] = {
    {apiparameter::start, &AnalysisArguments::start},
    {apiparameter::stop, &AnalysisArguments::stop},
    {apiparameter::threads, &AnalysisArguments::threads},
    {apiparameter::analysisPlaylist, &AnalysisArguments::playlist},
};
