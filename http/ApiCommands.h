// The API's command table: one entry per command word, matched whole and in
// any letter case. To answer a new command, define its handler and add one
// line to the table in ApiCommands.cpp.
#pragma once

#include <string>
#include <vector>

#include "http/APIImplementation.h"
#include "http/QWServer.h"

// What a command runs with.
struct ApiCall {
    APIImplementation& api;
    Quillwater::ServerConnection* connection;  // may be null
    Quillwater::Engine* engine;                // may be null
    std::vector<std::string>& arguments;
    unsigned int socket;
    bool* stop;
};

using ApiHandler = bool (APIImplementation::*)(Quillwater::Engine*, std::vector<std::string>&, unsigned int);
using PeerApiHandler = bool (APIImplementation::*)(std::string, Quillwater::Engine*, std::vector<std::string>&,
                                                   unsigned int);
// Commands answered by the dispatcher itself.
using InlineApiHandler = bool (*)(const ApiCall&);

struct ApiCommand {
    constexpr ApiCommand(const char* name, ApiHandler handler) : name(name), handler(handler) {}
    constexpr ApiCommand(const char* name, PeerApiHandler handler) : name(name), peerHandler(handler) {}
    constexpr ApiCommand(const char* name, InlineApiHandler handler) : name(name), inlineHandler(handler) {}

    bool run(const ApiCall& call) const;

    const char* name;
    ApiHandler handler = nullptr;
    PeerApiHandler peerHandler = nullptr;
    InlineApiHandler inlineHandler = nullptr;
};

// The entry for a command word, or null.
const ApiCommand* findApiCommand(const std::string& word);

// The inline commands.
bool getCurrentMixGenre(const ApiCall& call);
bool getCurrentMixSize(const ApiCall& call);
bool getCurrentMixSizeType(const ApiCall& call);
bool getCurrentMixStyle(const ApiCall& call);
bool getCurrentMixVariety(const ApiCall& call);
bool getCurrentRejectSize(const ApiCall& call);
bool getCurrentRejectType(const ApiCall& call);
bool getCurrentTrack(const ApiCall& call);
bool shutdownServer(const ApiCall& call);
// getAudio for remote players, or for peers while peers are allowed.
bool getAudioForCaller(const ApiCall& call);
