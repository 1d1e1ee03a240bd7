// SOAP control of the media server's two services: the actions their
// descriptions list, reading an action's arguments, and writing its response
// or a UPnP error.
#pragma once

#include <cstddef>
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

// The two services, each with its control and event URL.
enum class UPnPService { contentDirectory, connectionManager };

// The action a control request's head names: the text after the "#" of its
// SOAPACTION header, quotes and blanks removed. False without that header.
bool soapActionOf(const std::string& head, std::string& action);

// What a control request's body holds, read as XML: the action element
// inside the envelope's Body, and the text of each argument element in it.
struct SoapArguments {
    std::string action;       // the local name, without a namespace prefix
    std::string service;      // the URI of the action's namespace: its service type
    std::vector<std::pair<std::string, std::string>> values;
};
// The largest body an action is read from: a control point's request is a
// few hundred bytes.
inline constexpr size_t largestActionBody = 64 * 1024;
// False for a body that is not a well-formed SOAP 1.1 envelope (in its
// namespace, its Body too) with an action in its Body, one larger than
// largestActionBody, or one whose action holds an argument twice or one
// that is no text.
bool readSoapArguments(const std::string& body, SoapArguments& arguments);

// The text of the argument `name` (a local name); an empty element gives
// "". False when the action has no such argument.
bool soapArgument(const SoapArguments& arguments, const std::string& name, std::string& value);

using SoapValues = std::vector<std::pair<std::string, std::string>>;
// The body of an action's response: the output arguments (names and XML
// text) in order, inside the envelope. service is "ContentDirectory" or
// "ConnectionManager".
std::string soapResponseBody(const char* service, const std::string& action, const SoapValues& values);
// A whole HTTP 500 reply carrying the UPnP error, with its own description
// unless another is given.
std::string soapFault(UPnPError code, const std::string& description = "");

// Answers one control request of the service for the action its head
// names. `server` (may be null) names the library in service when a reload
// replaced `engine`; `stop` is its stop flag, which cuts a mix short.
void answerAction(UPnPService service, const std::string& head, const std::string& body, int socket,
                  Quillwater::Engine* engine, QWServer* server, const bool* stop = nullptr);

// The protocols the song streams are sent with, as GetProtocolInfo lists them.
std::string sourceProtocols();
