// The commands the dispatcher answers itself, and flush, getStatus and chat.
#include <cstdio>
#include <string>

#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "http/ApiCommands.h"
#include "http/ApiRefusal.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "services/Scheduler.h"

namespace {

constexpr int flushLockSite = 80;

// Null without an engine, or when the engine has no client; callers test for it.
Quillwater::Client* clientOf(const ApiCall& call) {
    return call.engine != nullptr ? call.engine->getClient() : nullptr;
}

std::string numberLine(int value) {
    // The longest text, "-2147483648" with its line end, takes 12 characters and the terminator,
    // so 16 hold every 32-bit int.
    char text[16];
    snprintf(text, sizeof text, "%d\n", value);
    return text;
}

// Size units as the API words them.
std::string unitLine(int unit) {
    switch (unit) {
        case 0: return "tracks\n";
        case 1: return "min\n";
        case 2: return "mbytes\n";
        // A unit outside 0 to 2 gives an empty text, and answerPreference still sends it and
        // counts the command as answered.
        default: return "";
    }
}

// Answers one client preference; false without a client.
template <typename Preference>
bool answerPreference(const ApiCall& call, Preference preference) {
    // Nothing has been sent when this returns false, so the caller is free to answer the request
    // itself.
    Quillwater::Client* client = clientOf(call);
    if (client == nullptr) return false;
    sendApiReply(call.socket, preference(*client));
    return true;
}

}  // namespace

bool getCurrentMixSize(const ApiCall& call) {
    return answerPreference(call, [](Quillwater::Client& c) { return numberLine(c.getPreferredMixSize()); });
}

bool getCurrentMixSizeType(const ApiCall& call) {
    return answerPreference(call, [](Quillwater::Client& c) { return unitLine(c.getPreferredMixType()); });
}

bool getCurrentMixStyle(const ApiCall& call) {
    return answerPreference(call, [](Quillwater::Client& c) { return numberLine(c.getPreferredMixStyle()); });
}

bool getCurrentMixVariety(const ApiCall& call) {
    return answerPreference(call, [](Quillwater::Client& c) { return numberLine(c.getPreferredMixVariety()); });
}

bool getCurrentRejectSize(const ApiCall& call) {
    return answerPreference(call, [](Quillwater::Client& c) { return numberLine(c.getPreferredRejectSize()); });
}

bool getCurrentRejectType(const ApiCall& call) {
    return answerPreference(call, [](Quillwater::Client& c) { return unitLine(c.getPreferredRejectType()); });
}

bool getCurrentMixGenre(const ApiCall& call) {
    return answerPreference(call, [](Quillwater::Client& c) { return numberLine(c.getRestrictMixGenre() ? 1 : 0); });
}

bool getCurrentTrack(const ApiCall& call) {
    return answerPreference(call, [](Quillwater::Client& c) {
        std::wstring track = c.getCurrentTrack();
        // Unlike the number and unit lines, the path goes out without a line end, as the command
        // table promises; "none" stands for no track.
        return track.empty() ? std::string("none") : toUTF8(track.c_str());
    });
}

// Only a client on this machine may stop the server.
bool shutdownServer(const ApiCall& call) {
    // A call without a connection is refused too, since its origin cannot be checked.
    if (call.connection == nullptr || !isLoopbackClient(call.connection->clientAddress))
        return refuseRequest(ApiMistake::forbidden, "Only a client on the server's own machine may stop it.");
    requestStop(call.stop);
    sendApiReply(call.socket, "Stopping.\n");
    return true;
}

bool APIImplementation::flush(Quillwater::Engine* engine, Arguments&, unsigned int socket) {
    if (engine == nullptr) return false;
    // Declared outside the block so that the reply is sent after the lock is released; a slow
    // client does not hold up the library.
    bool written;
    {
        // The command table lists flush as drives, so CommandLock takes its shared form here.
        CommandLock hold(flushLockSite);
        written = engine->flush(true, nullptr);
    }
    // A save the stop cut is answered as such: the end saves the library.
    if (!written) throwIfCancelled();
    // A failed save that neither a stop nor a cancel explains is answered with 0, as an ordinary
    // reply and not as a refusal.
    sendApiReply(socket, written ? "1\n" : "0\n");
    return true;
}

bool APIImplementation::getStatus(Quillwater::Engine*, Arguments&, unsigned int socket) {
    // Running workers hide the mixer's state: its text is looked at only when none run.
    std::string state = areWorkersRunning() ? std::string("analyzing") : apiText(mixerStatus);
    sendApiReply(socket, state + "\n");
    return true;
}

bool APIImplementation::p2p_chat(Quillwater::Engine*, Arguments&, unsigned int) {
    return refuseRequest(ApiMistake::notFound, "Chat is not offered by this server.");
}
