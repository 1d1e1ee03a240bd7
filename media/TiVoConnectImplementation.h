// The HTTP service of TiVo receivers: paths beginning "TiVoConnect" go to
// the protocol handler; starting the service announces it over DNS-SD.
#pragma once

#include <string>

#include "http/ServerImplementation.h"

namespace Quillwater {
class QuillwaterMixer;
}

class TiVoConnectImplementation : public Quillwater::ServerImplementation {
public:
    // A receiver's queries and streams change nothing the library keeps.
    bool changesState(const std::string&) override { return false; }
    bool process(Quillwater::ServerConnection* connection, std::string request, unsigned int socket,
                 bool* stop) override;
    std::string index() override;
    // Serves the server's library and announces the service on its port.
    void start(QWServer& server) override;
    // Withdraws the announcement.
    void stop() override;
    const wchar_t* getName() override;
};

extern TiVoConnectImplementation& tivoImplementation;

// Registers tivoImplementation (once, at start-up) and returns it.
TiVoConnectImplementation* initializeTiVoConnect(Quillwater::QuillwaterMixer* mixer);
// The same object, not registered again.
TiVoConnectImplementation* getTiVoImplementation();
