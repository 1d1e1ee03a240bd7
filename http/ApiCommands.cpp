#include "http/ApiCommands.h"

#include <iterator>
#include <strings.h>

namespace {

const ApiCommand apiCommands[] = {
    {"chat", &APIImplementation::p2p_chat},
    {"flush", &APIImplementation::flush},
    {"getStatus", &APIImplementation::getStatus},
    {"getCurrentMixGenre", &getCurrentMixGenre},
    {"getCurrentMixSize", &getCurrentMixSize},
    {"getCurrentMixSizeType", &getCurrentMixSizeType},
    {"getCurrentMixStyle", &getCurrentMixStyle},
    {"getCurrentMixVariety", &getCurrentMixVariety},
    {"getCurrentRejectSize", &getCurrentRejectSize},
    {"getCurrentRejectType", &getCurrentRejectType},
    {"getCurrentSong", &getCurrentTrack},
    {"getCurrentTrack", &getCurrentTrack},
    {"shutdown", &shutdownServer},
    {"mix", &APIImplementation::mix},
    {"getSong", &APIImplementation::getSong},
    {"getSongCount", &APIImplementation::getSongCount},
    {"getSongField", &APIImplementation::getSongField},
    {"setSongField", &APIImplementation::setSongField},
};

}  // namespace

bool ApiCommand::run(const ApiCall& call) const {
    if (handler != nullptr) return (call.api.*handler)(call.engine, call.arguments, call.socket);
    if (peerHandler != nullptr) {
        std::string address = call.connection != nullptr ? call.connection->clientAddress : std::string();
        return (call.api.*peerHandler)(address, call.engine, call.arguments, call.socket);
    }
    return inlineHandler(call);
}

const ApiCommand* findApiCommand(const std::string& word) {
    for (const ApiCommand& command : apiCommands)
        if (strcasecmp(command.name, word.c_str()) == 0) return &command;
    return nullptr;
}
