/*
 * Answers the SOAP control requests of two UPnP services, ContentDirectory and ConnectionManager.
 * answerAction takes the action from the SOAPACTION header, checks it against the table of known
 * actions, reads the body into SoapArguments and requires both to name the same action. It then
 * sends the values in a response envelope or refuses with a fault. Browse and the search
 * capabilities are handed to functions that get the socket themselves. The requests share no state
 * here beyond the constant tables and the systemUpdateId that is reported.
 */
#include "media/SoapControl.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "foundation/Encoders.h"
#include "foundation/WholeNumber.h"
#include "foundation/XmlElements.h"
#include "http/RequestReader.h"
#include "http/SocketSend.h"
#include "library/scan/FileFormat.h"
#include "media/MenuItems.h"
#include "media/UPnPImplementation.h"

namespace {

// Opens responses and faults alike. The s: prefix declared here is the one the fault's elements
// use, and envelopeEnd closes both elements opened here.
const char* const envelopeStart =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>\r\n";
const char* const envelopeEnd = "</s:Body></s:Envelope>\r\n\r\n";

// The one connection a media server without connection setup has.
constexpr long onlyConnection = 0;

// Elements are matched by this namespace and their local name, so a client may use a prefix other
// than s.
constexpr const char* soapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
// An envelope, its Body, the action and its arguments are four levels; a
// header may hold a few more. Our actions take at most six arguments.
constexpr size_t deepestActionBody = 16;
constexpr size_t mostActionElements = 256;

struct ErrorText {
    UPnPError code;
    const char* description;
};
// A code without an entry here yields an empty description unless the caller of soapFault gives a
// text.
constexpr ErrorText errorTexts[] = {
    {invalidAction, "Invalid Action"},
    {invalidArgs, "Invalid Args"},
    {actionFailed, "Action Failed"},
    {noSuchObject, "No such object"},
    {invalidConnectionReference, "Invalid connection reference"},
};

// A missing ConnectionID is an argument fault; one that is present but is not connection 0, be it
// "7" or "abc", is an invalid reference.
void answerConnectionInfo(const SoapArguments& arguments, int socket) {
    std::string id;
    if (!soapArgument(arguments, "ConnectionID", id)) {
        sendText(socket, soapFault(invalidArgs));
        return;
    }
    // A value of blanks only ends up empty: the first erase removes everything, and in the second
    // npos + 1 wraps to 0, which is valid on an empty string.
    id.erase(0, id.find_first_not_of(" \t\r\n"));
    id.erase(id.find_last_not_of(" \t\r\n") + 1);
    const WholeNumber number = readWholeNumber(id, INT_MIN, INT_MAX);
    if (!number || number.value != onlyConnection) {
        sendText(socket, soapFault(invalidConnectionReference));
        return;
    }
    SoapValues values{{"RcsID", "-1"},
                      {"AVTransportID", "-1"},
                      {"ProtocolInfo", ""},
                      {"PeerConnectionManager", ""},
                      {"PeerConnectionID", "-1"},
                      {"Direction", "Output"},
                      {"Status", "OK"}};
    sendText(socket, xmlReply(soapResponseBody("ConnectionManager", "GetCurrentConnectionInfo", values)));
}

}  // namespace

// Reduces a header such as "urn:schemas-upnp-org:service:ContentDirectory:1#Browse", quotes
// included, to Browse. The service before the # is dropped unchecked; answerAction compares the
// body's namespace instead. True means only that the header exists: the action may still be empty,
// which isActionOf then refuses.
bool soapActionOf(const std::string& head, std::string& action) {
    std::string value;
    if (!findHeader(head, "SOAPACTION", value)) return false;
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    size_t hash = value.rfind('#');
    action = hash == std::string::npos ? value : value.substr(hash + 1);
    action.erase(0, action.find_first_not_of(" \t"));
    action.erase(action.find_last_not_of(" \t") + 1);
    return true;
}

namespace {

// Walks the elements once, finding the Body, then the action, then its arguments. This relies on a
// parent standing before its children in the list, with the root at index 0. It may return false
// with arguments half filled, which is why readSoapArguments passes it a scratch object.
bool readSoapArgumentsInto(const std::string& body, SoapArguments& arguments) {
    if (body.size() > largestActionBody) return false;
    std::vector<XmlElementText> elements;
    std::string error;
    if (!readXmlElements(body, elements, error, deepestActionBody, mostActionElements) || elements.empty())
        return false;
    const XmlElementText& envelope = elements[0];
    if (envelope.name != "Envelope" || !envelope.isIn(soapEnvelopeNamespace)) return false;
    // The Body is a child of the envelope, the action the first element in
    // it, its arguments the elements in the action.
    size_t soapBody = XmlElementText::noParent, action = XmlElementText::noParent;
    // Kept apart from the values so that sorting for the duplicate test leaves the arguments in
    // the request's order.
    std::vector<std::string> names;
    for (size_t at = 1; at < elements.size(); ++at) {
        const XmlElementText& element = elements[at];
        if (soapBody == XmlElementText::noParent) {
            if (element.parent == 0 && element.name == "Body" && element.isIn(soapEnvelopeNamespace)) soapBody = at;
        } else if (action == XmlElementText::noParent) {
            // Anything before the first child of the Body is skipped. Later children of the Body
            // are ignored as well, because their parent is not the action.
            if (element.parent != soapBody) continue;
            action = at;
            arguments.action = element.name;
            // Without a namespace the service stays empty, which answerAction then refuses as a
            // mismatch.
            if (element.uri != nullptr) arguments.service = *element.uri;
        } else if (element.parent == action) {
            // An argument is plain text; one with elements inside refuses the whole request.
            if (element.hasChildren) return false;
            names.push_back(element.name);
            arguments.values.emplace_back(element.name, element.text);
        }
    }
    // An argument is given once.
    std::sort(names.begin(), names.end());
    // Equal names are neighbours after the sort, so comparing each with the next finds a repeat.
    if (std::adjacent_find(names.begin(), names.end()) != names.end()) return false;
    // False for an envelope without a Body or with an empty one.
    return action != XmlElementText::noParent;
}

}  // namespace

bool readSoapArguments(const std::string& body, SoapArguments& arguments) {
    // Whole or nothing: a refused action leaves no arguments behind.
    SoapArguments read;
    const bool whole = readSoapArgumentsInto(body, read);
    arguments = whole ? std::move(read) : SoapArguments();
    return whole;
}

// Names must match exactly, case included. When the argument is missing, value keeps what the
// caller put in it.
bool soapArgument(const SoapArguments& arguments, const std::string& name, std::string& value) {
    for (const auto& [argument, text] : arguments.values) {
        if (argument != name) continue;
        value = text;
        return true;
    }
    return false;
}

// The names and texts go in as they are, so a caller must escape any text that may hold markup
// characters. The action names the element: Browse gives u:BrowseResponse.
std::string soapResponseBody(const char* service, const std::string& action, const SoapValues& values) {
    std::string body = envelopeStart;
    body += "    <u:" + action + "Response xmlns:u=\"urn:schemas-upnp-org:service:" + service + ":1\">\r\n";
    for (const auto& [name, text] : values) body += "         <" + name + ">" + text + "</" + name + ">\r\n";
    return body + "    </u:" + action + "Response>" + envelopeEnd;
}

// A given text wins over the table's, since the table is consulted only while the description is
// empty. The text is escaped here, so callers pass it plain. SOAP 1.1 over HTTP requires status
// 500 for a fault, even where the client is to blame.
std::string soapFault(UPnPError code, const std::string& given) {
    std::string description = given;
    for (const ErrorText& text : errorTexts)
        if (description.empty() && text.code == code) description = text.description;
    std::string body = envelopeStart;
    body += "    <s:Fault>\r\n"
            "         <faultcode>s:Client</faultcode>\r\n"
            "         <faultstring>UPnPError</faultstring>\r\n"
            "         <detail>\r\n"
            "            <UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">\r\n"
            "               <errorCode>" +
            std::to_string(code) +
            "</errorCode>\r\n"
            "               <errorDescription>" +
            stringToHTML(description.c_str()) +
            "</errorDescription>\r\n"
            "            </UPnPError>\r\n"
            "         </detail>\r\n"
            "    </s:Fault>";
    return xmlReply(body + envelopeEnd, "500 Internal Server Error");
}

std::string sourceProtocols() {
    // A song no format claims goes out as MPEG audio.
    std::vector<std::string> types{"mpeg"};
    // Several formats may share a media type, so each type is listed once. If a format adds
    // x-flac, the result is "http-get:*:audio/mpeg:*,http-get:*:audio/x-flac:*".
    for (Quillwater::FileFormat* format : Quillwater::formats) {
        std::string type, extension;
        if (mediaTypeOfFormat(format->getDescription(), type, extension) &&
            std::find(types.begin(), types.end(), type) == types.end())
            types.push_back(type);
    }
    std::string list;
    for (const std::string& type : types) list += (list.empty() ? "" : ",") + ("http-get:*:audio/" + type + ":*");
    return list;
}

namespace {

struct ActionOf {
    UPnPService service;
    const char* action;
};
// What each service's description lists.
constexpr ActionOf actions[] = {
    {UPnPService::contentDirectory, "Browse"},
    {UPnPService::contentDirectory, "GetSearchCapabilities"},
    {UPnPService::contentDirectory, "GetSortCapabilities"},
    {UPnPService::contentDirectory, "GetSystemUpdateID"},
    {UPnPService::connectionManager, "GetProtocolInfo"},
    {UPnPService::connectionManager, "GetCurrentConnectionIDs"},
    {UPnPService::connectionManager, "GetCurrentConnectionInfo"},
};

// Every service other than contentDirectory is named ConnectionManager, so a third service needs
// its own case here.
const char* serviceName(UPnPService service) {
    return service == UPnPService::contentDirectory ? "ContentDirectory" : "ConnectionManager";
}

// The pair must match, not just the name: Browse sent to the ConnectionManager is an invalid
// action.
bool isActionOf(UPnPService service, const std::string& action) {
    return std::any_of(std::begin(actions), std::end(actions),
                       [&](const ActionOf& known) { return known.service == service && action == known.action; });
}

}  // namespace

// The checks run from cheap to costly: the header, the body's size, its XML, and last whether the
// two agree. The branches below can therefore rely on an action from the table that belongs to
// this service.
void answerAction(UPnPService service, const std::string& head, const std::string& body, int socket,
                  Quillwater::Engine* engine, QWServer* server, const bool* stop) {
    std::string action;
    // The header names the action; a body naming another is no request of it.
    if (!soapActionOf(head, action) || !isActionOf(service, action)) {
        sendText(socket, soapFault(invalidAction));
        return;
    }
    SoapArguments arguments;
    const std::string serviceType = std::string("urn:schemas-upnp-org:service:") + serviceName(service) + ":1";
    // readSoapArguments refuses such a body too, but testing here lets the fault tell the client
    // both sizes.
    if (body.size() > largestActionBody) {
        sendText(socket, soapFault(invalidArgs, "The request's body holds " + std::to_string(body.size()) +
                                                    " bytes; an action is read from at most " +
                                                    std::to_string(largestActionBody) + "."));
        return;
    }
    // An empty body asks for the action with no arguments.
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
        // Filled in from the header so that the comparison below passes. An action that needs an
        // argument then finds none: GetCurrentConnectionInfo answers with an argument fault.
        arguments.action = action;
        arguments.service = serviceType;
    } else if (!readSoapArguments(body, arguments)) {
        sendText(socket, soapFault(invalidArgs));
        return;
    }
    // The action is this service's, in its namespace, and the one the header names.
    if (arguments.action != action || arguments.service != serviceType) {
        sendText(socket, soapFault(invalidAction));
        return;
    }
    // These three branches hand over the socket and return, so the shared send at the end is not
    // reached. Only Browse is given the engine, the server and the stop flag.
    if (action == "Browse") {
        processBrowse(head, arguments, socket, engine, server, stop);
        return;
    }
    if (action == "GetSearchCapabilities") {
        sendSearchCaps(socket);
        return;
    }
    if (action == "GetCurrentConnectionInfo") {
        answerConnectionInfo(arguments, socket);
        return;
    }
    // The remaining actions read no arguments; any that the body carried are ignored.
    std::string reply;
    if (action == "GetSortCapabilities") {
        // Browse lists in the tree's own order whatever SortCriteria asks.
        reply = xmlReply(soapResponseBody("ContentDirectory", action, {{"SortCaps", ""}}));
    } else if (action == "GetSystemUpdateID") {
        reply = xmlReply(soapResponseBody("ContentDirectory", action, {{"Id", std::to_string(systemUpdateId)}}));
    } else if (action == "GetProtocolInfo") {
        reply = xmlReply(soapResponseBody("ConnectionManager", action, {{"Source", sourceProtocols()}, {"Sink", ""}}));
    } else {
        // Only GetCurrentConnectionIDs gets here, because isActionOf has refused unknown names. An
        // action added to the table without a branch of its own would also be answered with this
        // connection list.
        reply = xmlReply(
            soapResponseBody("ConnectionManager", action, {{"ConnectionIDs", std::to_string(onlyConnection)}}));
    }
    sendText(socket, reply);
}
