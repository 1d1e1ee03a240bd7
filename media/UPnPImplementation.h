// The UPnP AV media server (MediaServer:1 with ContentDirectory:1 and
// ConnectionManager:1) on the HTTP listener's port: device and service
// descriptions, the actions of both services (SoapControl.h), song streaming
// with byte ranges and cover art.
#pragma once

#include <string>

#include "http/ServerImplementation.h"
#include "media/MenuItems.h"

namespace Quillwater {
class Engine;
class QuillwaterMixer;
class Song;
}  // namespace Quillwater
struct SoapArguments;

// The fixed top of the tree Browse shows.
class RootItem : public FolderItem {
public:
    // key tells this top from the other tops of the menu tree.
    RootItem(std::wstring name, std::string key) : FolderItem(nullptr, std::move(name)), key(std::move(key)) {}
    void refresh(Quillwater::Engine*) override {}

protected:
    std::string placeKey() const override { return key; }

private:
    std::string key;
};

class UPnPImplementation : public Quillwater::ServerImplementation {
public:
    // Browsing and streaming change nothing.
    bool changesState(const std::string&) override { return false; }
    bool process(Quillwater::ServerConnection* connection, std::string request, unsigned int socket,
                 bool* stop) override;
    std::string index() override { return "UPnP"; }
    void start(QWServer& server) override;
    void stop() override;
    const wchar_t* getName() override { return L"UPnP"; }

    // Folder of ContentDirectory1.xml and ConnectionManager1.xml, ending in "/".
    std::wstring folder;
};

extern std::string& friendlyName;
extern int upnpVersion;
extern bool logupnp;
// Made by start; live until the process ends. Guarded by the engine lock.
extern RootItem* root;
extern RootItem* tracksRoot;

UPnPImplementation* initializeUPnP(Quillwater::QuillwaterMixer* mixer, std::wstring folder, std::string name = "");
UPnPImplementation* getUPnP();

// The update id of the whole content, as events and GetSystemUpdateID give it.
inline constexpr int systemUpdateId = 3;

// A whole XML reply: the head every SOAP reply and description starts with,
// then the body.
std::string xmlReply(const std::string& body, const char* status = "200 OK");
std::string deviceDescription();
// The address of this end of a connection, for URLs the peer can reach.
std::string localAddressOf(int socket);


bool sendSearchCaps(int socket);
bool sendReply(int socket, const std::wstring& path);
// Streams the song a name under upnp/music/ ("<ID>.<extension>") stands
// for, the range the head asks for; true to keep the connection.
bool sendSong(const std::string& name, const std::string& head, int socket, Quillwater::Engine* engine,
              QWServer* server);
// The cover art of the song a name under upnp/pictures/ ("<ID>") stands for.
void sendCoverArt(const std::string& name, int socket, Quillwater::Engine* engine, QWServer* server);
// Answers a Browse action; the head tells which control point asks. A mix
// the listener's stop (`stop`, may be null) cut short is answered Action Failed.
void processBrowse(const std::string& head, const SoapArguments& arguments, int socket, Quillwater::Engine* engine,
                   QWServer* server, const bool* stop = nullptr);

// Range of a request on a file of `size` bytes.
struct ByteRange {
    enum Kind { Whole, Part, Unsatisfiable } kind = Whole;
    int64_t first = 0;
    int64_t last = 0;
};
// Reads only the Range header line of the request's head.
ByteRange parseRange(const std::string& request, int64_t size);
