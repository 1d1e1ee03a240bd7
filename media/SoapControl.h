// SOAP control of the media server's two services: the actions their
// descriptions list, reading an action's arguments, and writing its response
// or a UPnP error.
#pragma once

#include <string>
#include <utility>
#include <vector>

class QWServer;
namespace Quillwater {
class Engine;
}

// UPnP error codes of the control protocol.
enum UPnPError : int {
    invalidAction = 401,
    invalidArgs = 402,
    actionFailed = 501,
    noSuchObject = 701,
    invalidConnectionReference = 706,
};

// The action a request asks for: the name after the "#" of its SOAPACTION
// header, quotes and blanks removed. False for a request without that header
// that is not a POST to a control URL, so it is no control request at all.
bool soapActionOf(const std::string& request, std::string& action);

// The text of the argument element `name` in the request's body, whatever
// namespace prefix and attributes the element carries; an empty element
// gives "". False when the body holds no complete element of that name.
bool soapArgument(const std::string& request, const std::string& name, std::string& value);

using SoapValues = std::vector<std::pair<std::string, std::string>>;
// The body of an action's response: the output arguments (names and XML
// text) in order, inside the envelope. service is "ContentDirectory" or
// "ConnectionManager".
std::string soapResponseBody(const char* service, const std::string& action, const SoapValues& values);
// A whole HTTP 500 reply carrying the UPnP error.
std::string soapFault(UPnPError code);

// Answers one control request for the action on the socket. `server` (may
// be null) names the library in service when a reload replaced `engine`.
void answerAction(const std::string& action, const std::string& request, int socket, Quillwater::Engine* engine,
                  QWServer* server);

// The protocols the song streams are sent with, as GetProtocolInfo lists them.
std::string sourceProtocols();
