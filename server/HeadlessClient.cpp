#include "server/HeadlessClient.h"

#include <cstdio>
#include <sys/stat.h>

#include "foundation/Encoders.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "foundation/WorkCancel.h"
#include "http/QWServer.h"
#include "library/model/Engine.h"
#include "library/model/LibraryRelease.h"
#include "library/cache/LibraryCache.h"
#include "mix/RecipeBook.h"
#include "server/LibraryNotice.h"
#include "server/ServerProgram.h"
#include "server/RenamedFile.h"
#include "server/ServerTasks.h"
#include "services/Scheduler.h"
#include "services/NetHttp.h"
#include "services/NetService.h"

HeadlessClient headlessClient;
std::atomic<bool> serverStopping{false};

HeadlessClient::HeadlessClient() : recipeBook(std::make_unique<Quillwater::RecipeBook>()) {}

std::wstring defaultProxyHost() {
    return L"http://" + expand(builtInServiceHost.c_str());
}

HeadlessClient::~HeadlessClient() = default;

// Client.

void HeadlessClient::playSong(const Quillwater::Song*) {}
int HeadlessClient::getPreferredMixSize() { return mixSize; }
int HeadlessClient::getPreferredMixType() { return mixType; }
int HeadlessClient::getPreferredMixStyle() { return style; }
int HeadlessClient::getPreferredMixVariety() { return variety; }
int HeadlessClient::getPreferredRejectSize() { return rejectSize; }
int HeadlessClient::getPreferredRejectType() { return rejectType; }
bool HeadlessClient::getRestrictMixGenre() { return false; }
Quillwater::SongFilter* HeadlessClient::getAddFilter() { return nullptr; }
Quillwater::SongFilter* HeadlessClient::getProcessFilter() { return nullptr; }
Quillwater::SongFilter* HeadlessClient::getMixFilter() { return nullptr; }
int HeadlessClient::getSongIndex(const Quillwater::Song*) { return 0; }
void HeadlessClient::addDownload(std::wstring) {}
std::wstring HeadlessClient::getCurrentTrack() { return std::wstring(); }
Quillwater::RecipeBook* HeadlessClient::getRecipeBook() { return recipeBook.get(); }

void HeadlessClient::loadRecipes(const std::wstring& path) {
    // None is fine; anything there that cannot be read (a link to nothing
    // too) is said.
    struct stat entry {};
    if (wcslstat(path.c_str(), &entry) != 0) return;
    recipeBook->load(squashFile(path.c_str()).c_str());
    for (const std::wstring& error : recipeBook->errors) std::printf("%s\n", toUTF8(error.c_str()).c_str());
    std::fflush(stdout);
}

// EngineListener.

void HeadlessClient::addGenre(Quillwater::Engine*, Quillwater::Genre*, void*) {}
void HeadlessClient::removeGenre(Quillwater::Engine*, Quillwater::Genre*, void*) {}
void HeadlessClient::removeSong(Quillwater::Engine*, Quillwater::Song*, void*) {}
void HeadlessClient::addArtist(Quillwater::Engine*, Quillwater::Artist*, void*) {}
void HeadlessClient::removeArtist(Quillwater::Engine*, Quillwater::Artist*, void*) {}
void HeadlessClient::addAlbum(Quillwater::Engine*, Quillwater::Album*, void*) {}
void HeadlessClient::removeAlbum(Quillwater::Engine*, Quillwater::Album*, void*) {}
void HeadlessClient::addPlaylist(Quillwater::Engine*, Quillwater::UserPlaylist*, void*) {}
void HeadlessClient::removePlaylist(Quillwater::Engine*, Quillwater::UserPlaylist*, void*) {}
// A file renamed in its folder keeps its song, with the rating and the
// analysis the library holds for it.
bool HeadlessClient::findFile(Quillwater::Engine* engine, std::wstring& path, void*) {
    if (engine == nullptr) return false;
    std::wstring found = findRenamedFile(*engine, path);
    if (found.empty()) return false;
    path = std::move(found);
    return true;
}

// A refresh searches between its holds, reading each folder once.
std::unique_ptr<Quillwater::RenameSearch> HeadlessClient::startRenameSearch(Quillwater::Engine* engine, void*) {
    if (engine == nullptr) return nullptr;
    return std::make_unique<FolderRenameSearch>(*engine);
}

bool HeadlessClient::scanFile(const Quillwater::Engine*, bool, void*) {
    return !serverStopping && !Quillwater::workCancelled();
}

void HeadlessClient::checkProgress(const Quillwater::Engine*, Quillwater::Song*, int status, void*) {
    if (status == 5) clearValidationState();
}

void HeadlessClient::startTask(const Quillwater::Engine*, int, int, const wchar_t*, int, void*) {}
void HeadlessClient::stopTask(const Quillwater::Engine*, int, int, const wchar_t*, int, bool, void*) {}
void HeadlessClient::stopAnalysisEarly(void*) {}
void HeadlessClient::revalidateFilters(const Quillwater::Engine*) {}
void HeadlessClient::addDevice(Quillwater::DeviceThunk*, void*) {}
void HeadlessClient::removeDevice(Quillwater::DeviceThunk*, void*) {}
// What the engine would tell a user at once (the analysis program cannot be
// started) goes on the /server page, beside the validation it stopped.
void HeadlessClient::showMessage(const wchar_t* text, void*) const {
    if (text == nullptr) return;
    setLibraryNotice(NoticeTopic::validation, "<P><B>" + stringToHTML(toUTF8(text).c_str()) + "</B></P>");
}
void HeadlessClient::setMonitorBusy(void*, bool) {}
bool HeadlessClient::isCanceled(void*) { return Quillwater::workCancelled(); }
void HeadlessClient::updateProgressBar(double, void*) {}
void HeadlessClient::proxyChanged() {}

Quillwater::Client* HeadlessClient::getClient() {
    return this;
}

// Settings.

std::wstring HeadlessClient::getHost() {
    std::lock_guard<std::mutex> hold(textLock);
    return host;
}

std::wstring HeadlessClient::getUser() {
    std::lock_guard<std::mutex> hold(textLock);
    return user;
}

std::wstring HeadlessClient::getPassword() {
    std::lock_guard<std::mutex> hold(textLock);
    return password;
}

std::wstring HeadlessClient::getSettingsFile() {
    std::lock_guard<std::mutex> hold(textLock);
    return settingsFile;
}

std::wstring HeadlessClient::getCacheFile() {
    std::lock_guard<std::mutex> hold(textLock);
    return runCacheFile.empty() ? cacheFile : runCacheFile;
}

std::wstring HeadlessClient::getSavedCacheFile() {
    std::lock_guard<std::mutex> hold(textLock);
    return cacheFile;
}

void HeadlessClient::setHost(std::wstring text) {
    std::lock_guard<std::mutex> hold(textLock);
    host = std::move(text);
}

void HeadlessClient::setUser(std::wstring text) {
    std::lock_guard<std::mutex> hold(textLock);
    user = std::move(text);
}

void HeadlessClient::setPassword(std::wstring text) {
    std::lock_guard<std::mutex> hold(textLock);
    password = std::move(text);
}

void HeadlessClient::setSettingsFile(std::wstring path) {
    std::lock_guard<std::mutex> hold(textLock);
    settingsFile = std::move(path);
}

void HeadlessClient::setCacheFile(std::wstring path) {
    std::lock_guard<std::mutex> hold(textLock);
    cacheFile = std::move(path);
}

void HeadlessClient::setCacheFileForRun(std::wstring path) {
    std::lock_guard<std::mutex> hold(textLock);
    runCacheFile = std::move(path);
}

void HeadlessClient::applyProxySettings() {
    bool useProxy = proxy;
    if (useProxy) {
        std::wstring proxyHostName = getHost();
        setProxy(proxyHostName.c_str(), proxyPort);
    } else {
        setProxy(nullptr, 0);
    }
    if (useProxy && authentication) {
        std::wstring name = getUser();
        std::wstring secret = getPassword();
        setProxyAuth(name.c_str(), secret.c_str());
    } else {
        setProxyAuth(nullptr, nullptr);
    }
}

Quillwater::Engine* HeadlessClient::reloadEngine(bool* workersRan) {
    if (workersRan != nullptr) *workersRan = false;
    QWServer* server = activeServer;
    if (server == nullptr) return nullptr;
    std::shared_ptr<Quillwater::Engine> running = server->shareEngine();
    if (running != nullptr) {
        LockOn hold(Quillwater::innerLock, 0, 0);
        // Workers write their results into the library they were given,
        // which would be the one replaced.
        if (areWorkersRunning()) {
            if (workersRan != nullptr) *workersRan = true;
            return nullptr;
        }
        // Changes not yet on disk would be lost by reading the cache back.
        // A cache changed on disk since (what the page offers to reload)
        // wins: that is the copy asked for.
        if (!running->flush(false, nullptr) && running->dirty && !running->isObsolete()) {
            log(-1, "The library was not reloaded: its changes could not be saved first.");
            return nullptr;
        }
        // From the save on, a change made here would not be in the library
        // read back: changes are refused until the new one is in service.
        running->retiring = true;
    }
    std::wstring path = getCacheFile();
    Quillwater::Engine* loaded = Quillwater::loadEngine(path.c_str(), false, false, this, nullptr);
    // Let go of by its last user, it goes to the one owner that frees libraries.
    std::shared_ptr<Quillwater::Engine> fresh = loaded != nullptr ? Quillwater::shareLibrary(loaded) : nullptr;
    if (fresh == nullptr) {
        if (running != nullptr) {
            LockOn hold(Quillwater::innerLock, 0, 0);
            running->retiring = false;
        }
        return nullptr;
    }
    // Made before it serves, outside the engine lock that the one in service needs.
    Quillwater::prepareForService(*fresh);
    // The one replaced is handed to its release when its last request, task
    // or worker lets go, and freed there.
    server->setEngine(fresh);
    return fresh.get();
}
