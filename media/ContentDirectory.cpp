// The ContentDirectory action Browse: one page of a menu tree folder as a
// DIDL-Lite document inside a SOAP BrowseResponse.
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "foundation/Encoders.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/WholeNumber.h"
#include "foundation/WideText.h"
#include "http/QWServer.h"
#include "http/SocketSend.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "media/HeldIds.h"
#include "media/MenuFolders.h"
#include "media/MenuItems.h"
#include "media/MixOutsideTheLock.h"
#include "media/SoapControl.h"
#include "media/Ssdp.h"
#include "media/UPnPImplementation.h"

namespace {

constexpr long defaultRequestedCount = 10;

// Control points served differently, recognised by a text in the request.
struct ClientRule {
    const char* marker;
    bool tracksTop;      // the top of the tree is the Tracks root
    bool hideMixes;      // mix folders list nothing
};
constexpr ClientRule clientRules[] = {
    {"Yahoo Music Engine", true, true},
};
constexpr ClientRule genericClient = {"", false, false};

const char* const browseHeader =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
    "   <s:Body>\r\n"
    "      <u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">\r\n"
    "         <Result>&lt;DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\"\r\n"
    " \t\t\txmlns:dc=\"http://purl.org/dc/elements/1.1/\" \r\n"
    "\t\t\txmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"&gt;\r\n";

std::string browseFooter(long returned, long total, long updateId) {
    return "&lt;/DIDL-Lite&gt;</Result>\r\n"
           "         <NumberReturned>" +
           std::to_string(returned) +
           "</NumberReturned>\r\n"
           "         <TotalMatches>" +
           std::to_string(total) +
           "</TotalMatches>\r\n"
           "         <UpdateID>" +
           std::to_string(updateId) +
           "</UpdateID>\r\n"
           "      </u:BrowseResponse>\r\n"
           "   </s:Body>\r\n"
           "</s:Envelope>\r\n\r\n";
}

const ClientRule& clientOf(const std::string& head) {
    for (const ClientRule& rule : clientRules)
        if (head.find(rule.marker) != std::string::npos) return rule;
    return genericClient;
}

// The largest value of UPnP's ui4 type, which StartingIndex and RequestedCount have.
constexpr long long largestUi4 = 4294967295LL;

enum class Argument { absent, read, unreadable };

// An ui4 argument, read whole (the XML blanks around it aside); value is
// left as it was when the body has no such element.
Argument argument(const SoapArguments& arguments, const std::string& name, long& value) {
    std::string text;
    if (!soapArgument(arguments, name, text)) return Argument::absent;
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    const WholeNumber number = readWholeNumber(text, 0, largestUi4);
    if (!number) return Argument::unreadable;
    value = static_cast<long>(number.value);
    return Argument::read;
}

std::string text(const std::wstring& wide) {
    return XMLEncode(squash(wide.c_str()));
}

// What one DIDL entry needs, copied under the engine lock.
struct Entry {
    bool song = false;
    long id = 0;
    long parentId = 0;
    long childCount = 0;
    std::string title, artist, album, genre, type, extension, duration;
    std::wstring path;
};

Entry entryOf(PlayerItem* item, long parentId) {
    Entry entry;
    entry.id = item->getId();
    entry.parentId = parentId;
    entry.title = text(item->getName());
    if (item->getItemType() != songItemType) return entry;
    auto* song = static_cast<SongItem*>(item);
    entry.song = true;
    entry.artist = text(song->getArtist());
    entry.album = text(song->getAlbum());
    entry.genre = text(song->getGenre());
    // Taken from the file name for a song no format claims.
    entry.type = XMLEncode(song->type);
    entry.extension = XMLEncode(song->extension);
    entry.duration = song->getDuration();
    if (song->song != nullptr) entry.path = song->song->getFull();
    return entry;
}

std::string container(const Entry& entry) {
    return "  <container id=\"" + std::to_string(entry.id) + "\" searchable=\"0\" parentID=\"" +
           std::to_string(entry.parentId) + "\" restricted=\"1\" childCount=\"" + std::to_string(entry.childCount) +
           "\">\r\n" + "    <dc:title>" +
           entry.title + "</dc:title>\r\n" + "    <upnp:class>object.container</upnp:class>\r\n" +
           "  </container>\r\n";
}

std::string item(const Entry& entry, const std::string& host) {
    std::string id = std::to_string(entry.id);
    std::string base = "http://" + host + ":" + std::to_string(qwport.load()) + "/upnp/";
    std::vector<unsigned char> image;
    std::string mime;
    std::string cover;
    if (!entry.path.empty() && getImage(entry.path, image, mime) > 0)
        cover = "<upnp:albumArtURI>" + base + "pictures/" + id + "</upnp:albumArtURI>\r\n";
    return "<item id=\"" + id + "\" refID=\"" + id + "\" parentID=\"" + std::to_string(entry.parentId) +
           "\" restricted=\"1\">\r\n" + "<dc:title>" + entry.title + "</dc:title>\r\n" + "<dc:creator>" +
           entry.artist + "</dc:creator>\r\n" + "<upnp:artist>" + entry.artist + "</upnp:artist>\r\n" +
           "<upnp:album>" + entry.album + "</upnp:album>\r\n" + cover + "<upnp:genre>" + entry.genre +
           "</upnp:genre>\r\n" + "<upnp:class>object.item.audioItem.musicTrack</upnp:class>\r\n" +
           "<res protocolInfo=\"http-get:*:audio/" + entry.type + ":*\" duration=\"" + entry.duration + "\">" +
           base + "music/" + id + "." + entry.extension + "</res>\r\n" + "</item>\r\n";
}

// The ID a control point knows the entry's parent by: 0 for the top.
long parentIdOf(const PlayerItem* item) {
    return item->parent == nullptr || item->parent == root || item->parent == tracksRoot ? 0 : item->parent->getId();
}

// The entries of the folder from startingIndex on, at most requestedCount;
// counts every position passed in returned.
void listChildren(FolderItem& folder, long parentId, long startingIndex, long requestedCount, bool hidden,
                  std::vector<Entry>& entries, long& returned) {
    long size = static_cast<long>(folder.children.size());
    for (long at = startingIndex; at < size && at - startingIndex < requestedCount; ++at) {
        ++returned;
        if (!hidden) entries.push_back(entryOf(folder.children[static_cast<size_t>(at)], parentId));
    }
}

// The object ID a control point sends: "0" for the top, else an ID we gave,
// exactly as written; false for any other text ("abc", "00", "05", "-1").
bool objectIdOf(const std::string& text, long& id) {
    long long number = 0;
    if (!readId(text, number, true) || number > std::numeric_limits<long>::max()) return false;
    id = static_cast<long>(number);
    return true;
}

// Under the lock alone: the entry an ID names, found again; the folder above
// it, when that is opened again, is handed what was read ahead of it.
PlayerItem* foundAgain(long id, long aboveId, MenuGathering& above, Quillwater::Engine* library) {
    const auto handed = above.handTo(aboveId != 0 ? findItem(aboveId) : nullptr, library);
    return findItemAgain(id, library);
}

}  // namespace

void processBrowse(const std::string& head, const SoapArguments& arguments, int socket, Quillwater::Engine* engine,
                   QWServer* server, const bool* stop) {
    std::string objectText;
    if (!soapArgument(arguments, "ObjectID", objectText)) {
        log(L"Error parsing ObjectID - Not Found\n");
        sendText(socket, soapFault(invalidArgs));
        return;
    }
    long objectId = 0;
    // An ID that is not one we gave names no object, and never the top.
    if (!objectIdOf(objectText, objectId)) {
        sendText(socket, soapFault(noSuchObject));
        return;
    }
    long startingIndex = 0;
    const Argument start = argument(arguments, "StartingIndex", startingIndex);
    if (start == Argument::absent) log(L"Error parsing StartingIndex - Not Found\n");
    long requestedCount = defaultRequestedCount;
    const Argument count = argument(arguments, "RequestedCount", requestedCount);
    if (count == Argument::absent) log(L"Error parsing RequestedCount - Not Found\n");
    if (start == Argument::unreadable || count == Argument::unreadable) {
        sendText(socket, soapFault(invalidArgs));
        return;
    }
    // 0 asks for every entry from StartingIndex on.
    if (requestedCount <= 0) requestedCount = std::numeric_limits<int>::max();
    const ClientRule& client = clientOf(head);
    // Without a flag (or with one it does not know) the children are listed.
    std::string flag;
    const bool metadata = soapArgument(arguments, "BrowseFlag", flag) && flag == "BrowseMetadata";

    std::vector<Entry> entries;
    long returned = 0, total = 0;
    bool top = false;
    bool failed = false;
    bool missing = false;
    // A folder that lists a kind of the library's objects has them read
    // first, a piece per shared hold, and their entries made a piece per
    // hold of the lock alone.
    MenuGathering gathering;
    gathering.gather(engine, server, objectId);
    gathering.makeEntries(engine, server, [objectId] { return findItem(objectId); });
    // An ID whose entry went (a reload, a restart) is found again in the
    // folder above it, opened again: what that one lists is read ahead too.
    long aboveId = 0;
    if (engine != nullptr && objectId != 0) {
        SharedLockOn hold(Quillwater::innerLock, menuListingLockSite);
        aboveId = heldAbove(objectId);
    }
    MenuGathering above;
    above.gather(engine, server, aboveId);
    above.makeEntries(engine, server, [aboveId] { return findItem(aboveId); });
    // A mix folder's mix is made between two rounds, with the lock shared.
    MixOutsideTheLock mixes(menuMixLockSite, stop);
    mixes.answerInRounds(menuTreeLockSite, [&](MixOutsideTheLock& mix) {
        entries.clear();
        returned = total = 0;
        top = failed = missing = false;
        Quillwater::Engine* library = engine;
        if (library != nullptr) {
            library = libraryInService(library, server);
            failed = library == nullptr;
        }
        RootItem* topNode = client.tracksTop ? tracksRoot : root;
        if (failed || root == nullptr || tracksRoot == nullptr) {
            failed = true;
        } else if (objectId == 0 && !client.tracksTop && !metadata) {
            top = true;
            listChildren(*root, 0, startingIndex, requestedCount, false, entries, returned);
            total = static_cast<long>(root->children.size());
        } else if (PlayerItem* node = objectId != 0 ? foundAgain(objectId, aboveId, above, library) : topNode;
                   node == nullptr) {
            // An ID that names nothing (any more) is no other object.
            missing = true;
        } else {
            if (!mix.readyToRefresh(node, library)) return false;
            const auto handed = gathering.handTo(node, library);
            refreshAsItStands(*node, library);
            const bool folder = node->getItemType() != songItemType;
            if (metadata) {
                // The object itself; the top is the container 0 above everything.
                Entry entry = entryOf(node, node == topNode ? -1 : parentIdOf(node));
                if (node == topNode) entry.id = 0;
                if (folder) entry.childCount = node->size();
                entries.push_back(entry);
                returned = total = 1;
            } else if (folder) {
                bool hidden = client.hideMixes && node->getItemType() == mixItemType;
                listChildren(*static_cast<FolderItem*>(node), node->getId(), startingIndex, requestedCount, hidden,
                             entries, returned);
                total = node->size();
            } else {
                entries.push_back(entryOf(node, objectId));
                returned = total = 1;
            }
        }
        return true;
    });

    // The action is refused as the state of the service allows none now.
    if (const char* why = mixes.cutReason()) {
        sendText(socket, soapFault(actionFailed, why));
        return;
    }
    if (failed) {
        log(L"Browse: no library in service\n");
        sendText(socket, soapFault(actionFailed));
        return;
    }
    if (missing) {
        sendText(socket, soapFault(noSuchObject));
        return;
    }
    std::string host = localAddressOf(socket);
    std::string didl;
    for (const Entry& entry : entries) didl += entry.song ? item(entry, host) : container(entry);
    std::string body = browseHeader + stringToHTML(didl.c_str()) + browseFooter(returned, total, returned);
    // The IDs given are on the disk before the client has them.
    keepHeldIdsGiven();
    sendText(socket, xmlReply(body));
    if (!top && logupnp) log(("UPnP Response (w/o header): \n" + body).c_str());
}
