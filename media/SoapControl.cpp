#include "media/SoapControl.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "foundation/WholeNumber.h"
#include "http/RequestReader.h"
#include "http/SocketSend.h"
#include "library/scan/FileFormat.h"
#include "media/MenuItems.h"
#include "media/UPnPImplementation.h"

namespace {

const char* const envelopeStart =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>\r\n";
const char* const envelopeEnd = "</s:Body></s:Envelope>\r\n\r\n";

// The one connection a media server without connection setup has.
constexpr long onlyConnection = 0;

struct ErrorText {
    UPnPError code;
    const char* description;
};
constexpr ErrorText errorTexts[] = {
    {invalidAction, "Invalid Action"},
    {invalidArgs, "Invalid Args"},
    {actionFailed, "Action Failed"},
    {noSuchObject, "No such object"},
    {invalidConnectionReference, "Invalid connection reference"},
};

std::string_view localName(std::string_view tag) {
    size_t colon = tag.rfind(':');
    return colon == std::string_view::npos ? tag : tag.substr(colon + 1);
}

// The ">" that ends a tag whose name ends at `from`, skipping quoted
// attribute values.
size_t tagEnd(const std::string& text, size_t from) {
    char quote = 0;
    for (size_t at = from; at < text.size(); ++at) {
        char c = text[at];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return at;
        }
    }
    return std::string::npos;
}

void answerConnectionInfo(const std::string& request, int socket) {
    std::string id;
    if (!soapArgument(request, "ConnectionID", id)) {
        sendText(socket, soapFault(invalidArgs));
        return;
    }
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

bool soapActionOf(const std::string& request, std::string& action) {
    size_t headEnd = findHeadEnd(request, 0);
    std::string head = request.substr(0, headEnd);
    std::string value;
    if (!findHeader(head, "SOAPACTION", value)) {
        // A control URL takes nothing but actions.
        size_t lineEnd = head.find('\n');
        std::string line = head.substr(0, lineEnd);
        bool control = line.find("upnp/ContentDirectory.xml") != std::string::npos ||
                       line.find("upnp/ConnectionManager.xml") != std::string::npos;
        if (line.compare(0, 5, "POST ") != 0 || !control) return false;
        action.clear();
        return true;
    }
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    size_t hash = value.rfind('#');
    action = hash == std::string::npos ? value : value.substr(hash + 1);
    action.erase(0, action.find_first_not_of(" \t"));
    action.erase(action.find_last_not_of(" \t") + 1);
    return true;
}

bool soapArgument(const std::string& request, const std::string& name, std::string& value) {
    size_t body = findHeadEnd(request, 0);
    if (body == std::string::npos) body = 0;
    const char* const nameEnds = " \t\r\n/>";
    for (size_t open = request.find('<', body); open != std::string::npos; open = request.find('<', open + 1)) {
        size_t nameEnd = request.find_first_of(nameEnds, open + 1);
        if (nameEnd == std::string::npos) return false;
        if (localName(std::string_view(request).substr(open + 1, nameEnd - open - 1)) != name) continue;
        size_t close = tagEnd(request, nameEnd);
        if (close == std::string::npos) return false;
        if (request[close - 1] == '/') {
            value.clear();
            return true;
        }
        for (size_t end = request.find("</", close); end != std::string::npos; end = request.find("</", end + 2)) {
            size_t endName = request.find_first_of(nameEnds, end + 2);
            if (endName == std::string::npos) return false;
            if (localName(std::string_view(request).substr(end + 2, endName - end - 2)) == name) {
                value = request.substr(close + 1, end - close - 1);
                return true;
            }
        }
        return false;
    }
    return false;
}

std::string soapResponseBody(const char* service, const std::string& action, const SoapValues& values) {
    std::string body = envelopeStart;
    body += "    <u:" + action + "Response xmlns:u=\"urn:schemas-upnp-org:service:" + service + ":1\">\r\n";
    for (const auto& [name, text] : values) body += "         <" + name + ">" + text + "</" + name + ">\r\n";
    return body + "    </u:" + action + "Response>" + envelopeEnd;
}

std::string soapFault(UPnPError code) {
    const char* description = "";
    for (const ErrorText& text : errorTexts)
        if (text.code == code) description = text.description;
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
            std::string(description) +
            "</errorDescription>\r\n"
            "            </UPnPError>\r\n"
            "         </detail>\r\n"
            "    </s:Fault>";
    return xmlReply(body + envelopeEnd, "500 Internal Server Error");
}

std::string sourceProtocols() {
    // A song no format claims goes out as MPEG audio.
    std::vector<std::string> types{"mpeg"};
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

void answerAction(const std::string& action, const std::string& request, int socket, Quillwater::Engine* engine,
                  QWServer* server) {
    if (action == "Browse") {
        processBrowse(request, socket, engine, server);
        return;
    }
    if (action == "GetSearchCapabilities") {
        sendSearchCaps(socket);
        return;
    }
    if (action == "GetCurrentConnectionInfo") {
        answerConnectionInfo(request, socket);
        return;
    }
    std::string reply;
    if (action == "GetSortCapabilities") {
        // Browse lists in the tree's own order whatever SortCriteria asks.
        reply = xmlReply(soapResponseBody("ContentDirectory", action, {{"SortCaps", ""}}));
    } else if (action == "GetSystemUpdateID") {
        reply = xmlReply(soapResponseBody("ContentDirectory", action, {{"Id", std::to_string(systemUpdateId)}}));
    } else if (action == "GetProtocolInfo") {
        reply = xmlReply(soapResponseBody("ConnectionManager", action, {{"Source", sourceProtocols()}, {"Sink", ""}}));
    } else if (action == "GetCurrentConnectionIDs") {
        reply = xmlReply(
            soapResponseBody("ConnectionManager", action, {{"ConnectionIDs", std::to_string(onlyConnection)}}));
    } else {
        reply = soapFault(invalidAction);
    }
    sendText(socket, reply);
}
