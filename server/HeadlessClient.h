// The server program's side of the engine: the client whose preferences the
// mixes use, the listener the library reports to, and every setting of the
// program, kept in the settings file "qwx.ini" of the home folder.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/ApiParameters.h"
#include "library/model/EngineListener.h"

namespace Quillwater {
class Engine;
}

class HeadlessClient : public Quillwater::Client, public Quillwater::EngineListener {
public:
    HeadlessClient();
    ~HeadlessClient() override;
    HeadlessClient(const HeadlessClient&) = delete;
    HeadlessClient& operator=(const HeadlessClient&) = delete;

    // Client.
    void playSong(const Quillwater::Song* song) override;
    int getPreferredMixSize() override;
    int getPreferredMixType() override;
    int getPreferredMixStyle() override;
    int getPreferredMixVariety() override;
    int getPreferredRejectSize() override;
    int getPreferredRejectType() override;
    bool getRestrictMixGenre() override;
    Quillwater::SongFilter* getAddFilter() override;
    Quillwater::SongFilter* getProcessFilter() override;
    Quillwater::SongFilter* getMixFilter() override;
    // The playlists "<name>.m3u" and then the mood files "<name>.qwmood" of
    // the moods folder, in listing order, each name once.
    void getMoods(std::vector<std::wstring>& names) override;
    // The mood's playlist or mood file, empty when it does not exist.
    std::wstring getMoodPlaylist(std::wstring name) override;
    int getSongIndex(const Quillwater::Song* song) override;
    void addDownload(std::wstring url) override;
    std::wstring getCurrentTrack() override;
    Quillwater::RecipeBook* getRecipeBook() override;

    // EngineListener.
    void addGenre(Quillwater::Engine* engine, Quillwater::Genre* genre, void* ctx) override;
    void removeGenre(Quillwater::Engine* engine, Quillwater::Genre* genre, void* ctx) override;
    void removeSong(Quillwater::Engine* engine, Quillwater::Song* song, void* ctx) override;
    void addArtist(Quillwater::Engine* engine, Quillwater::Artist* artist, void* ctx) override;
    void removeArtist(Quillwater::Engine* engine, Quillwater::Artist* artist, void* ctx) override;
    void addAlbum(Quillwater::Engine* engine, Quillwater::Album* album, void* ctx) override;
    void removeAlbum(Quillwater::Engine* engine, Quillwater::Album* album, void* ctx) override;
    void addPlaylist(Quillwater::Engine* engine, Quillwater::UserPlaylist* playlist, void* ctx) override;
    void removePlaylist(Quillwater::Engine* engine, Quillwater::UserPlaylist* playlist, void* ctx) override;
    bool findFile(Quillwater::Engine* engine, std::wstring& path, void* ctx) override;
    std::unique_ptr<Quillwater::RenameSearch> startRenameSearch(Quillwater::Engine* engine, void* ctx) override;
    // True, until the work running on the calling thread is cancelled (a
    // task's Cancel, the stop): then scans and refreshes end early.
    bool scanFile(const Quillwater::Engine* engine, bool added, void* ctx) override;
    // Status 5 (the last worker has finished) ends the validating task.
    void checkProgress(const Quillwater::Engine* engine, Quillwater::Song* song, int status, void* ctx) override;
    void startTask(const Quillwater::Engine* engine, int worker, int task, const wchar_t* text, int value,
                   void* ctx) override;
    void stopTask(const Quillwater::Engine* engine, int worker, int task, const wchar_t* text, int value, bool flag,
                  void* ctx) override;
    void stopAnalysisEarly(void* ctx) override;
    void revalidateFilters(const Quillwater::Engine* engine) override;
    void addDevice(Quillwater::DeviceThunk* device, void* ctx) override;
    void removeDevice(Quillwater::DeviceThunk* device, void* ctx) override;
    void showMessage(const wchar_t* text, void* ctx) const override;
    void setMonitorBusy(void* ctx, bool busy) override;
    // The cancel of the work running on the calling thread: a task's own,
    // a mix's (its client hung up), the stop for everything else.
    bool isCanceled(void* ctx) override;
    void updateProgressBar(double percent, void* ctx) override;
    void proxyChanged() override;
    Quillwater::Client* getClient() override;

    // Reads the settings file into the fields; a missing file keeps them.
    // A file that exists but cannot be read (no permission, a folder, UTF-32)
    // is told in unusableSettings, never taken as no settings. Lines of any
    // length, ending in LF, CR LF or CR; UTF-8 with or without a byte-order
    // mark, or UTF-16 with one; blanks around keys and values; keys in any
    // case. A value the program cannot use (a port of "abc", "8080abc" or
    // 99999, a NUL) changes no field and is told in unusableSettings, and so
    // is a line that reads like a known key without being one ("prot=1",
    // "port 8080", "port\u00A0=1"). Other lines that are no key=value and
    // other unknown keys are passed over and told once in settingNotices,
    // and so is a key set twice (the last one counts).
    void readSettings();
    // One line per unusable setting that readSettings met, naming the line
    // and what it must be.
    std::vector<std::string> unusableSettings;
    // What readSettings passed over, one line each, for the console and the log.
    std::vector<std::string> settingNotices;
    // Writes every key into the settings file; see below.
    bool saveSettings(std::string* error = nullptr);
    // Reads the settings file again and writes the keys named into it, each
    // where it stands (its last line) or at the end of its section; every
    // other line, comment and blank stays as the user wrote it, in the
    // file's encoding and line ends. Written beside the file and renamed,
    // owner only. changedOnDisk, when given, tells whether the file was
    // changed by someone else since this program last read or wrote it.
    // False, with the reason in `error` when given, when the file cannot be
    // read or written or a text setting holds a line break.
    bool saveSettings(const std::vector<std::string>& keys, std::string* error, bool* changedOnDisk);
    // What saveSettings writes; with everyKey, the discovery settings and
    // deadlines also at their standard values (the first start's file).
    std::string settingsText(bool everyKey = false);
    // Hands the proxy settings to the online-service client.
    void applyProxySettings();
    // Saves the running library when it changed, then loads the cache file
    // into a new engine and puts it in service. The engine it replaces is
    // freed once no request, task or worker uses it any more. Null, with the
    // running engine kept, when the changes cannot be saved or the cache
    // cannot be loaded, or while the analysis workers run (`workersRan`
    // says so). From the save until the swap the running engine takes no
    // changes (Engine::retiring). Callers hold the reload's task state.
    Quillwater::Engine* reloadEngine(bool* workersRan = nullptr);
    // Reads the recipe book at start-up and prints each of its errors on
    // standard output; a missing file leaves the book empty.
    void loadRecipes(const std::wstring& path);

    // Text settings are copied under textLock.
    std::wstring getHost();
    std::wstring getUser();
    std::wstring getPassword();
    std::wstring getSettingsFile();
    std::wstring getCacheFile();
    void setHost(std::wstring text);
    void setUser(std::wstring text);
    void setPassword(std::wstring text);
    void setSettingsFile(std::wstring path);
    void setCacheFile(std::wstring path);
    // A library named on the command line: this run uses it, but the saved
    // setting stays the one of the settings file.
    void setCacheFileForRun(std::wstring path);
    // The library the settings file names (what a save writes).
    std::wstring getSavedCacheFile();

    // Numbers and switches: read by engine threads, written by the settings
    // pages, each a whole value.
    std::atomic<int> mixSize{20};
    std::atomic<int> mixType{0};
    std::atomic<int> rejectSize{0};
    std::atomic<int> rejectType{0};
    std::atomic<int> style{20};
    std::atomic<int> variety{0};
    std::atomic<bool> seed{false};
    std::atomic<bool> proxy{false};
    std::atomic<int> proxyPort{80};
    std::atomic<bool> authentication{false};
    std::atomic<int> port{10002};
    std::atomic<bool> tivo{true};
    std::atomic<bool> upnp{true};
    std::atomic<bool> api{true};
    std::atomic<bool> readonly{false};
    std::atomic<int> refresh{15};
    std::atomic<int> processor{2};

    // Serialises the settings commands: a change and its save are one step.
    std::mutex updateLock;

private:
    // Loaded once before the server starts and only read afterwards.
    std::unique_ptr<Quillwater::RecipeBook> recipeBook;
    mutable std::mutex textLock;
    std::wstring host;
    std::wstring user;
    std::wstring password;
    std::wstring settingsFile;
    std::wstring cacheFile;
    std::wstring runCacheFile;
    // The settings file as last read or written, to see a change by hand.
    std::string bytesRead;
    bool fileRead = false;
};

extern HeadlessClient headlessClient;

// Set once the accept loop has ended: scans and refreshes stop early.
extern std::atomic<bool> serverStopping;

// The online lookup service's web address, the proxy host until the settings
// name another; the start-up sets it (the service's name is a global of its
// own, alive only once the program runs).
std::wstring defaultProxyHost();

// Ranges shared by the settings file and the /server forms: the same as /api's.
inline constexpr int highestMixSize = static_cast<int>(apiparameter::largestMix);
inline constexpr int highestStyle = static_cast<int>(apiparameter::highestStyle);
// The page offers the style in steps of this.
inline constexpr int styleStep = 20;
inline constexpr int highestVariety = static_cast<int>(apiparameter::highestVariety);
// Size units: 0 tracks, 1 minutes, 2 megabytes.
inline constexpr int highestSizeType = 2;
inline constexpr int highestPort = 65535;

// Every key the settings reader knows.
const std::vector<Parameter>& settingKeys();

// The unit word of the settings file: "track"/"tracks", "min", "MB".
std::string sizeTypeName(int type, int size);
