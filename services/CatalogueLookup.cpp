/*
 * Builds GET requests for the KBX host, parses the replies and turns them into KBXData results
 * that the caller has to free. A search text passes through convertSearchText and URLEncode and
 * goes out once per kind, while a lookup by id sends a single request. In both cases a TinyContext
 * first names the parts wanted from the reply, request fetches the body, and addValues decodes
 * song data through decodeKBXValues. A failed request gives an empty body, which adds no result
 * and is not reported as an error.
 */
#include "services/CatalogueLookup.h"

#include <climits>
#include <cstdlib>

#include "foundation/WholeNumber.h"
#include "foundation/Encoders.h"
#include "foundation/TinyXml.h"
#include "library/model/EngineListener.h"
#include "library/playlists/UserPlaylist.h"
#include "services/SecureHttp.h"

namespace Quillwater {

std::string kbxHost = "kbx.tervola.example";
int kbxPort = 443;
std::string kbxClientId = "40629175306284917530628491753062";

namespace {

constexpr int clientVersion = 20;
constexpr size_t maxSeededSongs = 4;
// Both tables are subscripted by the KBXData kind, so their order has to follow artistKind 0,
// albumKind 1 and songKind 2.
const char* const indexNames[] = {"artists", "albums", "songs"};
const char* const elementNames[] = {"artist", "album", "song"};

// The reply body of one look-up, or empty when it was not a 200 reply.
std::string request(const std::string& indexPart) {
    // indexPart goes into the request line as it stands, so callers URL-encode the text first; a
    // raw space there would end the target early.
    std::string head = "/kbx.jsp?cvr=" + std::to_string(clientVersion) + "&cid=" + kbxClientId + indexPart +
                       " HTTP/1.0\r\nHost: " + kbxHost + "\r\nUser-Agent: Tervola Mixer\r\n\r\n";
    int length = 0;
    int status = 0;
    HttpBody reply = sendWebMessage("GET", kbxHost.c_str(), kbxPort, head.c_str(), static_cast<int>(head.size()),
                                    nullptr, 0, length, status, 0);
    std::string body;
    if (reply != nullptr && status == 200)
        body.assign(reinterpret_cast<char*>(reply.get()), static_cast<size_t>(length));
    return body;
}

std::unique_ptr<TinyContext> context(std::vector<std::string> names) {
    auto ctx = std::make_unique<TinyContext>();
    ctx->names = std::move(names);
    return ctx;
}

// The caller owns results through raw pointers; the new one is in the list before it is handed back.
KBXData& appendResult(std::vector<KBXData*>& results) {
    auto result = std::make_unique<KBXData>();
    results.push_back(result.get());
    return *result.release();
}

// A count read whole; 0 for anything else.
int number(const std::string& text) {
    int value = 0;
    return readWholeNumber(text, 0, INT_MAX, value) ? value : 0;
}

void addValues(KBXData& result, const std::vector<TinyNode*>& nodes) {
    // The limit counts nodes looked at, not values gained: with six nodes and the second
    // undecodable, nodes 0 to 3 are tried and three values are added.
    for (size_t i = 0; i < nodes.size() && i < maxSeededSongs; ++i)
        if (auto values = decodeKBXValues(nodes[i]->get("data"))) result.data.push_back(std::move(values));
}

// A user playlist frees the options it holds as field 202.
const bool deleterRegistered = [] {
    // The playlist holds the options as an untyped field; this is their deleter.
    catalogueOptionsDeleter = [](void* value) { delete static_cast<KBXOptions*>(value); };
    return true;
}();

}  // namespace

KBXOptions::KBXOptions(const std::vector<KBXData*>& taken) {
    // Reserving first means emplace_back does not have to grow the vector, so an allocation
    // failure comes before ownership of any result has moved.
    results.reserve(taken.size());
    for (KBXData* result : taken) results.emplace_back(result);
}

std::string convertSearchText(const std::string& text) {
    // Splits at runs of whitespace, so " blue  moon " becomes "blue AND moon" and blank text gives
    // an empty string. After the last word end is npos, and the next search from there ends the
    // loop.
    std::string out;
    size_t i = 0;
    const char* space = " \t\n\v\f\r";
    while ((i = text.find_first_not_of(space, i)) != std::string::npos) {
        size_t end = text.find_first_of(space, i);
        if (!out.empty()) out += " AND ";
        out += text.substr(i, end == std::string::npos ? std::string::npos : end - i);
        i = end;
    }
    return out;
}

std::unique_ptr<VirtualData> decodeKBXValues(const std::string& data) {
    std::vector<unsigned char> text(data.begin(), data.end());
    int size = 0;
    std::unique_ptr<unsigned char[]> bytes(base64decode(text.data(), static_cast<int>(text.size()), size));
    if (!bytes) return nullptr;
    int from = -1;
    // Two layouts are accepted: bare values from byte 0, or 76 or 146 bytes opening with 1 or 2,
    // whose values start at byte 6. The size is tested before bytes[0] is read.
    if (size == analysisValueCount * 2) from = 0;
    else if ((size == 76 || size == 146) && (bytes[0] == 1 || bytes[0] == 2)) from = 6;
    if (from < 0) return nullptr;
    auto values = std::make_unique<VirtualData>();
    // Each value is two bytes, high byte first, and signed: FF FE becomes -2.
    for (int i = 0; i < analysisValueCount; ++i)
        values->values[i] = static_cast<int16_t>((bytes[from + 2 * i] << 8) | bytes[from + 2 * i + 1]);
    return values;
}

bool getKBXMatches(const std::string& text, std::vector<KBXData*>& results, EngineListener* listener, void* ctx) {
    std::string query = URLEncode(convertSearchText(text));
    int highest = 0;
    for (int kind = KBXData::artistKind; kind <= KBXData::songKind; ++kind) {
        std::string indexPart = std::string("&index=") + indexNames[kind] + "&q=" + query + "&withid&withpop";
        if (kind != KBXData::artistKind) indexPart += "&withartist";
        std::string reply = request(indexPart);
        TinyContext root;
        root.names = {"total"};
        std::unique_ptr<TinyContext> element = kind == KBXData::songKind
                                                   ? context({"id", "name", "data", "artist", "pop", "popularity"})
                                                   : context({"id", "name", "pop", "popularity"});
        if (kind != KBXData::songKind) element->addContext("song", context({"id", "name", "data"}).release(), true);
        if (kind == KBXData::albumKind) element->addContext("artist", context({"name"}).release(), true);
        root.addContext(elementNames[kind], element.release(), true);
        std::unique_ptr<TinyNode> tree(reply.empty() ? nullptr : root.parse(reply));
        if (tree) {
            std::vector<TinyNode*> nodes;
            tree->getChildren(elementNames[kind], nodes);
            for (size_t i = 0; i < nodes.size(); ++i) {
                TinyNode& node = *nodes[i];
                KBXData* result = &appendResult(results);
                result->kind = kind;
                result->name = node.get("name");
                result->id = node.get("id");
                std::string popularity = node.get("popularity");
                // popularity wins over pop when both are there; text that is not a whole number,
                // such as "12x", counts as 0.
                result->popularity = number(popularity.empty() ? node.get("pop") : popularity);
                if (kind == KBXData::albumKind) {
                    TinyNode* artist = node.getChild("artist");
                    if (artist != nullptr && !artist->get("name").empty()) result->name += " by " + artist->get("name");
                } else if (kind == KBXData::songKind && !node.get("artist").empty()) {
                    result->name += " by " + node.get("artist");
                }
                // Only the first match of a pass can get values, and only if it is at least as
                // popular as the first matches of earlier passes. With those at 40, 30 and 55, the
                // artist and the song get values and the album does not.
                if (i != 0 || result->popularity < highest) continue;
                highest = result->popularity;
                std::vector<TinyNode*> songs;
                if (kind == KBXData::songKind) songs.push_back(&node);
                else node.getChildren("song", songs);
                addValues(*result, songs);
            }
        }
        // Asked after each pass, so the artist request goes out even if already cancelled, and
        // results gathered so far stay.
        if (listener != nullptr && listener->isCanceled(ctx)) break;
    }
    return !results.empty();
}

bool getKBXInfo(const KBXData& item, std::vector<KBXData*>& results) {
    std::string indexPart;
    if (item.kind >= KBXData::artistKind && item.kind <= KBXData::songKind)
        indexPart = std::string("&index=") + indexNames[item.kind] + "&id=" + URLEncode(item.id);
    std::string reply = request(indexPart);
    TinyContext root;
    root.names = {"name"};
    // A song's data sits beside its name at the top of the reply; for other kinds it is in the
    // song elements below.
    if (item.kind == KBXData::songKind) root.names.push_back("data");
    else root.addContext("song", context({"name", "data"}).release(), true);
    std::unique_ptr<TinyNode> tree(reply.empty() ? nullptr : root.parse(reply));
    if (tree) {
        KBXData* result = &appendResult(results);
        result->kind = item.kind;
        result->name = tree->get("name");
        // Neither id nor popularity is read from this reply, so the id is copied from the item and
        // popularity stays 0.
        result->id = item.id;
        std::vector<TinyNode*> songs;
        if (item.kind == KBXData::songKind) songs.push_back(tree.get());
        else tree->getChildren("song", songs);
        addValues(*result, songs);
    }
    return !results.empty();
}

}  // namespace Quillwater
