// The folder kinds of the media menu tree: what each lists when a client
// opens it (refresh) and which songs lie below it (getAll). A retired folder
// holds no library object and lists nothing.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "media/MenuItems.h"

namespace Quillwater {
class Album;
class Artist;
class Genre;
class ScoringGap;
class SongFilter;
class UserPlaylist;
}  // namespace Quillwater

// A folder whose refresh shows a mix. A refresh never mixes: it runs under
// the engine lock held alone, as the menu does. A browse, or the web remote
// opening it or going back into it, has the mix made ahead of the refresh
// (MixOutsideTheLock) and hands the songs over; a folder refreshed without
// them shows none.
class QW_EXPORT MixFolder {
public:
    virtual ~MixFolder() = default;
    // Whether the next refresh would mix.
    virtual bool mixesOnRefresh() const = 0;
    // The songs of the mix a refresh makes. With a gap, the caller holds the
    // engine lock shared and the mix lets go of it through the gap while it
    // scores; the folder is not read once the mix has begun.
    virtual void mixSongs(Quillwater::Engine* engine, Quillwater::ScoringGap* gap,
                          std::vector<Quillwater::Song*>& out) const = 0;
    // Whether its songs (getAll) are a new mix each time, made as mixSongs
    // makes it.
    virtual bool songsAreItsMix() const { return false; }
    // Under the lock alone: the songs the next refresh shows. Dropped when
    // the folder shows a mix already (another browse's), as that refresh
    // will not mix: kept, they would be shown by one long after, when the
    // library may have freed some of them.
    void useMix(std::vector<Quillwater::Song*> songs) {
        if (mixesOnRefresh()) handed = std::move(songs);
    }

protected:
    // For a refresh: the songs handed over, else none.
    void songsForRefresh(std::vector<Quillwater::Song*>& out);

private:
    std::optional<std::vector<Quillwater::Song*>> handed;
};

class QW_EXPORT TracksItem : public FolderItem {
public:
    using FolderItem::FolderItem;
    int getItemType() const override { return tracksItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void clearMix() { children.clear(); }
};

class QW_EXPORT InstantMixItem : public FolderItem, public MixFolder {
public:
    using FolderItem::FolderItem;
    int getItemType() const override { return mixItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void getAll(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out) const override;
    void clearMix();
    bool mixesOnRefresh() const override { return children.empty(); }
    bool songsAreItsMix() const override { return true; }
    void mixSongs(Quillwater::Engine* engine, Quillwater::ScoringGap* gap,
                  std::vector<Quillwater::Song*>& out) const override;
};

class PlaylistsItem : public FolderItem {
public:
    using FolderItem::FolderItem;
    void refresh(Quillwater::Engine* engine) override;
};

class FiltersItem : public FolderItem {
public:
    using FolderItem::FolderItem;
    void refresh(Quillwater::Engine* engine) override;
};

class GenresItem : public FolderItem {
public:
    using FolderItem::FolderItem;
    void refresh(Quillwater::Engine* engine) override;
};

class ArtistsItem : public FolderItem {
public:
    using FolderItem::FolderItem;
    void refresh(Quillwater::Engine* engine) override;
};

class AlbumsItem : public FolderItem {
public:
    using FolderItem::FolderItem;
    void refresh(Quillwater::Engine* engine) override;
};

class PlaylistItem : public FolderItem {
public:
    PlaylistItem(FolderItem* parent, Quillwater::UserPlaylist* playlist);
    int getItemType() const override { return playlistItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void getAll(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out) const override;
    void letGoOfLibrary() override;
    // A song stays only while the playlist, as it stands now, lists it.
    bool wouldList(Quillwater::Engine* engine, const PlayerItem& entry) const override;

    Quillwater::UserPlaylist* playlist;

protected:
    std::string placeKey() const override;
    std::wstring currentName() const override;
};

class QW_EXPORT FilterItem : public FolderItem, public MixFolder {
public:
    FilterItem(FolderItem* parent, Quillwater::SongFilter* filter);
    int getItemType() const override { return filterItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void getAll(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out) const override;
    // Its listing is a mix of the songs the filter lets through.
    bool mayList(Quillwater::Engine* engine, const Quillwater::Song& song) const override;
    void letGoOfLibrary() override;
    bool mixesOnRefresh() const override { return filter != nullptr; }
    void mixSongs(Quillwater::Engine* engine, Quillwater::ScoringGap* gap,
                  std::vector<Quillwater::Song*>& out) const override;

    Quillwater::SongFilter* filter;

protected:
    std::string placeKey() const override;
    std::wstring currentName() const override;
};

class GenreItem : public FolderItem {
public:
    GenreItem(FolderItem* parent, Quillwater::Genre* genre);
    int getItemType() const override { return genreItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void getAll(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out) const override;
    void letGoOfLibrary() override;
    bool wouldList(Quillwater::Engine* engine, const PlayerItem& entry) const override;

    Quillwater::Genre* genre;

protected:
    std::string placeKey() const override;
    std::wstring currentName() const override;
};

class QW_EXPORT ArtistMixItem : public FolderItem, public MixFolder {
public:
    ArtistMixItem(FolderItem* parent, const Quillwater::Artist* artist);
    int getItemType() const override { return mixItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void letGoOfLibrary() override;
    bool mixesOnRefresh() const override { return children.empty() && artist != nullptr; }
    void mixSongs(Quillwater::Engine* engine, Quillwater::ScoringGap* gap,
                  std::vector<Quillwater::Song*>& out) const override;

    const Quillwater::Artist* artist;
};

class QW_EXPORT AlbumMixItem : public FolderItem, public MixFolder {
public:
    AlbumMixItem(FolderItem* parent, const Quillwater::Album* album);
    int getItemType() const override { return mixItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void letGoOfLibrary() override;
    bool mixesOnRefresh() const override { return children.empty() && album != nullptr; }
    void mixSongs(Quillwater::Engine* engine, Quillwater::ScoringGap* gap,
                  std::vector<Quillwater::Song*>& out) const override;

    const Quillwater::Album* album;
};

class QW_EXPORT SongMixItem : public FolderItem, public MixFolder {
public:
    SongMixItem(FolderItem* parent, Quillwater::Song* song);
    int getItemType() const override { return mixItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void letGoOfLibrary() override;
    bool mixesOnRefresh() const override { return song != nullptr; }
    void mixSongs(Quillwater::Engine* engine, Quillwater::ScoringGap* gap,
                  std::vector<Quillwater::Song*>& out) const override;

    Quillwater::Song* song;
};

class ArtistItem : public FolderItem {
public:
    ArtistItem(FolderItem* parent, Quillwater::Artist* artist, Quillwater::Genre* genre);
    int getItemType() const override { return artistItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void getAll(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out) const override;
    void letGoOfLibrary() override;
    void ownedEntries(std::vector<PlayerItem*>& out) const override;
    bool wouldList(Quillwater::Engine* engine, const PlayerItem& entry) const override;

    Quillwater::Genre* genre;
    Quillwater::Artist* artist;

protected:
    std::string placeKey() const override;
    std::wstring currentName() const override;

private:
    // One "Mix" folder for the artist's lifetime, emptied at each refresh so
    // its mix is made again when it is next opened.
    std::unique_ptr<ArtistMixItem> mix;
};

class AlbumItem : public FolderItem {
public:
    AlbumItem(FolderItem* parent, const Quillwater::Album* album, const Quillwater::Artist* artist,
              const Quillwater::Genre* genre);
    int getItemType() const override { return albumItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void getAll(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out) const override;
    void letGoOfLibrary() override;
    void ownedEntries(std::vector<PlayerItem*>& out) const override;
    bool wouldList(Quillwater::Engine* engine, const PlayerItem& entry) const override;

    const Quillwater::Genre* genre;
    const Quillwater::Artist* artist;
    const Quillwater::Album* album;

protected:
    std::string placeKey() const override;
    std::wstring currentName() const override;

private:
    std::unique_ptr<AlbumMixItem> mix;
};

struct ArtistItemCompare {
    bool operator()(const PlayerItem* a, const PlayerItem* b) const;
};
struct AlbumItemCompare {
    bool operator()(const PlayerItem* a, const PlayerItem* b) const;
};
