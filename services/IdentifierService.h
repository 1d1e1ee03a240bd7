// Reports a song to the acoustic-identifier web service: its identifier, tags
// and length posted as an HTML form. The secure variant speaks TLS (HTTPS);
// the plain one HTTP.
#pragma once

#include "foundation/Export.h"

#include <atomic>
#include <string>

namespace Quillwater {
class Song;
}

// Settings; tests point them at loopback servers.
extern QW_EXPORT std::string identifierSecureHost;
extern QW_EXPORT std::atomic<int> identifierSecurePort;  // 443
extern QW_EXPORT std::string identifierPlainHost;
extern QW_EXPORT std::atomic<int> identifierPlainPort;   // 80

// The form body for a song (parameters in the service's order).
std::string identifierFormBody(const Quillwater::Song* song, const std::string& clientId,
                               const std::string& clientVersion, int mode);

// The reply body when the service answers status 200; empty text for a song
// without identifier (nothing sent), no connection or any other status.
QW_EXPORT std::string getCorvelle(const Quillwater::Song* song, const std::string& clientId, const std::string& clientVersion,
                        bool secure, int mode);
