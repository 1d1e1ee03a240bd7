// A song's file renamed while the server runs: found again in the song's
// folder, so that a refresh keeps the song with its rating and analysis.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/model/RenameSearch.h"

namespace Quillwater {
class Engine;
}

// The song's very file (FileIdentity), renamed within its folder; else the
// file there of the song's size that no song holds and, when the song keeps
// the digests of its file, of the same audio (or whole-file) digest, else
// of the same modification time and tags, which a rename keeps. None when
// there is no such file, or more than one; when more than one is alike,
// each is noted for the refresh's report. A file held by a song whose own
// file is not at its path (two files that swapped names) counts as held by
// none.
//
// One search serves one refresh: each folder is listed once, and the disk
// is read with no lock held; whether a song holds a file is asked in short
// shared holds of the engine lock. A file found for one song is not found
// for another after it.
class FolderRenameSearch : public Quillwater::RenameSearch {
public:
    explicit FolderRenameSearch(const Quillwater::Engine& engine) : engine(engine) {}
    std::wstring find(const Quillwater::MissingSong& song) override;

    // How many folders were listed, for the tests.
    size_t foldersListed() const { return listings.size(); }

private:
    struct Entry {
        std::wstring name;
        Quillwater::FileIdentity file;
    };
    struct Digests {
        int bits = 0;
        Quillwater::MissingSong::Digest whole{};
        Quillwater::MissingSong::Digest audio{};
    };
    const std::vector<Entry>& listing(const std::wstring& folder);
    const Digests& digestsOf(const std::wstring& path);
    // Of the files, those no song holds as its own file, asked a few at a
    // time in short shared holds.
    std::vector<const Entry*> heldByNone(const std::wstring& folder, const std::vector<const Entry*>& files) const;

    const Quillwater::Engine& engine;
    std::map<std::wstring, std::vector<Entry>> listings;
    std::map<std::wstring, Digests> digests;
    std::set<std::wstring> taken;
};

// The caller holds the engine lock. The search above for the song at
// `oldPath`, alone; empty when the library holds no song there.
std::wstring findRenamedFile(Quillwater::Engine& engine, const std::wstring& oldPath);

// A song whose file was not followed because several files were alike.
struct AmbiguousRename {
    std::wstring oldPath;
    std::vector<std::wstring> alike;
};
// Those noted since the last call, in the order met; the list empties.
std::vector<AmbiguousRename> takeAmbiguousRenames();
