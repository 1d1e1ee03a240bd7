// Engine listeners for tests: one that ignores everything, to override just
// what a test watches, and one that writes every library change down.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "library/model/EngineListener.h"

namespace qwtest {

// Ignores every change; a missing file stays missing, scans go on, nothing
// is cancelled, and getClient answers the client given (none by default).
class QuietListener : public Quillwater::EngineListener {
public:
    using Engine = Quillwater::Engine;

    explicit QuietListener(Quillwater::Client* client = nullptr) : client(client) {}

    void addGenre(Engine*, Quillwater::Genre*, void*) override {}
    void removeGenre(Engine*, Quillwater::Genre*, void*) override {}
    void removeSong(Engine*, Quillwater::Song*, void*) override {}
    void addArtist(Engine*, Quillwater::Artist*, void*) override {}
    void removeArtist(Engine*, Quillwater::Artist*, void*) override {}
    void addAlbum(Engine*, Quillwater::Album*, void*) override {}
    void removeAlbum(Engine*, Quillwater::Album*, void*) override {}
    void addPlaylist(Engine*, Quillwater::UserPlaylist*, void*) override {}
    void removePlaylist(Engine*, Quillwater::UserPlaylist*, void*) override {}
    bool findFile(Engine*, std::wstring&, void*) override { return false; }
    bool scanFile(const Engine*, bool, void*) override { return true; }
    void checkProgress(const Engine*, Quillwater::Song*, int, void*) override {}
    void startTask(const Engine*, int, int, const wchar_t*, int, void*) override {}
    void stopTask(const Engine*, int, int, const wchar_t*, int, bool, void*) override {}
    void stopAnalysisEarly(void*) override {}
    void revalidateFilters(const Engine*) override {}
    void addDevice(Quillwater::DeviceThunk*, void*) override {}
    void removeDevice(Quillwater::DeviceThunk*, void*) override {}
    void showMessage(const wchar_t*, void*) const override {}
    void setMonitorBusy(void*, bool) override {}
    bool isCanceled(void*) override { return false; }
    void updateProgressBar(double, void*) override {}
    void proxyChanged() override {}
    Quillwater::Client* getClient() override { return client; }

    Quillwater::Client* client;
};

// A name for a test line; "(null)" for none.
inline std::wstring nameOf(const wchar_t* text) {
    return text == nullptr ? L"(null)" : text;
}

// Every library change as one line, such as "addArtist Abba" or
// "removeSong Title", and every message shown.
class RecordingListener : public QuietListener {
public:
    void addGenre(Engine*, Quillwater::Genre* genre, void*) override;
    void removeGenre(Engine*, Quillwater::Genre* genre, void*) override;
    void removeSong(Engine*, Quillwater::Song* song, void*) override;
    void addArtist(Engine*, Quillwater::Artist* artist, void*) override;
    void removeArtist(Engine*, Quillwater::Artist* artist, void*) override;
    void addAlbum(Engine*, Quillwater::Album* album, void*) override;
    void removeAlbum(Engine*, Quillwater::Album* album, void*) override;
    void addPlaylist(Engine*, Quillwater::UserPlaylist*, void*) override { note(L"addPlaylist"); }
    void removePlaylist(Engine*, Quillwater::UserPlaylist*, void*) override { note(L"removePlaylist"); }
    void revalidateFilters(const Engine*) override { note(L"revalidateFilters"); }
    void showMessage(const wchar_t* text, void*) const override { messages.push_back(text); }

    void note(std::wstring line) { calls.push_back(std::move(line)); }
    bool saw(const std::wstring& line) const { return std::find(calls.begin(), calls.end(), line) != calls.end(); }

    std::vector<std::wstring> calls;
    mutable std::vector<std::wstring> messages;
};

}  // namespace qwtest
