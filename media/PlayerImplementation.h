// The web remote under /webui: a browser moves through the media menu tree
// with remote-control commands and gets the whole menu page back each time;
// the skins' own files are served beside it.
#pragma once

#include "foundation/Export.h"

#include <string>
#include <vector>

#include "foundation/QueryArguments.h"
#include "http/ServerImplementation.h"
#include "media/MenuItems.h"

namespace Quillwater {
class Client;
class Engine;
class QuillwaterMixer;
class ScoringGap;
class Song;
}  // namespace Quillwater

class MenuGathering;
class MixOutsideTheLock;

struct ConfigInfo;

// Seed kinds of getPlaylist.
enum MenuSeedKind : int { menuSongSeeds = 0, menuArtistSeeds = 1, menuAlbumSeeds = 2 };

class QW_EXPORT PlayerImplementation : public Quillwater::ServerImplementation {
public:
    bool process(Quillwater::ServerConnection* connection, std::string path, unsigned int socket,
                 bool* stop) override;
    // Every command moves the one menu all browsers share, or plays; only
    // the skins' files change nothing.
    bool changesState(const std::string& path) override;
    // The skins as links to their start pages.
    std::string index() override;
    // The skins of the skins folder, in the folder's order.
    std::vector<std::string> skinNames() const;
    void start(QWServer&) override {}
    void stop() override {}
    const wchar_t* getName() override { return L"Web UI"; }

    // Splits a request path (URL-decoded) from its query arguments, read by
    // foundation's reader.
    static void parseArgs(std::vector<QueryArgument>& args, std::string& path);
    // The songs of a program list from the request's arguments; false when
    // its filter names nothing. The caller holds the engine lock; with a gap
    // it holds it shared, and the mix lets go of it while it scores.
    static bool program(Quillwater::Engine* engine, std::vector<QueryArgument>& args, Quillwater::ScoringGap* gap,
                        std::vector<Quillwater::Song*>& songs);

    bool show(unsigned int socket, int cursor, ConfigInfo* settings);
    // The menu page; the menu and its entries are read under the engine lock.
    static std::string getDisplay(std::vector<PlayerItem*>& menu, int cursor, ConfigInfo* settings);

    // Seeds and filter are UTF-8 as a request gives them: full paths, artist
    // names or album names. The filter names a song filter or else a genre;
    // false, with out untouched, when it names neither. With no song seed
    // given, one random song (of the filter) is the seed and leads the mix.
    // The result never becomes the API's current playlist. The caller holds
    // the engine lock; with a gap it holds it shared, and the mix lets go of
    // it through the gap while it scores.
    static bool getPlaylist(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out,
                            std::vector<std::string>& seeds, int kind, int size, int sizeUnit, int style,
                            int variety, std::string filter, Quillwater::ScoringGap* gap = nullptr);

    std::string skinsFolder;              // ends with "/"
    Quillwater::Client* client = nullptr;  // not owned; may be null
    // Set by a program whose client plays nothing, so that Play says so.
    bool playsNothing = false;

private:
    // Runs one menu command under the engine lock held alone and builds its
    // page; false for a command the remote does not know. A command that
    // mixes shows the mix made for it outside the lock; without one it plans
    // it and changes nothing (the page stays empty).
    bool runCommand(Quillwater::Engine* engine, const std::string& command, const std::vector<QueryArgument>& args,
                    MixOutsideTheLock& mixed, MenuGathering& gathered, ConfigInfo* settings, std::string& page);
    // A file of the skins folder for src/; a 404 reply when there is no such
    // file inside the folder; false, sending nothing, when it cannot be read.
    bool sendSkinFile(int socket, const std::string& relative);
};

extern PlayerImplementation& playerImplementation;
// The Home tree; live until the process ends.
extern FolderItem* playerRoot;

QW_EXPORT PlayerImplementation* initializeWebUI(Quillwater::QuillwaterMixer* mixer, const char* skinsFolder,
                                      Quillwater::Client* client);
QW_EXPORT PlayerImplementation* initializePlayer(Quillwater::QuillwaterMixer* mixer, const char* skinsFolder,
                                       Quillwater::Client* client);
