// The API's command table: one entry per command word, matched whole and in
// any letter case. To answer a new command, define its handler and add one
// line to the table in ApiCommands.cpp, saying what it does (ApiEffect).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/Lock.h"
#include "http/APIImplementation.h"
#include "http/ApiParameters.h"
#include "http/QWServer.h"

// What a command runs with.
struct ApiCall {
    APIImplementation& api;
    Quillwater::ServerConnection* connection;  // may be null
    Quillwater::Engine* engine;                // may be null
    std::vector<ApiArgument>& arguments;
    unsigned int socket;
    bool* stop;
};

using ApiHandler = bool (APIImplementation::*)(Quillwater::Engine*, std::vector<ApiArgument>&, unsigned int);
using PeerApiHandler = bool (APIImplementation::*)(std::string, Quillwater::Engine*, std::vector<ApiArgument>&,
                                                   unsigned int);
// Commands answered by the dispatcher itself.
using InlineApiHandler = bool (*)(const ApiCall&);

// What a command does. It decides, in one place for every command, whether
// a page of another site may ask for it (only when it changes nothing) and
// how its handler holds the engine lock (CommandLock).
enum class ApiEffect {
    none,       // reads nothing of the library: no lock
    reads,      // reads the library: the lock shared
    storesMix,  // makes its mix the current playlist: the lock shared, the swap has a lock of its own
    drives,     // changes what the server does (player, peers, stopping), not the library: shared
    changes,    // changes the library, a song's file, the current playlist or a setting: the lock alone
};

// True for the effects a page of another site may not ask for.
bool refusedFromOtherSites(ApiEffect effect);

// A command's effect: fixed, or read off its arguments.
struct ApiEffectRule {
    using ByArguments = ApiEffect (*)(const std::vector<ApiArgument>& arguments);
    constexpr ApiEffectRule(ApiEffect effect) : fixed(effect) {}
    constexpr ApiEffectRule(ByArguments rule) : byArguments(rule) {}

    ApiEffect fixed = ApiEffect::changes;
    ByArguments byArguments = nullptr;
};

// What a command takes and answers: its parameters are read by the
// dispatcher (every number, before the handler runs) and by the sweep
// tests, and the reference docs/api.md is printed from all of it.
struct ApiDescription {
    std::span<const ApiParameter* const> parameters;
    const char* does = "";
    const char* answers = "";  // its reply when it did what was asked
    const char* errors = "";   // its own refusals, beyond those every command has; may be empty
};

struct ApiCommand {
    constexpr ApiCommand(const char* name, ApiHandler handler, ApiEffectRule effect, ApiDescription description)
        : name(name), effectRule(effect), description(description), handler(handler) {}
    constexpr ApiCommand(const char* name, PeerApiHandler handler, ApiEffectRule effect, ApiDescription description)
        : name(name), effectRule(effect), description(description), peerHandler(handler) {}
    constexpr ApiCommand(const char* name, InlineApiHandler handler, ApiEffectRule effect,
                         ApiDescription description = {})
        : name(name), effectRule(effect), description(description), inlineHandler(handler) {}

    // Runs the handler with the command's effect noted for CommandLock.
    bool run(const ApiCall& call) const;
    ApiEffect effect(const std::vector<ApiArgument>& arguments) const;
    // False, with a 400 naming the parameter noted, when an argument of a
    // numeric parameter holds no number of its range, or a "content" names
    // no reply form: nothing has run yet.
    bool readsItsNumbers(const std::vector<ApiArgument>& arguments) const;

    const char* name;
    ApiEffectRule effectRule;
    ApiDescription description;
    ApiHandler handler = nullptr;
    PeerApiHandler peerHandler = nullptr;
    InlineApiHandler inlineHandler = nullptr;
};

// Holds the engine lock as the command running on this thread needs it: alone
// when it changes the library, shared otherwise. Outside a command it holds
// the lock alone. A command that changes a library a reload is replacing
// would lose its change with it: there the constructor throws
// LibraryOutOfService instead, which ApiCommand::run answers with a 503.
class CommandLock {
public:
    explicit CommandLock(int site);
    CommandLock(const CommandLock&) = delete;
    CommandLock& operator=(const CommandLock&) = delete;

private:
    std::optional<LockOn> alone;
    std::optional<SharedLockOn> shared;
};

// Thrown by CommandLock; nothing has been changed or sent.
struct LibraryOutOfService {};

// Thrown by a command whose work a stop of the server cut short (a
// cancelled mix): nothing has been sent, and ApiCommand::run answers 503.
struct ServerStopping {};
// Thrown by a command whose work its client's hanging up cancelled (a long
// mix): nothing was stored or sent, and ApiCommand::run answers 503 in case
// the client still reads.
struct ClientLeft {};
// True once the listener serving the command running on this thread was
// asked to stop.
bool stopAsked();
// Throws ServerStopping or ClientLeft once the work of the command running on
// this thread was cancelled: by the stop, or by its client hanging up. A
// reading command's work is cancelled by either; a change's by the stop alone.
void throwIfCancelled();

// Every entry of the table, in its order.
std::span<const ApiCommand> apiCommandTable();

// The entry for a command word, or null.
const ApiCommand* findApiCommand(const std::string& word);
// The entry for a command word of a request, the path forms getAudio/<path>
// and getImage/<path> included (their path is appended to the arguments as
// "song", decoded and checked as the query's texts), or null.
const ApiCommand* resolveApiCommand(const std::string& word, QueryArguments& arguments);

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
