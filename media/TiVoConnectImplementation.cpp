#include "media/TiVoConnectImplementation.h"

#include <cstring>
#include <string>

#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "http/QWServer.h"
#include "http/Routes.h"
#include "library/model/Engine.h"
#include "library/model/QuillwaterMixer.h"
#include "media/Rendezvous.h"
#include "media/TiVo.h"
#include "media/TiVoLockSites.h"

// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
TiVoConnectImplementation& tivoImplementation = *new TiVoConnectImplementation;

TiVoConnectImplementation* initializeTiVoConnect(Quillwater::QuillwaterMixer*) {
    Quillwater::QuillwaterMixer::addServer(&tivoImplementation);
    // TiVo receivers write "TiVoConnect".
    addServiceRoute(&tivoImplementation, "tivoconnect", Route::Match::Segment, true, "TiVo receivers");
    return &tivoImplementation;
}

TiVoConnectImplementation* getTiVoImplementation() {
    return &tivoImplementation;
}

bool TiVoConnectImplementation::process(Quillwater::ServerConnection* connection, std::string request,
                                        unsigned int socket, bool* stop) {
    // The listener may have been given another library since it started;
    // the one it serves now is the one to read. Set and read under the
    // engine lock, under which a library is replaced.
    if (connection != nullptr && connection->server != nullptr) {
        LockOn hold(Quillwater::innerLock, tivoDocumentLockSite, 0);
        tivo.engine = connection->server->getEngine();
    }
    return tivo.processTivoConnect(request, socket, stop);
}

std::string TiVoConnectImplementation::index() {
    return "TiVo";
}

void TiVoConnectImplementation::start(QWServer& server) {
    {
        LockOn hold(Quillwater::innerLock, tivoDocumentLockSite, 0);
        tivo.engine = server.getEngine();
    }
    if (int error = doRendezvous(server.port, "_tivo_servemedia._tcp.", "Quillwater Mixer"); error != 0)
        log(-1, (std::string("TiVo: the service is not announced on the network: ") + std::strerror(error)).c_str());
}

void TiVoConnectImplementation::stop() {
    stopRendezvous();
}

const wchar_t* TiVoConnectImplementation::getName() {
    return L"TiVo";
}
