// The library cache: its exact layout, every older version it reads, the
// safe rewrite of its file, and reads of damaged, truncated and concurrent
// streams.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <utime.h>
#include <vector>

#include <gtest/gtest.h>

#include "devices/DeviceManager.h"
#include "devices/DeviceRecord.h"
#include "devices/DeviceThunk.h"
#include "foundation/DataStream.h"
#include "foundation/FileSystem.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "library/model/Fingerprint.h"
#include "library/cache/LibraryCache.h"
#include "library/lyrics/Lyrics.h"
#include "library/playlists/SongReference.h"
#include "library/playlists/StoredMix.h"
#include "library/playlists/UserPlaylist.h"
#include "library/model/SongFields.h"
#include "library/filters/SongFilter.h"
#include "services/DownloadQueue.h"
#include "services/Feed.h"
#include "services/FeedScan.h"
#include "support/DownloadQueueSupport.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include "EngineTestSupport.h"

using namespace Quillwater;
using namespace enginetest;
using qwtest::Bytes;
using qwtest::clearDownloadQueue;
using qwtest::fromHex;
using qwtest::hex;
using qwtest::TempDir;

namespace {

// Saves small libraries to memory or to files, reads them back, and compares either the bytes or a
// text description of the whole library. Streams of older versions are laid out by hand, and a
// stepped save can be held at chosen points while a test changes the library beside it. Some tests
// change state shared by the process, such as the download queue, the device managers, the write
// hook and the save observer. They must put it back before they end, or a later test would start
// with it.
Bytes streamOf(const Engine& engine, int version = thisEngineVersion) {
    BufferDataOutput out;
    EXPECT_TRUE(engine.writeOn(out, version));
    return qwtest::bytesOf(out);
}

// The result is null for a stream that cannot be read, and otherwise belongs to the caller.
// Reading as a primary library may put saved downloads into the process's queue, so a test that
// reads such a stream has to clear the queue afterwards. A secondary read leaves the queue alone.
std::unique_ptr<Engine> readBytes(const Bytes& bytes, CacheReadStatus* status = nullptr, bool secondary = false,
                                  bool ownerTag = false, EngineListener* listener = nullptr) {
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    return std::unique_ptr<Engine>(readEngine(in, nullptr, secondary, ownerTag, listener, nullptr, status));
}

// Goes through the file loader, which unlike readBytes also deals with file times, a left-over
// "-saving" file and a first content id.
std::unique_ptr<Engine> load(const std::wstring& path, CacheReadStatus* status = nullptr) {
    return std::unique_ptr<Engine>(loadEngine(path.c_str(), false, false, nullptr, nullptr, status));
}

// True for a folder as well as a file. A stat that fails for whatever reason, a parent folder that
// is not there included, counts as absent.
bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}


// ---- describing a library, field by field ----

std::wstring text(const wchar_t* value) {
    // Null and empty come out differently, as (null) and as a pair of quotes, so a text that turns
    // from one into the other on its way through the cache shows up in the comparison.
    return value == nullptr ? L"(null)" : L"'" + std::wstring(value) + L"'";
}

// Numbers below 100 are integers, except where the class keeps texts there.
std::wstring fieldsOf(const CustomFieldContainer& fields, const std::vector<int>& numbers,
                      const std::vector<int>& texts = {}) {
    // The number decides how the untyped value is read: below 100 as an integer, from 100 to 199
    // as a text, and from 200 on as a map. Numbers listed in texts are exceptions to the first
    // rule. Naming a field wrongly here would print a pointer as a number or follow a number as a
    // pointer.
    std::wostringstream out;
    for (int number : numbers) {
        void* value = fields.getCustomField(number);
        // An absent field prints nothing, so a field that was lost differs from one that came
        // back: field 5 holding 42 prints " #5=42".
        if (value == nullptr) continue;
        out << L" #" << number << L"=";
        bool isText = std::find(texts.begin(), texts.end(), number) != texts.end();
        if (number < 100 && !isText)
            out << CustomFieldContainer::toInt(value);
        else if (number < 200)
            out << text(static_cast<const wchar_t*>(value));
        else if (FieldMap* map = fields.getMapField(number))
            for (const auto& [key, entry] : *map) out << key << L":" << entry << L";";
    }
    return out.str();
}

std::wstring describe(const Engine& engine) {
    // Two libraries count as equal when their descriptions match. Objects are therefore shown by
    // name, title or position and not by address, since a loaded library has objects of its own. A
    // new cached field should be added here too, or the round trips cannot report its loss by
    // name.
    std::wostringstream out;
    out << L"engine contentId=" << engine.contentId << L" restrict=" << engine.restrictAlbumsToDirectories
        << L" artistSort=" << engine.artistSort << L" coreGenreVersion=" << engine.coreGenreVersion
        << L" watch=" << engine.watchDefault1 << engine.watchDefault2
        << fieldsOf(engine, {5, 150, Engine::userFields}) << L"\n";
    if (const ColumnLayout* layout = engine.getColumnLayout()) {
        out << L"layout value=" << layout->value << L" flag=" << layout->flag;
        for (int i = 0; i < layout->count(); ++i) out << L" " << layout->firstValues[i] << L"/" << layout->secondValues[i];
        out << L"\n";
    }
    for (const WatchFolder* folder : engine.watchFolders)
        out << L"watch " << folder->path << L" " << folder->flag1 << folder->flag2 << L"\n";
    for (const Feed* feed : engine.feedSubscriptions)
        out << L"feed " << feed->text1 << L"|" << feed->url << L"|" << feed->text2 << L" scan=" << feed->lastScan
            << L" subscribed=" << feed->subscribed << L"\n";
    for (const SongFilter* filter : engine.filters) {
        out << L"filter " << filter->name << L" all=" << filter->matchAll << L" negate=" << filter->negate;
        for (int i = 0; i < filter->count; ++i)
            out << L" [" << filter->getIndex1(i) << L" " << filter->getIndex2(i) << L" " << filter->getString1(i) << L"]";
        out << L"\n";
    }
    auto describeArtist = [&](const Artist* artist) {
        // The hidden bit is masked out, so two artists that differ in that state alone are
        // described alike.
        out << L"artist " << text(artist->name) << L" flags=" << (artist->flags & ~artistHidden)
            << L" lookup=" << artist->lookupTime << L" service=" << artist->serviceId << L" type=" << artist->type
            << L" core=" << artist->coreGenre << L" puid=" << expand(artist->getPUIDString().c_str())
            << fieldsOf(*artist, {Artist::ratingField});
        // The loop runs one past the analysis values on purpose: the entry after them holds the
        // sample count.
        if (artist->serviceProfile != nullptr)
            for (int i = 0; i <= analysisValueCount; ++i) out << L" " << artist->serviceProfile[i];
        out << L" albums=";
        for (const Album* album : artist->albums) out << text(album->name) << L",";
        out << L"\n";
    };
    for (const Artist* artist : engine.serviceArtists) {
        out << L"service ";
        describeArtist(artist);
    }
    for (const Genre* genre : engine.genres)
        out << L"genre " << genre->id << L" " << text(genre->name) << L" lookup=" << genre->lookupTime
            << L" value=" << genre->serviceValue << L" core=" << genre->coreGenre << L"\n";
    for (const Artist* artist : engine.artists) describeArtist(artist);
    for (const Album* album : engine.albums) {
        out << L"album " << text(album->name) << L" year=" << album->year << fieldsOf(*album, {Album::ratingField, 200})
            << L" songs=";
        for (const Song* song : album->songs) out << text(song->title) << L",";
        out << L"\n";
    }
    for (const UserPlaylist* playlist : engine.playlists) {
        // The record keeps no kind: a kept playlist reads back as kind 0.
        out << L"playlist " << text(playlist->name) << L" " << text(playlist->fullPath) << L" added=" << playlist->dateAdded << L" time=" << playlist->fileTime << L" flags=" << playlist->loaded
            << playlist->extended << playlist->relative << playlist->storedFlag << L" refs=";
        for (const auto& reference : playlist->references) out << text(reference->path) << L",";
        if (const BySongs* mix = playlist->getMix()) {
            out << L" mix=";
            for (const Song* song : mix->songs) out << text(song->title) << L",";
        }
        out << L"\n";
    }
    if (engine.lyrics != nullptr) {
        out << L"lyrics";
        for (const auto& [word, hits] : engine.lyrics->words) {
            out << L" " << expand(word.c_str()) << L"=";
            for (const WordHits& hit : hits) out << text(hit.song->title) << L":" << hit.count << L",";
        }
        out << L"\n";
    }
    for (const Song* song : engine.songs) {
        // Flags in songRuntimeFlags are left out of the text, so they may differ between a library
        // and its loaded copy. The other flags must come back exactly.
        out << L"song " << song->folder << L"|" << song->fileName << L" " << text(song->title)
            << L" artist=" << (song->artist ? text(song->artist->name) : L"-")
            << L" album=" << (song->album ? text(song->album->name) : L"-")
            << L" genre=" << (song->genre ? text(song->genre->name) : L"-") << L" year=" << song->year
            << L" track=" << song->track << L" seconds=" << song->seconds << L" bitrate=" << song->bitrate
            << L" size=" << song->size << L" added=" << song->dateAdded << L" modified=" << song->modified
            << L" flags=" << std::hex << (song->flags & ~songRuntimeFlags) << std::dec << L" service=" << song->serviceId
            << L" puid=" << expand(song->getPUIDString().c_str());
        // These fields hold pointers to artists, which differ from one library to another, so the
        // artist's name is printed.
        for (int field : {SongCustomField::composer, SongCustomField::lyricist, SongCustomField::orchestra,
                          SongCustomField::conductor})
            if (auto* artist = static_cast<const Artist*>(song->getCustomField(field)))
                out << L" #" << field << L"=" << text(artist->name);
        out << fieldsOf(*song, {SongCustomField::rating, SongCustomField::playCount, SongCustomField::publisher,
                                SongCustomField::partOfSet, 150, SongCustomField::userFields},
                        {SongCustomField::publisher, SongCustomField::partOfSet});
        // The gain is stored behind a pointer to a double and the digest below as raw bytes, so
        // neither fits the number ranges of fieldsOf and each needs its own cast.
        if (auto* gain = static_cast<const double*>(song->getCustomField(SongCustomField::trackGain)))
            out << L" gain=" << *gain;
        if (auto* digest = static_cast<const uint8_t*>(song->getCustomField(SongCustomField::fileDigest)))
            out << L" digest=" << expand(hex(Bytes(digest, digest + Song::digestSize)).c_str());
        if (auto* lyrics = static_cast<const SongLyrics*>(song->getCustomField(SongCustomField::lyrics)))
            out << L" lyrics=" << lyrics->words.size() << L"/" << lyrics->statistics[SongLyrics::wordCountStatistic];
        out << L" values=";
        for (int16_t value : song->values) out << value << L",";
        if (song->fingerprint != nullptr) {
            // The whole table is folded into one sum to keep the line readable, with two of the
            // pitch numbers beside it.
            long sum = 0;
            for (const auto& row : song->fingerprint->print)
                for (int16_t value : row) sum += value;
            out << L" fingerprint=" << sum << L"/" << song->fingerprint->pitch[0] << L"," << song->fingerprint->pitch[3];
        }
        out << L"\n";
    }
    return out.str();
}

// ---- a library with something in every field the cache keeps ----

void fillLibrary(Engine& engine) {
    // Larger than 32 bits can hold, so an id cut to four bytes on the way would not come back.
    engine.contentId = 1234567890123LL;
    engine.restrictAlbumsToDirectories = true;
    engine.coreGenreVersion = 4;
    // The two defaults get different values, so exchanging them when writing or reading would
    // show. The two watch folders below carry opposite flags for the same reason.
    engine.watchDefault1 = false;
    engine.watchDefault2 = true;
    engine.watchFolders.push_back(new WatchFolder{L"/watch/one", true, false});
    engine.watchFolders.push_back(new WatchFolder{L"/watch/\u00e9t\u00e9", false, true});
    engine.setIntField(5, 42);
    engine.setCustomField(150, copyString(L"library notes"));
    engine.setMapField(Engine::userFields, L"owner", L"me");
    auto* layout = new ColumnLayout();
    // The two lists run side by side: the layout holds the pairs 3 with 120 and 1 with 80, and the
    // order of the pairs matters.
    layout->firstValues = {3, 1};
    layout->secondValues = {120, 80};
    layout->value = 2;
    layout->flag = false;
    engine.setColumnLayout(layout);

    auto* feed = new Feed();
    feed->text1 = L"first";
    feed->url = L"http://127.0.0.1/feed.xml";
    feed->lastScan = 1700000000;
    feed->subscribed = 1600000000;
    engine.feedSubscriptions.push_back(feed);

    auto* service = new Artist();
    // The name is a raw array, so the one the artist was made with is freed before another takes
    // its place.
    delete[] service->name;
    service->name = copyString(L"Only Known Online");
    service->lookupTime = 1500000000;
    service->serviceId = 77;
    service->type = 10;
    service->serviceProfile = new double[Artist::serviceProfileSize];
    for (int i = 0; i < analysisValueCount; ++i) service->serviceProfile[i] = i * 1.5;
    // This index is the one right after the analysis values, which is why the loop above stops
    // short of it.
    service->serviceProfile[analysisValueCount] = 52;  // the sample count
    // No song names this artist. It belongs in the service list, since in the ordinary artist list
    // it would be dropped as unused when the cache is read.
    engine.serviceArtists.push_back(service);

    auto* filter = new SongFilter(SongFilter::userType);
    filter->name = L"Recent";
    filter->setData(1, new int[1]{SongFieldId::year}, new int[1]{2}, new std::wstring[1]{L"1990"},
                    new std::wstring[1]{L""}, true);
    engine.filters.push_back(filter);

    Song* first = addSong(engine, {.folder = L"/music/abba", .fileName = L"01 waterloo.mp3", .title = L"Waterloo",
                                   .artist = L"ABBA", .album = L"Gold", .genre = L"Pop", .track = 1});
    Song* second = addSong(engine, {.folder = L"/music/abba", .fileName = L"02 sos.mp3", .title = L"SOS",
                                    .artist = L"ABBA", .album = L"Gold", .genre = L"Pop", .track = 2});
    // The folder needs accented letters, and the file name and title a character beyond 16 bits as
    // well, so the text encoding is tried at each length a real name can need.
    Song* third = addSong(engine, {.folder = L"/music/\u00e9t\u00e9", .fileName = L"\u00e9t\u00e9 \U0001F600.ogg",
                                   .title = L"\u00c9t\u00e9 \U0001F600", .artist = L"The Cure", .album = L"Disintegration",
                                   .genre = L"Wave", .track = 3});
    first->album->year = 1992;
    first->album->setIntField(Album::ratingField, 4);
    first->artist->lookupTime = 1400000000;
    first->artist->serviceId = 12;
    first->artist->type = 10;
    first->artist->coreGenre = 6;
    first->artist->setIntField(Artist::ratingField, 5);
    first->genre->lookupTime = 1300000000;
    first->genre->serviceValue = 8;
    first->genre->coreGenre = 2;
    // This artist sings no song and is kept in a loaded library through the composer field alone.
    // The album link is added by hand because the description lists the albums of each artist.
    Artist* composer = engine.createArtist(L"Benny Andersson", nullptr);
    second->setCustomField(SongCustomField::composer, composer);
    composer->add(second->album);

    int i = 0;
    for (Song* song : {first, second, third}) {
        // Counting before use gives the songs 1, 2 and 3, so their values differ by one, as in the
        // years 1971, 1972 and 1973. A value read into the wrong song is then visible.
        ++i;
        song->year = static_cast<int16_t>(1970 + i);
        song->seconds = static_cast<int16_t>(170 + i);
        song->bitrate = static_cast<int16_t>(128 + i);
        song->size = 5000000000LL + i;  // beyond 32 bits
        song->dateAdded = 1600000000 + i;
        song->modified = 1500000000 + i;
        song->serviceId = 900 + i;
        // This is a plain assignment that wipes earlier flags. The third song's fingerprint flag
        // therefore has to be added after the loop.
        song->flags = songProcessed | songHasData | songVBR | songHasPUID;
        // The range crosses zero: the first song starts at 0 - 1700 + 1 = -1699 and passes +1700
        // at index 34, so a lost sign would be noticed.
        for (int d = 0; d < analysisValueCount; ++d) song->values[d] = static_cast<int16_t>(d * 100 - 1700 + i);
        for (int b = 0; b < 16; ++b) song->puid[b] = static_cast<uint8_t>(b * 16 + i);
    }
    first->setIntField(SongCustomField::rating, 5);
    first->setIntField(SongCustomField::playCount, 12);
    first->setCustomField(SongCustomField::publisher, copyString(L"Polar"));
    first->setCustomField(SongCustomField::partOfSet, copyString(L"1/2"));
    first->setMapField(SongCustomField::userFields, L"mood", L"sunny");
    first->setCustomField(150, copyString(L"a comment"));
    second->setCustomField(SongCustomField::trackGain, new double(-6.5));
    auto* digest = new uint8_t[Song::digestSize];
    for (int b = 0; b < Song::digestSize; ++b) digest[b] = static_cast<uint8_t>(b * 7);
    second->setCustomField(SongCustomField::fileDigest, digest);
    third->fingerprint = new Fingerprint();
    for (int r = 0; r < Fingerprint::rows; ++r)
        for (int c = 0; c < Fingerprint::columns; ++c) third->fingerprint->print[r][c] = static_cast<int16_t>(r * 300 - c);
    third->fingerprint->pitch[0] = 80;
    third->fingerprint->pitch[1] = 50;
    third->fingerprint->pitch[2] = 20;
    third->fingerprint->pitch[3] = 5;
    // The flag goes together with the fingerprint object set just above; the loop before it had
    // cleared it.
    third->flags |= songHasFingerprint;

    auto* road = new UserPlaylist();
    road->setFullPath(L"/lists/Road Trip.m3u", true);
    road->dateAdded = 1650000000;
    road->fileTime = 1650000100;
    road->extended = true;
    road->loaded = true;
    road->add(L"/music/abba/01 waterloo.mp3");
    // No song of the library has this path. The playlist keeps the reference as a path all the
    // same, and it has to survive the save.
    road->add(L"/music/elsewhere/gone.mp3");
    engine.playlists.push_back(road);
    auto* saved = new UserPlaylist();
    saved->setName(L"Saved mix");
    // Kind 5 is one that the cache keeps. The test of kept kinds adds a playlist of kind 2, which
    // is left out.
    saved->kind = 5;
    saved->dateAdded = 1660000000;
    std::vector<MusicData*> seeds{first};
    // The third song stands before the second, against the library's own order, so a mix that was
    // sorted on the way would not match.
    std::vector<Song*> mixed{third, second};
    saved->update(new BySongs(seeds, mixed, L"", 100, nullptr));
    engine.playlists.push_back(saved);
}

void addLyrics(Engine& engine) {
    // Needs a library that already holds at least three songs, as it picks them by index. The two
    // texts share words such as "war" and "you", so some entries of the index hold hits in two
    // songs.
    engine.lyrics = new Lyrics();
    engine.lyrics->addSong(engine.songs[0], L"Waterloo, I was defeated, you won the war; Waterloo, promise to love you");
    engine.lyrics->addSong(engine.songs[2], L"You and I, the war is over");
}

// fillLibrary with thirty more songs over six artists, five albums and two
// more genres, play counts and a lyrics index: records enough that a save cut
// into pieces of one record crosses every section of the stream.
void fillForPieces(Engine& engine) {
    // The golden file in the fixtures was written from this very library. A change here, or in
    // fillLibrary or addLyrics, alters the bytes and makes that comparison fail.
    fillLibrary(engine);
    for (int i = 0; i < 30; ++i) {
        const std::wstring number = std::to_wstring(i);
        // The remainders spread the songs unevenly on purpose: song 7 goes to folder 1, artist 1
        // and album 2, so artists and albums are shared in many combinations.
        Song* song = addSong(engine, {.folder = L"/music/more " + std::to_wstring(i % 3),
                                      .fileName = number + L".mp3",
                                      .title = L"Song " + number,
                                      .artist = L"Artist " + std::to_wstring(i % 6),
                                      .album = L"Album " + std::to_wstring(i % 5),
                                      .genre = i % 2 == 0 ? L"Folk" : L"Jazz",
                                      .track = i});
        song->setIntField(SongCustomField::playCount, i);
        song->dateAdded = 1700000000 + i;
    }
    addLyrics(engine);
}

// ---- the stream, byte for byte ----

TEST(CacheLayout, AnEmptyLibraryWritesEverySectionEmpty) {
    // An empty library shows the skeleton of the stream. The first byte is the version, 20 in hex
    // being 32, and each list shrinks to a four-byte count of zero.
    Engine engine(nullptr, false, false);
    EXPECT_EQ(hex(streamOf(engine)),
              "20"
              " 00 00 00 00"                 // feeds
              " 00 00 00 00 00 00 00 00"     // service artists, core genre version
              " 00"                          // engine custom fields
              " 00 00 00 00 00 00 00 00"     // content id
              " 01 00"                       // album restriction, no device record
              " 00 00 00 00 00 00 00 00"     // reserved
              " 01 01 00 00 00 00"           // watch defaults 2 and 1, no watch folders
              " 00 00 00 00 00 00 00 00"     // playlists, filters
              " 00 00 00 00"                 // artist sort
              " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // genres, artists, albums, songs
              " 00");                        // no lyrics index
}

TEST(CacheLayout, WrittenStreamsAreVersion32WithoutFeedsOrSavedDownloads) {
    RecordingListener listener;
    Engine engine(&listener, false, false);
    BufferDataOutput old;
    // A request below 32 is refused before a byte is written, and the listener hears nothing of
    // it.
    EXPECT_FALSE(engine.writeOn(old, 31));
    EXPECT_EQ(old.getLength(), 0);
    EXPECT_TRUE(listener.calls.empty());
    // The version asked for is an upper limit and not an order: even with 40 the stream is version
    // 32, as this library holds nothing that needs more.
    for (int version : {32, 33, 40}) EXPECT_EQ(streamOf(engine, version).at(0), 0x20) << version;
}

TEST(CacheLayout, SavedDownloadsOrFeedsMakeVersion33) {
    Engine engine(nullptr, false, false);
    Bytes plain = streamOf(engine, 32);
    // Goes into the queue of the whole process, not into the engine, so the following writes see
    // it until it is cleared.
    scheduleDownload(new DownloadURL("http://127.0.0.1/x.mp3", "x", 5, 0));
    Bytes queued = streamOf(engine);
    EXPECT_EQ(queued.at(0), 0x21);
    // Version byte, queue version 1, count 1, then the one record.
    EXPECT_EQ(hex(Bytes(queued.begin(), queued.begin() + 8)), "21 01 00 00 00 01 01 01");
    // A reader that accepts only 32 still gets the old stream.
    EXPECT_EQ(streamOf(engine, 32), plain);
    // The process's queue goes with the primary library only, and only a
    // primary library puts it back.
    Engine device(nullptr, true, false);
    // The second constructor argument makes this a secondary library. It writes version 32 while
    // the queue is still full.
    EXPECT_EQ(streamOf(device).at(0), 0x20);
    // Emptied first, so that finding it empty after the read proves that the secondary read
    // scheduled nothing.
    clearDownloadQueue();
    EXPECT_NE(readBytes(queued, nullptr, true), nullptr);
    {
        LockOn guard(downloadLock, 0, 0);
        EXPECT_EQ(downloadQueue, nullptr);
    }

    // Feed scans are never saved: the queue alone keeps version 32.
    scheduleDownload(new DownloadFeed(100, &engine, 1));
    // Compared with the stream made before anything was queued: an entry that is not saved must
    // leave no trace, not even an empty queue section.
    EXPECT_EQ(streamOf(engine), plain);
    clearDownloadQueue();

    auto* feed = new Feed();
    feed->url = L"http://127.0.0.1/feed.xml";
    // One seen key is enough to need the newer feed record, which in turn raises the version of
    // the whole stream.
    feed->seenKeys = {"key"};
    engine.feedSubscriptions.push_back(feed);
    Bytes withFeed = streamOf(engine);
    // Read as version 33, queue version 1, a download count of 0, a feed count of 1, and then 02
    // as the version of the feed record. The empty queue section is present here because version
    // 33 has a place for it.
    EXPECT_EQ(hex(Bytes(withFeed.begin(), withFeed.begin() + 11)), "21 01 00 00 00 00 00 00 00 01 02");
}

TEST(CacheLayout, GenresAreRenumberedByPositionBeforeWriting) {
    Engine engine(nullptr, false, false);
    addSong(engine, {.fileName = L"1.mp3", .genre = L"First"});
    addSong(engine, {.fileName = L"2.mp3", .genre = L"Second"});
    Genre* second = engine.genres[1];
    // Ids 7 and 3 match no position. Writing sets them to 0 and 1, the numbers a reader gives the
    // genres as it goes through the list.
    engine.genres[0]->id = 7;
    second->id = 3;
    streamOf(engine);
    EXPECT_EQ(engine.genres[0]->id, 0);
    EXPECT_EQ(second->id, 1);
}

// Song records name their artist, roles and album by position in the
// library's lists, numbered once per write: the bytes are those of a search
// of the lists for each song, an artist outside the lists included (-1).
TEST(CacheLayout, SongRecordsNameArtistsAndAlbumsByTheirPositions) {
    Engine engine(nullptr, false, false);
    // Made in an order other than the lists' (artists and albums are kept sorted).
    const wchar_t* artists[] = {L"Zed", L"Mia", L"Abe", L"Kit"};
    const wchar_t* albums[] = {L"Yellow", L"Blue", L"Red"};
    // With four artists and three albums, twelve songs go through each pairing once. Both name
    // lists are out of alphabetical order, so the order of making differs from the positions that
    // end up in the stream.
    for (int i = 0; i < 12; ++i)
        addSong(engine, {.folder = std::wstring(L"/music/") + albums[i % 3], .fileName = std::to_wstring(i) + L".mp3",
                         .artist = artists[i % 4], .album = albums[i % 3], .track = i});
    engine.songs[1]->setCustomField(SongCustomField::composer, engine.artists[3]);
    engine.songs[5]->setCustomField(SongCustomField::lyricist, engine.artists[0]);
    auto* outsider = new Artist();
    // Listed among the service artists and not among the ordinary ones, so a search of the artist
    // list does not find it and the record holds -1.
    engine.serviceArtists.push_back(outsider);
    engine.songs[7]->setCustomField(SongCustomField::conductor, outsider);

    const Bytes whole = streamOf(engine);
    BufferDataOutput searched;
    // Holds the strings already written to this stream. It starts empty and is shared by all
    // songs, because a later record refers to a folder or file name by the number it got earlier.
    // Writing the songs in another order would give other numbers.
    std::map<std::wstring, int> written;
    searched.writeInt(static_cast<int32_t>(engine.songs.size()));
    for (const Song* song : engine.songs) song->writeExternal(searched, engine, written);
    searched.writeBoolean(false);  // no lyrics index
    const Bytes records = qwtest::bytesOf(searched);
    ASSERT_GT(whole.size(), records.size());
    // The songs come last but for the lyrics byte, so the end of the real stream can be compared
    // without knowing how long the sections before it are.
    EXPECT_EQ(hex(Bytes(whole.end() - static_cast<std::ptrdiff_t>(records.size()), whole.end())), hex(records));
    // A position of -1 leads to no artist when read back, so the role is taken away before the two
    // descriptions are compared.
    engine.songs[7]->setCustomField(SongCustomField::conductor, nullptr);

    std::unique_ptr<Engine> loaded = readBytes(streamOf(engine));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(describe(*loaded), describe(engine));
}

// Removing a genre numbers the rest by position at once, under the change's
// lock, and genre filters are built again then; a write beside readers then
// changes no id and tells nobody.
TEST(CacheLayout, RemovingAGenreRenumbersTheRestBeforeAnyWrite) {
    RecordingListener listener;
    Engine engine(&listener, false, false);
    Song* first = addSong(engine, {.fileName = L"1.mp3", .genre = L"First"});
    addSong(engine, {.fileName = L"2.mp3", .genre = L"Second"});
    addSong(engine, {.fileName = L"3.mp3", .genre = L"Third"});
    // This was the only song of the first genre, so the genre goes with it. The two others move up
    // and must get ids 0 and 1 at once.
    ASSERT_TRUE(engine.remove(first, nullptr));
    ASSERT_EQ(namesOf(engine.genres), (std::vector<std::wstring>{L"Second", L"Third"}));
    EXPECT_EQ(engine.genres[0]->id, 0);
    EXPECT_EQ(engine.genres[1]->id, 1);
    EXPECT_TRUE(listener.saw(L"revalidateFilters"));
    // The next genre takes the next free position, 2. With the ids left as they were before the
    // removal, this number would already be in use.
    EXPECT_EQ(addSong(engine, {.fileName = L"4.mp3", .genre = L"Fourth"})->genre->id, 2);

    // Forgets the call that the removal caused, so what is seen below can come from the write
    // alone.
    listener.calls.clear();
    const Bytes bytes = streamOf(engine);
    EXPECT_FALSE(listener.saw(L"revalidateFilters"));
    std::unique_ptr<Engine> loaded = readBytes(bytes);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(describe(*loaded), describe(engine));
}

TEST(CacheLayout, UnknownVersionBytesGiveNoLibrary) {
    struct Case {
        const char* bytes;
        bool newer;
    };
    // An empty stream and version 0 are simply unreadable. Hex 22 is 34, one more than the newest
    // version known here, and is reported as newer, so a caller can tell a cache of a later
    // program from a broken one.
    const Case cases[] = {{"", false}, {"00", false}, {"22", true}, {"FF", true}};
    for (const Case& c : cases) {
        CacheReadStatus status;
        EXPECT_EQ(readBytes(fromHex(c.bytes), &status), nullptr) << c.bytes;
        EXPECT_EQ(status.engineWasNewer, c.newer) << c.bytes;
    }
}

TEST(CacheRoundTrip, EveryFieldComesBack) {
    Engine engine(nullptr, false, false);
    fillLibrary(engine);
    Bytes bytes = streamOf(engine);
    std::unique_ptr<Engine> loaded = readBytes(bytes);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(describe(*loaded), describe(engine));
    // A second save of what was read writes the same bytes.
    EXPECT_EQ(hex(streamOf(*loaded)), hex(bytes));
}

// The index and the songs' lyric records share the stream's cached strings.
TEST(CacheRoundTrip, TheLyricsIndexComesBack) {
    Engine engine(nullptr, false, false);
    fillLibrary(engine);
    addLyrics(engine);
    // Without a word in the index the comparisons below would hold and prove nothing.
    ASSERT_FALSE(engine.lyrics->words.empty());
    Bytes bytes = streamOf(engine);
    std::unique_ptr<Engine> loaded = readBytes(bytes);
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->lyrics, nullptr);
    EXPECT_EQ(describe(*loaded), describe(engine));
    EXPECT_EQ(hex(streamOf(*loaded)), hex(bytes));
}

TEST(CacheRoundTrip, OnlyPlaylistsOfTheCachedKindsAreKept) {
    Engine engine(nullptr, false, false);
    fillLibrary(engine);
    auto* device = new UserPlaylist();
    device->setName(L"On the player");
    device->kind = 2;
    // Placed between two playlists that are kept, so leaving it out must disturb neither the count
    // before the list nor the record after it.
    engine.playlists.insert(engine.playlists.begin() + 1, device);
    std::unique_ptr<Engine> loaded = readBytes(streamOf(engine));
    ASSERT_NE(loaded, nullptr);
    std::vector<std::wstring> names;
    for (const UserPlaylist* playlist : loaded->playlists) names.push_back(nameOf(playlist->name));
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Road Trip", L"Saved mix"}));
}

TEST(CacheRoundTrip, SongNamesArePooledByTheLibrary) {
    Engine engine(nullptr, false, false);
    fillLibrary(engine);
    std::unique_ptr<Engine> loaded = readBytes(streamOf(engine));
    ASSERT_NE(loaded, nullptr);
    ASSERT_GE(loaded->songs.size(), 2u);
    const wchar_t* folder = loaded->songs[0]->folder;
    // Compares addresses and not texts. Asking the pool for the same text must give back the very
    // pointer the song holds, which shows that the song uses the pooled string and no copy.
    EXPECT_EQ(loaded->getCachedString(folder), folder);
    for (const Song* song : loaded->songs) {
        EXPECT_EQ(loaded->getCachedString(song->folder), song->folder);
        EXPECT_EQ(loaded->getCachedString(song->fileName), song->fileName);
    }
}

TEST(CacheRoundTrip, OwnerTagsPointBackAtTheLibrary) {
    Engine engine(nullptr, false, false);
    fillLibrary(engine);
    Bytes bytes = streamOf(engine);
    // The last argument asks for the tags. Songs and ordinary artists then point at the library
    // that was read, while service artists get none, and a read without the argument tags nothing.
    std::unique_ptr<Engine> tagged = readBytes(bytes, nullptr, false, true);
    ASSERT_NE(tagged, nullptr);
    for (const Song* song : tagged->songs) EXPECT_EQ(song->getCustomField(SongCustomField::engine), tagged.get());
    for (const Artist* artist : tagged->artists) EXPECT_EQ(artist->getCustomField(Artist::engineField), tagged.get());
    for (const Artist* artist : tagged->serviceArtists) EXPECT_EQ(artist->getCustomField(Artist::engineField), nullptr);
    std::unique_ptr<Engine> plain = readBytes(bytes);
    for (const Song* song : plain->songs) EXPECT_EQ(song->getCustomField(SongCustomField::engine), nullptr);
}

// A text longer than a record string holds is cut on a character boundary
// and logged once; the save goes through.
TEST(CacheRoundTrip, OverlongTextsAreCutAndLoggedOnce) {
    TempDir dir;
    qwtest::LogCapture log{dir.file("log.txt")};

    Engine engine(nullptr, false, false);
    // The euro sign takes three bytes in UTF-8, so this text reaches 65537 bytes before its tail.
    // A cut at 65535 would fall inside the sign; the title therefore ends after the 65534 letters
    // before it.
    Song* song = addSong(engine, {.title = std::wstring(65534, L'a') + L"\u20ac" + L"tail"});
    song->setCustomField(150, copyString(std::wstring(100000, L'c').c_str()));
    engine.setFile(dir.wfile("library.qwlib").c_str());
    // Despite its name and argument this call marks the library as changed: the flush that follows
    // writes the file, and a library without the call is left unwritten. The other tests rely on
    // it in the same way before each save.
    engine.setDirty(false);
    EXPECT_TRUE(engine.flush(false, nullptr));
    engine.setDirty(false);
    EXPECT_TRUE(engine.flush(false, nullptr)) << "a later save works as well";

    std::unique_ptr<Engine> loaded = load(dir.wfile("library.qwlib"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(std::wstring(loaded->songs[0]->title), std::wstring(65534, L'a'));
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(loaded->songs[0]->getCustomField(150))),
              std::wstring(65535, L'c'));

    std::string logText = log.text();
    size_t cuts = 0;
    for (size_t at = logText.find("cut to 65535"); at != std::string::npos; at = logText.find("cut to 65535", at + 1))
        ++cuts;
    // Each save cuts two texts, the title and the comment, but logs a single line, so two saves
    // give two lines and not four.
    EXPECT_EQ(cuts, 2u) << "once per save:\n" << logText;
}

// ---- older versions ----

// Builds a cache of any version the way that version laid it out, with one
// of everything.
class OldCache {
public:
    // With `customFields` the song carries a rating (field 5 = 3) after field
    // 14, which old caches name without a value and newer ones give 9.
    explicit OldCache(int version, bool customFields = false) : v(version), customFields(customFields) {}

    // Writes the sections in stream order, each under a test of the versions that had it, and puts
    // the version byte in front at the end. A condition with an upper bound stands for a field
    // that later versions no longer have. The buffer is a member that is not emptied, so an object
    // can be encoded once only.
    Bytes encode() {
        if (v == 33) {
            out.writeUnsignedByte(1);  // download queue
            // Two records and not one, so that the loading test can see that their order is kept.
            out.writeInt(2);
            for (int i = 0; i < 2; ++i) {
                out.writeUnsignedByte(1);
                out.writeUnsignedByte(1);
                out.writeUnsignedByte(1);
                out.writeUnsignedByte(1);
                out.writeInt(5);
                out.writeUTF(i == 0 ? L"http://127.0.0.1/first.mp3" : L"http://127.0.0.1/second.mp3");
                out.writeUTF(L"title");
                out.writeInt(0);
            }
        }
        if (v >= 30) {
            out.writeInt(1);
            out.writeUnsignedByte(1);
            out.writeUTF(L"");
            out.writeUTF(L"http://127.0.0.1/feed.xml");
            out.writeUTF(L"");
            out.writeLong(1700000000);
            out.writeLong(1600000000);
        }
        if (v >= 27) {
            // One service artist, followed by the core genre version 3. The loading test looks for
            // both from version 27 on.
            out.writeInt(1);
            artist(L"Only Online");
            out.writeInt(3);
        }
        if (v >= 24) {
            out.writeUnsignedByte(1);  // engine custom fields: #5 = 42
            out.writeUnsignedByte(5);
            out.writeInt(42);
        }
        if (v >= 23) out.writeLong(1234567);
        if (v >= 22) out.writeBoolean(false);
        if (v >= 21) out.writeBoolean(false);
        if (v >= 19) out.writeLong(0);
        // Two separate bytes hold the library's watch defaults: this one came with version 15 and
        // the one below with version 14. Version 14 therefore lacks this default, which shows in
        // the flags its watch folder gets.
        if (v >= 15) out.writeBoolean(false);
        if (v >= 14) {
            out.writeBoolean(false);
            out.writeInt(1);
            out.writeUTF(L"/watch");
            if (v >= 16) {
                out.writeBoolean(true);
                out.writeBoolean(true);
            }
        }
        if (v >= 12) {
            out.writeInt(0);
            out.writeInt(0);
        }
        // From here to the genres come fields that existed in some versions alone. The loading
        // tests do not look at these values, but their sizes matter: a reader that steps over too
        // few or too many bytes takes all that follows from the wrong place.
        if (v >= 11 && v <= 18) out.writeInt(99);
        if (v >= 9) out.writeInt(0);
        if (v >= 6 && v <= 7) {
            out.writeBoolean(true);
            out.writeLong(5);
        }
        if (v >= 4 && v <= 7) out.writeBoolean(false);
        if (v >= 3 && v <= 7) out.writeLong(6);
        if (v >= 2 && v <= 5) out.writeLong(7);

        // Here the lists begin that each version has: one genre, one artist, one album and one
        // song, each behind its count.
        out.writeInt(1);
        if (v >= 25) {
            out.writeLong(5000);
            out.writeInt(6);
            out.writeInt(7);
        }
        out.writeUTF(L"Rock");
        out.writeInt(1);
        artist(L"Abba");
        out.writeInt(1);
        if (v >= 26) out.writeUnsignedByte(0);
        out.writeInt(1980);
        // Up to version 4 an album carries a number of its own and the song below names it by that
        // number, 77. Later versions have no such field and the song gives the album's position,
        // 0.
        if (v <= 4) out.writeInt(77);
        out.writeUTF(L"Gold");
        out.writeInt(1);
        song();
        if (v >= 20) out.writeBoolean(false);

        // The version byte has to come first but is added last, so the finished body is copied
        // behind it into a second buffer.
        BufferDataOutput stream;
        stream.writeUnsignedByte(static_cast<unsigned char>(v));
        stream.write(out.getStart(), static_cast<unsigned int>(out.getLength()));
        return qwtest::bytesOf(stream);
    }

private:
    // Used for the service artist as well as for the ordinary one, since both have the same
    // record. Fields that came later stand nearer to the name, so the order of the tests runs from
    // new to old.
    void artist(const wchar_t* name) {
        out.writeUTF(name);
        if (v >= 27) out.writeInt(11);
        if (v >= 26) out.writeUnsignedByte(0);
        if (v >= 25) out.writeInt(0);
        if (v >= 13) out.writeLong(0);
    }

    void song() {
        if (v >= 29)
            for (int b = 0; b < 16; ++b) out.writeUnsignedByte(static_cast<unsigned char>(b));
        if (v >= 17) {
            // Versions 17 to 28 hold this number too, yet the loading test expects service id 0
            // for them and 55 from version 29 on.
            out.writeInt(55);
            if (!customFields) {
                out.writeUnsignedByte(0);
            } else if (v <= 28) {
                // A count of 2, then field 14 without a value, then field 5 with the integer 3. A
                // reader that expected a value after 14 would swallow field 5 and lose the rating.
                for (int byte : {2, 14, 5, 0, 0, 0, 3}) out.writeUnsignedByte(static_cast<unsigned char>(byte));
            } else {
                // The same two fields, but here 14 is followed by its value 9 in four bytes.
                for (int byte : {2, 14, 0, 0, 0, 9, 5, 0, 0, 0, 3})
                    out.writeUnsignedByte(static_cast<unsigned char>(byte));
            }
        }
        if (v >= 7) out.writeLong(1111);
        if (v <= 9) {
            // The legacy form: "Café" whose é went through UTF-8 twice.
            for (int byte : {0x00, 0x07, 0x43, 0x61, 0x66, 0xC3, 0x83, 0xC2, 0xA9})
                out.writeUnsignedByte(static_cast<unsigned char>(byte));
        } else {
            out.writeUTF(L"Caf\u00e9");
        }
        if (v <= 16) out.writeBoolean(false);
        out.writeShort(0);
        out.writeInt(0);
        // Strings are numbered within the stream: a number not seen before is followed by its
        // text. The file name becomes string 1 and the folder string 2.
        out.writeInt(1);
        out.writeUTF(L"song.mp3");
        out.writeInt(2);
        out.writeUTF(L"/music");
        out.writeInt(v <= 4 ? 77 : 0);
        out.writeShort(1999);
        // Several numbers changed their width over time: the track grew from one byte to two with
        // version 28, while with version 17 the seconds shrank from four bytes to two and the
        // flags grew from two to four. The values are the same in each version, so the loading
        // test can expect one result.
        if (v >= 28)
            out.writeShort(4);
        else
            out.writeUnsignedByte(4);
        if (v >= 17)
            out.writeShort(200);
        else
            out.writeInt(200);
        if (v >= 17) out.writeShort(192);
        out.writeLong(4000000);
        out.writeLong(900000000);
        if (v >= 17)
            out.writeInt(static_cast<int32_t>(songProcessed | songHasData));
        else
            out.writeShort(static_cast<int16_t>(songProcessed | songHasData));
        // Gives index 34 the value 3400, which the loading test checks as proof that the reader
        // arrived at the right place at the end of the song.
        for (int d = 0; d < analysisValueCount; ++d) out.writeShort(static_cast<int16_t>(d * 100));
    }

    const int v;
    const bool customFields;
    // Collects the body without its version byte. Both record helpers append to it, so the order
    // of the calls is the order in the stream.
    BufferDataOutput out;
};

TEST(CacheVersions, EveryOlderVersionLoads) {
    for (int v = 1; v <= thisEngineVersion; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        CacheReadStatus status;
        // Versions before 7 do not hold the date a song was added, and the reader uses the time of
        // reading. Taken before the read, this gives the lowest value that is right.
        int64_t before = currentTime();
        std::unique_ptr<Engine> engine = readBytes(OldCache(v).encode(), &status);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(status.version, v);
        EXPECT_EQ(status.askForcedRefresh, v <= 18);

        ASSERT_EQ(engine->songs.size(), 1u);
        const Song* song = engine->songs[0];
        EXPECT_EQ(nameOf(song->title), L"Caf\u00e9");
        EXPECT_EQ(nameOf(song->folder), L"/music");
        EXPECT_EQ(nameOf(song->fileName), L"song.mp3");
        EXPECT_EQ(nameOf(song->genre->name), L"Rock");
        EXPECT_EQ(nameOf(song->artist->name), L"Abba");
        ASSERT_NE(song->album, nullptr);
        EXPECT_EQ(nameOf(song->album->name), L"Gold") << "old album ids are resolved";
        EXPECT_EQ(namesOf(engine->albums), (std::vector<std::wstring>{L"Gold"}));
        EXPECT_EQ(song->year, 1999);
        EXPECT_EQ(song->track, 4);
        EXPECT_EQ(song->seconds, 200);
        EXPECT_EQ(song->bitrate, v >= 17 ? 192 : 0);
        EXPECT_EQ(song->size, 4000000);
        EXPECT_EQ(song->modified, 900000000);
        EXPECT_EQ(song->flags & ~songRuntimeFlags, songProcessed | songHasData);
        EXPECT_EQ(song->values[34], 3400);
        EXPECT_EQ(song->serviceId, v >= 29 ? 55 : 0);
        if (v >= 7)
            EXPECT_EQ(song->dateAdded, 1111);
        else
            EXPECT_GE(song->dateAdded, before);
        EXPECT_EQ(engine->genres[0]->lookupTime, v >= 25 ? 5000 : 0);
        EXPECT_EQ(engine->artists[0]->coreGenre, v >= 27 ? 11 : 0);

        // The same versions that lack the date added come back as changed, so the dates filled in
        // at reading can be saved.
        EXPECT_EQ(engine->dirty, v < 7);
        EXPECT_EQ(engine->needsWork, v <= 28) << "file digests are wanted";
        EXPECT_EQ(engine->contentId, v >= 23 ? 1234567 : 0);
        // The stream says false wherever it has the field. Before version 22 the field is absent
        // and the library keeps its starting value, true.
        EXPECT_EQ(engine->restrictAlbumsToDirectories, v < 22);
        EXPECT_EQ(engine->getIntField(5), v >= 24 ? 42 : 0);
        EXPECT_EQ(engine->coreGenreVersion, v >= 27 ? 3 : 0);
        EXPECT_EQ(engine->serviceArtists.size(), v >= 27 ? 1u : 0u);
        EXPECT_EQ(engine->feedSubscriptions.size(), v >= 30 ? 1u : 0u);
        if (v >= 14) {
            ASSERT_EQ(engine->watchFolders.size(), 1u);
            EXPECT_EQ(engine->watchFolders[0]->path, L"/watch");
            // Before 16 every folder takes the library's defaults.
            EXPECT_EQ(engine->watchFolders[0]->flag1, v >= 16);
            // The flag follows the library's second default. Version 15 stores it as false,
            // version 14 does not store it, so there it keeps its starting value true, and from 16
            // on the folder has its own flag.
            EXPECT_EQ(engine->watchFolders[0]->flag2, v >= 16 || v == 14);
        } else {
            EXPECT_TRUE(engine->watchFolders.empty());
        }
        if (v == 33) {
            LockOn guard(downloadLock, 0, 0);
            ASSERT_NE(downloadQueue, nullptr);
            ASSERT_NE(downloadQueue->next, nullptr);
            EXPECT_EQ(static_cast<DownloadURL*>(downloadQueue)->url, "http://127.0.0.1/first.mp3");
            EXPECT_EQ(static_cast<DownloadURL*>(downloadQueue->next)->url, "http://127.0.0.1/second.mp3");
        }
        // Reading version 33 as a primary library filled the process's queue. It is emptied in
        // each round so that nothing reaches later tests.
        clearDownloadQueue();
    }
}

TEST(CacheVersions, FileDigestsAreWantedOnlyWithUseSHA1) {
    bool saved = useSHA1;
    useSHA1 = false;
    std::unique_ptr<Engine> engine = readBytes(OldCache(28).encode());
    // The global switch is put back before the first assertion, which may leave the test early.
    useSHA1 = saved;
    ASSERT_NE(engine, nullptr);
    EXPECT_FALSE(engine->needsWork);
}

TEST(CacheVersions, ADamagedDownloadQueueSchedulesNothing) {
    Bytes bytes = OldCache(33).encode();
    // The damage is at the very end, in the lyrics byte and the song's last values, long after the
    // queue section was read whole. Downloads may thus be scheduled only once the entire stream
    // has proved readable.
    bytes.resize(bytes.size() - 3);
    EXPECT_EQ(readBytes(bytes), nullptr);
    EXPECT_EQ(downloadQueue, nullptr);
}

// Old and new caches read on several threads at once keep their own string
// forms and album ids.
TEST(CacheVersions, ConcurrentReadsKeepTheirOwnState) {
    // The two streams need opposite treatment: version 4 has twice-encoded texts and album
    // numbers, version 32 has neither. State shared between readers would spoil a title or an
    // album link on one of the threads.
    const Bytes legacy = OldCache(4).encode();
    const Bytes current = OldCache(32).encode();
    std::atomic<int> wrong{0};
    auto reader = [&](const Bytes& bytes) {
        for (int i = 0; i < 200; ++i) {
            std::unique_ptr<Engine> engine = readBytes(bytes);
            if (engine == nullptr || engine->songs.size() != 1 || nameOf(engine->songs[0]->title) != L"Caf\u00e9" ||
                engine->songs[0]->album == nullptr || nameOf(engine->songs[0]->album->name) != L"Gold")
                ++wrong;
        }
    };
    std::vector<std::thread> threads;
    // The thread takes a copy of the bytes, so each reader has its own input and can share nothing
    // but the reader's code.
    for (int t = 0; t < 4; ++t) threads.emplace_back(reader, t % 2 == 0 ? legacy : current);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // The process-wide switch must be off once all reads have ended, or a later read could repair
    // texts that are right.
    EXPECT_FALSE(fixUTFBug);
}

// Custom fields of an old cache (numbers named without values) and of a new
// one (the same numbers with values) read on several threads at once.
TEST(CacheVersions, ConcurrentReadsKeepTheirOwnCustomFieldRules) {
    struct Kind {
        Bytes bytes;
        int field14;  // 0: absent
    };
    const Kind kinds[] = {{OldCache(28, true).encode(), 0}, {OldCache(32, true).encode(), 9}};
    std::atomic<int> wrong{0};
    auto reader = [&](const Kind& kind) {
        for (int i = 0; i < 2000; ++i) {
            std::unique_ptr<Engine> engine = readBytes(kind.bytes);
            if (engine == nullptr || engine->songs.size() != 1) {
                ++wrong;
                continue;
            }
            const Song* song = engine->songs[0];
            // For the old stream field 14 has to be absent, and for the new one it has to be 9.
            // The rating comes after it in the record, so it is right only if field 14 was read by
            // the rule of its own version.
            bool right = song->getIntField(SongCustomField::rating) == 3 &&
                         (kind.field14 == 0 ? song->getCustomField(14) == nullptr
                                            : song->getIntField(14) == kind.field14) &&
                         nameOf(song->title) == L"Caf\u00e9";
            if (!right) ++wrong;
        }
    };
    std::vector<std::thread> threads;
    // Thread arguments are copied by default. The reference wrapper passes the case itself, which
    // lives until all threads are joined.
    for (int t = 0; t < 4; ++t) threads.emplace_back(reader, std::cref(kinds[t % 2]));
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- reading a library ----

TEST(CacheReading, ArtistsWithTheSameSortNameAreMerged) {
    Engine engine(nullptr, false, false);
    // With sort 1 the leading article counts, so the two spellings remain two artists while the
    // songs are added.
    engine.setArtistSort(1);
    Song* plain = addSong(engine, {.fileName = L"1.mp3", .title = L"One", .artist = L"Beatles", .album = L"Red"});
    Song* article = addSong(engine, {.fileName = L"2.mp3", .title = L"Two", .artist = L"The Beatles", .album = L"Blue"});
    Song* composed = addSong(engine, {.fileName = L"3.mp3", .title = L"Three", .artist = L"Someone", .album = L"Covers"});
    // A role points at the artist that will be merged away, so the merge has to redirect role
    // fields as well as the songs' main artists.
    composed->setCustomField(SongCustomField::composer, article->artist);
    article->artist->add(composed->album);
    EXPECT_EQ(engine.artists.size(), 3u);
    // Set back before writing, so the stream holds three artists along with a sort under which two
    // of them have the same name. The reader has to settle that.
    engine.setArtistSort(0);

    RecordingListener listener;
    std::unique_ptr<Engine> loaded = readBytes(streamOf(engine), nullptr, false, false, &listener);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(namesOf(loaded->artists), (std::vector<std::wstring>{L"Beatles", L"Someone"}));
    Artist* beatles = loaded->artists[0];
    for (const Song* song : loaded->songs) {
        if (nameOf(song->title) == L"Three")
            EXPECT_EQ(song->getCustomField(SongCustomField::composer), beatles);
        else
            EXPECT_EQ(song->artist, beatles) << song->title;
    }
    std::vector<std::wstring> albums;
    for (const Album* album : beatles->albums) albums.push_back(album->name);
    std::sort(albums.begin(), albums.end());
    EXPECT_EQ(albums, (std::vector<std::wstring>{L"Blue", L"Covers", L"Red"}));
    // The library in memory now has fewer artists than its file, and the mark sees to it that the
    // merged state gets saved.
    EXPECT_TRUE(loaded->dirty);
    (void)plain;

    // Read as exact names, both stay.
    engine.setArtistSort(1);
    loaded = readBytes(streamOf(engine));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->artists.size(), 3u);
    EXPECT_FALSE(loaded->dirty);
}

// A file written in order loads as it stands; one whose songs and albums
// were stored in another order (an older writer, a hand-made file) is sorted.
TEST(CacheReading, SongsAndAlbumsComeBackInFileNameAndAlbumOrder) {
    Engine engine(nullptr, false, false);
    addSong(engine, {.folder = L"/b", .fileName = L"song.mp3", .album = L"Zeta"});
    addSong(engine, {.folder = L"/a", .fileName = L"Song.mp3", .album = L"alpha"});
    addSong(engine, {.fileName = L"b.mp3", .album = L"Mid"});
    addSong(engine, {.fileName = L"C.mp3", .album = L"alpha"});
    addSong(engine, {.fileName = L"a.mp3", .album = L"Zeta"});
    // File names are compared without regard to case and before folders: b.mp3 comes before C.mp3,
    // and the two songs named alike but for case are ordered by their folders /a and /b.
    const std::vector<std::wstring> sortedNames = {L"/music/a.mp3", L"/music/b.mp3", L"/music/C.mp3",
                                                   L"/a/Song.mp3", L"/b/song.mp3"};
    auto fullNames = [](const Engine& library) {
        std::vector<std::wstring> names;
        for (const Song* song : library.songs) names.push_back(std::wstring(song->folder) + L"/" + song->fileName);
        return names;
    };
    ASSERT_EQ(fullNames(engine), sortedNames);

    for (bool reversed : {false, true}) {
        if (reversed) {
            // The lists are turned round directly, past the library's own ordering, and the writer
            // stores them as they stand.
            std::reverse(engine.songs.begin(), engine.songs.end());
            std::reverse(engine.albums.begin(), engine.albums.end());
        }
        std::unique_ptr<Engine> loaded = readBytes(streamOf(engine));
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(fullNames(*loaded), sortedNames) << "reversed " << reversed;
        const AlbumCompare albumOrder(loaded->restrictAlbumsToDirectories);
        EXPECT_TRUE(std::is_sorted(loaded->albums.begin(), loaded->albums.end(), albumOrder));
        EXPECT_EQ(loaded->albums.size(), engine.albums.size());
        // The sorted list is what finding a song by its file relies on.
        for (const Song* song : loaded->songs) EXPECT_GE(loaded->indexOf(song), 0) << song->fileName;
    }
}

TEST(CacheReading, ArtistsWithoutSongsAreDropped) {
    Engine engine(nullptr, false, false);
    addSong(engine, {.artist = L"Kept"});
    // The writer stores this artist like any other; it is the reader that finds no song for it and
    // drops it.
    engine.createArtist(L"Unused", nullptr);
    std::unique_ptr<Engine> loaded = readBytes(streamOf(engine));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(namesOf(loaded->artists), (std::vector<std::wstring>{L"Kept"}));
}

// A song record that names its lyricist twice, the second time an artist no
// song keeps: that artist is dropped as unused, and the second pair must not
// stay behind to be written as a position that no longer exists. The saved
// cache keeps the lyricist and reads back into the same cache.
TEST(CacheReading, ARoleNamedTwiceInASongRecordSurvivesResaves) {
    Engine engine(nullptr, false, false);
    Song* song = addSong(engine, {.title = L"One", .artist = L"Abba"});
    // A number whose bytes are easy to find again, so that the place of the song's custom fields
    // can be searched for in the stream.
    song->serviceId = 0x51525354;
    song->setCustomField(SongCustomField::lyricist, song->artist);
    engine.createArtist(L"Zed", nullptr);
    ASSERT_EQ(namesOf(engine.artists), (std::vector<std::wstring>{L"Abba", L"Zed"}));
    Bytes damaged = streamOf(engine);
    // The song's custom fields after its service number: lyricist Abba (0),
    // then once more as Zed (1).
    const Bytes once = fromHex("51525354 01 02 00000000");
    auto at = std::search(damaged.begin(), damaged.end(), once.begin(), once.end());
    ASSERT_NE(at, damaged.end());
    // The count byte rises from 1 to 2 along with the added pair. If it stayed 1, the reader would
    // take the second pair for the next field of the song.
    const Bytes twice = fromHex("51525354 02 02 00000000 02 00000001");
    // Erasing makes the old iterator invalid, so the one returned is used for the insertion at the
    // same place.
    at = damaged.erase(at, at + static_cast<long>(once.size()));
    damaged.insert(at, twice.begin(), twice.end());

    std::unique_ptr<Engine> loaded = readBytes(damaged);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->songs.size(), 1u);
    EXPECT_EQ(namesOf(loaded->artists), (std::vector<std::wstring>{L"Abba"}));
    EXPECT_EQ(loaded->songs[0]->getCustomField(SongCustomField::lyricist), loaded->artists[0]);
    const Bytes saved = streamOf(*loaded);
    // As the undamaged library, read and saved, is.
    std::unique_ptr<Engine> undamaged = readBytes(streamOf(engine));
    ASSERT_NE(undamaged, nullptr);
    EXPECT_EQ(hex(saved), hex(streamOf(*undamaged)));

    std::unique_ptr<Engine> again = readBytes(saved);
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->songs.size(), 1u);
    EXPECT_EQ(again->songs[0]->getCustomField(SongCustomField::lyricist), again->artists[0]);
    EXPECT_EQ(hex(streamOf(*again)), hex(saved));
}

// Every prefix of a cache, and the cache with any one byte changed, reads
// as a missing library or as some library: never a crash or a hang.
TEST(CacheReading, DamagedStreamsFailCleanly) {
    Engine engine(nullptr, false, false);
    fillLibrary(engine);
    const Bytes bytes = streamOf(engine);
    for (size_t length = 0; length < bytes.size(); ++length) {
        Bytes prefix(bytes.begin(), bytes.begin() + static_cast<long>(length));
        // Even a stream short of its last byte, the one that says whether there is a lyrics index,
        // must not pass for a complete library.
        ASSERT_EQ(readBytes(prefix), nullptr) << "prefix of " << length << " bytes";
    }
    int failures = 0;
    for (size_t at = 0; at < bytes.size(); ++at) {
        // The three patterns turn all bits of a byte, its lowest bit and its highest bit. In a
        // count they make huge, slightly wrong and negative numbers.
        for (uint8_t flip : {0xFF, 0x01, 0x80}) {
            Bytes damaged = bytes;
            damaged[at] ^= flip;
            // A changed byte inside a text or a number may still give a readable library, so
            // single results are not judged. The total merely has to show that some damage is
            // noticed.
            if (readBytes(damaged) == nullptr) ++failures;
        }
    }
    EXPECT_GT(failures, 0);
    for (int version : {1, 4, 9, 16, 28, 33}) {
        const Bytes old = OldCache(version).encode();
        for (size_t length = 1; length < old.size(); ++length)
            ASSERT_EQ(readBytes(Bytes(old.begin(), old.begin() + static_cast<long>(length))), nullptr)
                << "version " << version << ", prefix of " << length << " bytes";
    }
    EXPECT_EQ(downloadQueue, nullptr) << "nothing of a failed read is scheduled";
    // The first two claim 2147483647 and -1 feeds with no bytes behind the count, which must fail
    // without asking for memory on that scale. The third ends after the empty custom fields, just
    // before the content id.
    for (const Bytes& huge : {fromHex("20 7F FF FF FF"), fromHex("20 FF FF FF FF"),
                              fromHex("20 00 00 00 00 00 00 00 00 00 00 00 00 00")}) {
        EXPECT_EQ(readBytes(huge), nullptr) << hex(huge);
    }
}

// ---- the device record ----

class FakeDevice : public DeviceThunk {
public:
    std::wstring root;
};

class FakeManager : public DeviceManager {
public:
    int getDeviceManagerID() const override { return 77; }
    // Has to read exactly what saveThunk writes, one string. A byte more or less would shift the
    // rest of the library's stream.
    DeviceThunk* loadThunk(std::wstring name, DataInput& in) override {
        auto device = std::make_unique<FakeDevice>();
        device->manager = this;
        device->name = name;
        std::unique_ptr<wchar_t[]> root(in.readUTF());
        device->root = root.get();
        // The manager stays the owner and hands out a plain pointer, which a library then holds.
        // The manager must therefore outlive the libraries that were read through it.
        made.push_back(std::move(device));
        return made.back().get();
    }
    void saveThunk(DataOutput& out, DeviceThunk* device) override {
        out.writeUTF(static_cast<FakeDevice*>(device)->root.c_str());
        // Writing the device counts as saving it, so its own mark is cleared here; the test checks
        // this after the library is written.
        device->changed = false;
    }

    std::vector<std::unique_ptr<DeviceThunk>> made;
};

TEST(CacheDevice, TheDeviceRecordComesBackHeldByTheLibrary) {
    FakeManager manager;
    // The reader looks for the manager in this process-wide list, by the id 77 stored in the
    // record. The entry points at a local object and has to be taken out before the test ends.
    managers.push_back(&manager);
    FakeDevice device;
    device.manager = &manager;
    device.root = L"/media/player";
    device.changed = true;
    Engine engine(nullptr, false, false);
    engine.diskSettings = &device;
    // Nothing was changed in the engine itself. A changed device alone makes the library count as
    // changed.
    EXPECT_TRUE(engine.isDirty());
    Bytes bytes = streamOf(engine);
    EXPECT_FALSE(device.changed);

    std::unique_ptr<Engine> loaded = readBytes(bytes);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(manager.made.size(), 1u);
    auto* read = static_cast<FakeDevice*>(loaded->diskSettings);
    ASSERT_EQ(read, manager.made[0].get());
    // The device read from the stream is marked as embedded and named "internal", although neither
    // was set on the one that was written.
    EXPECT_TRUE(read->embedded);
    EXPECT_EQ(read->name, L"internal");
    EXPECT_EQ(read->root, L"/media/player");

    managers.pop_back();
    EXPECT_EQ(readBytes(bytes), nullptr) << "no manager for the record";
    BufferDataInput in(bytes.data(), 0);
    // No bytes at all give no device, whereas a record version that is not known, 02 below, is
    // thrown as a text.
    EXPECT_EQ(loadThunk(in), nullptr);
    Bytes unknownVersion = fromHex("02 00 00 00 4D");
    BufferDataInput versionIn(unknownVersion.data(), static_cast<int>(unknownVersion.size()));
    EXPECT_THROW(loadThunk(versionIn), const char*);
}

// ---- the file ----

TEST(CacheFile, FlushWritesOnlyAChangedLibrary) {
    TempDir dir;
    const std::string path = dir.file("library.qwlib");
    RecordingListener listener;
    Engine engine(&listener, false, false);
    EXPECT_TRUE(engine.flush(false, nullptr)) << "no file: nothing to do";
    engine.setFile(qwtest::widen(path).c_str());
    // Having a file is not enough for a write: the library was not changed since it was made, so
    // the flush succeeds without creating anything.
    EXPECT_TRUE(engine.flush(false, nullptr));
    EXPECT_FALSE(exists(path)) << "a clean library is not written";

    fillLibrary(engine);
    engine.setDirty(false);
    EXPECT_TRUE(engine.flush(false, nullptr));
    EXPECT_FALSE(engine.dirty);
    EXPECT_TRUE(exists(path));
    EXPECT_FALSE(exists(path + "-saving"));
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The time kept is that of the finished file in whole seconds. It is what isObsolete compares
    // with the disk later on.
    EXPECT_EQ(engine.fileTime, static_cast<int64_t>(info.st_mtime));
    EXPECT_FALSE(engine.isObsolete());

    std::unique_ptr<Engine> loaded = load(qwtest::widen(path));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(describe(*loaded), describe(engine));
    EXPECT_EQ(loaded->fileTime, static_cast<int64_t>(info.st_mtime));
    EXPECT_EQ(loaded->lastChange, static_cast<int64_t>(info.st_mtime));
    EXPECT_FALSE(loaded->dirty);
    EXPECT_TRUE(listener.messages.empty());
}

TEST(CacheFile, AnotherWritersChangeIsNotOverwrittenUnlessForced) {
    TempDir dir;
    const std::string path = dir.file("library.qwlib");
    Engine engine(nullptr, false, false);
    addSong(engine, {});
    engine.setFile(qwtest::widen(path).c_str());
    engine.setDirty(false);
    ASSERT_TRUE(engine.flush(false, nullptr));

    qwtest::writeFile(path, std::string("changed elsewhere"));
    // The file time has whole seconds, and a change within the same second would look like no
    // change. Moving the time 100 seconds ahead makes the difference certain.
    struct utimbuf times{engine.fileTime + 100, engine.fileTime + 100};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    engine.setDirty(false);
    // The refusal leaves the other program's bytes in place and marks the library obsolete. The
    // forced flush below ignores the difference, writes, and clears the mark.
    EXPECT_FALSE(engine.flush(false, nullptr));
    EXPECT_TRUE(engine.obsolete);
    EXPECT_TRUE(engine.isObsolete());
    EXPECT_EQ(qwtest::readFile(path), qwtest::bytesOf("changed elsewhere"));

    EXPECT_TRUE(engine.flush(true, nullptr));
    EXPECT_FALSE(engine.isObsolete());
    EXPECT_NE(load(qwtest::widen(path)), nullptr);
}

TEST(CacheFile, ObsoleteOnceTheFileChanges) {
    TempDir dir;
    const std::string path = dir.file("library.qwlib");
    Engine engine(nullptr, false, false);
    EXPECT_FALSE(engine.isObsolete()) << "no file";
    engine.setFile(qwtest::widen(path).c_str());
    EXPECT_FALSE(engine.isObsolete()) << "no file on disk";
    engine.setDirty(false);
    ASSERT_TRUE(engine.flush(false, nullptr));
    EXPECT_FALSE(engine.isObsolete());
    // An earlier time counts as a change too: the test is for a different time and not for a newer
    // one, so a restored backup is noticed.
    struct utimbuf times{engine.fileTime - 50, engine.fileTime - 50};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    EXPECT_TRUE(engine.isObsolete());
    // Setting the time to now cannot undo the mark. Once a difference was seen, a save is needed
    // to clear it.
    ASSERT_EQ(utime(path.c_str(), nullptr), 0);
    EXPECT_TRUE(engine.isObsolete()) << "stays set until the next save";
}

TEST(CacheFile, AFailedSaveKeepsTheLibraryChanged) {
    TempDir dir;
    RecordingListener listener;
    Engine engine(&listener, false, false);
    engine.setFile(qwtest::widen(dir.file("missing/library.qwlib")).c_str());
    engine.setDirty(false);
    EXPECT_FALSE(engine.flush(false, nullptr));
    // The changes are still nowhere but in memory, so the mark has to stay for the next attempt.
    EXPECT_TRUE(engine.dirty);
    EXPECT_EQ(listener.messages, (std::vector<std::wstring>{L"Error creating updated cache."}));

    // A library that cannot be written leaves the old cache alone.
    const std::string path = dir.file("library.qwlib");
    qwtest::writeFile(path, std::string("old cache"));
    Engine broken(&listener, false, false);
    broken.setFile(qwtest::widen(path).c_str());
    DeviceThunk withoutManager;  // its record cannot be written
    broken.diskSettings = &withoutManager;
    // The failure comes while the stream is being written. The unfinished "-saving" file has to be
    // removed, and the old cache must not have been touched before that point.
    broken.setDirty(false);
    EXPECT_FALSE(broken.flush(true, nullptr));
    EXPECT_EQ(qwtest::readFile(path), qwtest::bytesOf("old cache"));
    EXPECT_FALSE(exists(path + "-saving"));

    // A cache that cannot be replaced stays as it is.
    const std::string folder = dir.file("folder.qwlib");
    // A folder with a file in it cannot be replaced by renaming a file onto it, so the write
    // succeeds and the last step fails, which gives the other of the two messages.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    qwtest::writeFile(folder + "/inside", std::string("x"));
    listener.messages.clear();
    Engine blocked(&listener, false, false);
    blocked.setFile(qwtest::widen(folder).c_str());
    blocked.setDirty(false);
    EXPECT_FALSE(blocked.flush(true, nullptr));
    EXPECT_TRUE(blocked.dirty);
    EXPECT_EQ(listener.messages, (std::vector<std::wstring>{L"Error renaming updated cache."}));
    EXPECT_EQ(qwtest::readFile(folder + "/inside"), qwtest::bytesOf("x"));
}

struct SaveReport {
    const Engine* engine;
    bool saved;
    std::string why;
    // The engine is compared by address: a report must be about this very library and not about
    // one with equal content.
    bool operator==(const SaveReport&) const = default;
};
// Lets a failed comparison print readable reports.
std::ostream& operator<<(std::ostream& out, const SaveReport& report) {
    return out << "{" << report.engine << ", " << report.saved << ", \"" << report.why << "\"}";
}
// The observer's arguments have no room for a test's own data, so the reports are gathered in one
// list, which a test must empty before it starts.
std::vector<SaveReport> saveReports;

void recordSave(Engine& engine, bool saved, const std::string& why) {
    saveReports.push_back({&engine, saved, why});
}

// A program that shows failed saves hears of each write of a cache file,
// with why it failed, as that is then; a write that fails half-way (as on a
// full disk) keeps the old cache and the changes.
TEST(CacheFile, EveryWriteIsToldWithWhyItFailed) {
    TempDir dir;
    saveReports.clear();
    setCacheSaveObserver(recordSave);
    const std::string path = dir.file("library.qwlib");
    Engine engine(nullptr, false, false);
    fillLibrary(engine);
    // A trial save tells how large the whole cache is, so that half of it can be set as the limit.
    // It goes to a path other than the library's own and so is not reported.
    ASSERT_TRUE(engine.save(qwtest::widen(dir.file("measure.qwlib")).c_str()));
    struct stat whole;
    ASSERT_EQ(stat(dir.file("measure.qwlib").c_str(), &whole), 0);
    qwtest::writeFile(path, std::string("old cache"));
    engine.setFile(qwtest::widen(path).c_str());
    engine.setDirty(false);
    EXPECT_TRUE(saveReports.empty()) << "a save to a path of the caller's is not the library's own";

    // No more than half the cache may be written.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit half = before;
    half.rlim_cur = static_cast<rlim_t>(whole.st_size / 2);
    // Going over the size limit raises this signal, which by default ends the process. Ignored, it
    // turns into a failed write with the error "File too large", the text expected in the report.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &half), 0);
    const bool saved = engine.flush(true, nullptr);
    // Limit and signal are put back before anything is checked, because the limit holds for the
    // whole process and would also cut short the files of later tests.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(engine.dirty);
    EXPECT_EQ(qwtest::readFile(path), qwtest::bytesOf("old cache"));
    EXPECT_FALSE(exists(path + "-saving"));

    // Room again.
    EXPECT_TRUE(engine.flush(true, nullptr));
    EXPECT_FALSE(engine.dirty);

    // Its folder gone.
    Engine lost(nullptr, false, false);
    lost.setFile(qwtest::widen(dir.file("gone/library.qwlib")).c_str());
    lost.setDirty(false);
    EXPECT_FALSE(lost.flush(false, nullptr));

    // A second name: the rename would leave the old bytes under it. The
    // cause is the one true now, not an error left over from before.
    ASSERT_EQ(link(path.c_str(), dir.file("backup.qwlib").c_str()), 0);
    engine.setDirty(false);
    // A stale error is planted here. A reason taken from errno without a failed call behind it
    // would read "No such file or directory" in place of the text about the two names.
    errno = ENOENT;
    EXPECT_FALSE(engine.flush(true, nullptr));
    // Both names still lead to the same file, so the equal bytes show that nothing was renamed
    // over one of them.
    EXPECT_EQ(qwtest::readFile(dir.file("backup.qwlib")), qwtest::readFile(path));
    setCacheSaveObserver(nullptr);
    const std::string user = "the server's user (" + processUserName() + ")";
    EXPECT_EQ(saveReports,
              (std::vector<SaveReport>{
                  {&engine, false, "the new file could not be written beside it: File too large"},
                  {&engine, true, ""},
                  {&lost, false, "the new file could not be made in its folder " + dir.file("gone") + ": No such file or directory"},
                  {&engine, false, user + " may not replace a file that has 2 names (hard links): its other names would keep the old file"}}));
}

// A save from a second thread that comes while the first has renamed its
// new file but not yet noted its time: the library's own save is not another
// program's change, so the second waits its turn and saves too.
struct RacingSave {
    // Filled by the observer and joined by the test. The flag is atomic because the observer polls
    // it while the thread may be setting it; the result is read after the join.
    std::thread other;
    std::atomic<bool> done{false};
    bool result = false;
};
RacingSave* racingSave = nullptr;

void saveAgainFromAnotherThread(Engine& engine, bool saved, const std::string&) {
    // The second save reports to this observer as well. The check for a running thread keeps that
    // report from starting a third save.
    if (racingSave == nullptr || racingSave->other.joinable() || !saved) return;
    engine.dirty = true;  // a change that landed meanwhile
    RacingSave* racing = racingSave;
    // The thread is not joined here. The second save waits for the first, and the first waits for
    // this function to return, so a join would hang; the loop below waits half a second at most,
    // 100 times 5 milliseconds.
    racing->other = std::thread([racing, &engine] {
        racing->result = engine.flush(false, nullptr);
        racing->done = true;
    });
    // Time enough for a save that does not wait for the first to end.
    for (int i = 0; i < 100 && !racing->done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(CacheFile, ASaveInAnotherThreadIsNotAnotherProgramsChange) {
    TempDir dir;
    const std::string path = dir.file("library.qwlib");
    Engine engine(nullptr, false, false);
    fillLibrary(engine);
    engine.setFile(qwtest::widen(path).c_str());
    engine.setDirty(false);
    ASSERT_TRUE(engine.flush(false, nullptr));
    // An older cache, so the next save's file has another time.
    const int64_t older = engine.fileTime - 100;
    struct utimbuf times{older, older};
    // File and library are both set back by 100 seconds. They still agree, so the first save goes
    // ahead, but its new file has another time. A second save that did not wait would find a time
    // the library has not noted yet and refuse.
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    engine.fileTime = older;

    RacingSave racing;
    racingSave = &racing;
    setCacheSaveObserver(saveAgainFromAnotherThread);
    engine.setDirty(false);
    const bool first = engine.flush(false, nullptr);
    // Must come before the observer and the pointer are reset and before the engine goes out of
    // scope, as the thread uses all of them.
    if (racing.other.joinable()) racing.other.join();
    setCacheSaveObserver(nullptr);
    racingSave = nullptr;

    EXPECT_TRUE(first);
    EXPECT_TRUE(racing.result);
    EXPECT_FALSE(engine.isObsolete());
    EXPECT_FALSE(engine.dirty);
    std::unique_ptr<Engine> loaded = load(qwtest::widen(path));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(describe(*loaded), describe(engine));
}

// ---- a save in pieces, and what happens beside it ----

// Stops one thread's save at its write points, one at a time, until the
// test lets it go on: the test sees where the save is and what it holds.
struct SteppedSave {
    // One mutex guards all fields and one condition variable serves both directions: the save
    // waits on it to be let go, the test waits on it for the next stop.
    std::mutex lock;
    std::condition_variable changed;
    bool stopped = false;  // the save waits at `point` (under lock)
    CacheWritePoint point = CacheWritePoint::inPiece;
    bool go = false;       // the stopped save may go on (under lock)
    bool free = false;     // no more stops (under lock)
    std::thread::id saver;  // the one save stopped (under lock)

    // Lets the save on until it stops at the point `count` more times.
    void runTo(CacheWritePoint wanted, int count = 1) {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            // The second part of the condition matters. After go is set, stopped remains true
            // until the save's thread wakes, and without it the same stop would be counted twice.
            changed.wait(hold, [&] { return stopped && !go; });
            // Returns with the save still held at the point. The other stops on the way are let
            // go. If the save ended before reaching the point often enough, this would wait for
            // ever, so counts must fit the number of pieces.
            if (point == wanted && --count == 0) return;
            go = true;
            changed.notify_all();
        }
    }
    void release() {
        std::lock_guard<std::mutex> hold(lock);
        // Ends the present stop and all later ones: a waiting save wakes, and the hook returns at
        // once from then on.
        free = true;
        changed.notify_all();
    }
};
SteppedSave* steppedSave = nullptr;

// The hook of a stepped save; a change made at a stop is made by the test.
void stopTheSave(const Engine&, CacheWritePoint point) {
    SteppedSave* stepped = steppedSave;
    if (stepped == nullptr) return;
    std::unique_lock<std::mutex> hold(stepped->lock);
    // The hook is called for each save in the process. Saves on other threads pass straight
    // through, which lets a test run a second save while the first is held.
    if (stepped->free || std::this_thread::get_id() != stepped->saver) return;
    stepped->stopped = true;
    stepped->point = point;
    stepped->changed.notify_all();
    stepped->changed.wait(hold, [stepped] { return stepped->go || stepped->free; });
    // Both marks are reset under the lock before the save goes on, so the next stop begins from
    // the same state and runTo can tell it from this one.
    stepped->stopped = false;
    stepped->go = false;
}

// A save of the engine on a thread of its own, stopped at each write point
// and cut into pieces of `records` records; released and joined at the end.
class SaveInSteps {
public:
    SaveInSteps(Engine& engine, size_t records) {
        // The pointer and the hook are in place before the thread starts, or the save could run
        // past its first points unseen.
        steppedSave = &stepped;
        setCacheWriteHook(stopTheSave, records);
        saver = std::thread([this, &engine] {
            {
                std::lock_guard<std::mutex> hold(stepped.lock);
                // The thread enters its own id before it saves. The hook compares against it, and
                // an id set later would let early stops slip by.
                stepped.saver = std::this_thread::get_id();
            }
            saved = engine.flush(true, nullptr);
            // Set after the result, so a test that reads false knows that the save has not
            // returned yet.
            done = true;
        });
    }
    // An assertion that fails in the middle of a test leaves the function while the save is still
    // held. Finishing here lets it go and joins it; destroying a thread that was not joined would
    // end the process.
    ~SaveInSteps() { finish(); }
    SaveInSteps(const SaveInSteps&) = delete;
    SaveInSteps& operator=(const SaveInSteps&) = delete;

    bool finish() {
        // Once joined the thread is no longer joinable, so a second call, such as the destructor's
        // after the test's own, changes nothing and gives the same answer. The hook goes after the
        // join because the save uses it to the end.
        if (saver.joinable()) {
            stepped.release();
            saver.join();
            setCacheWriteHook(nullptr);
            steppedSave = nullptr;
        }
        return saved;
    }

    SteppedSave stepped;
    std::atomic<bool> done{false};

private:
    std::thread saver;
    bool saved = false;
};

std::unique_ptr<Engine> twelveSongs(const std::string& path) {
    auto engine = std::make_unique<Engine>(nullptr, false, false);
    engine->contentId = 1700000000;  // a load gives a library without one its file's time
    // Twelve letters, a to l, give file names that are already in order, so songs[0] is a.mp3 and
    // songs[11] is l.mp3. The tests rely on these positions to know which piece a song falls into.
    for (wchar_t letter = L'a'; letter <= L'l'; ++letter) {
        const std::wstring name(1, letter);
        addSong(*engine, {.fileName = name + L".mp3", .title = name});
    }
    engine->setFile(qwtest::widen(path).c_str());
    engine->setDirty(false);
    return engine;
}

int playCountOf(const Song* song) {
    // A song without a play count gives 0, which the tests use as the sign that a change is not in
    // the file.
    return CustomFieldContainer::toInt(song->getCustomField(SongCustomField::playCount));
}

// The songs of twelve, two to a piece, after the first piece, the artist's
// and the album's: the fourth piece is the first of the songs.
constexpr int firstSongPiece = 4;

// A change that comes while a save holds the lock for a piece waits for that
// piece only, and a read asked after it goes on too, while the save is still
// under way. The change missed the songs written before it: the library
// stays marked changed, and the next save writes it.
TEST(CacheFile, AChangeWaitsForOnePieceOfASaveAndAReadAfterIt) {
    TempDir dir;
    const std::string path = dir.file("library.qwlib");
    std::unique_ptr<Engine> engine = twelveSongs(path);
    Song* written = engine->songs[0];
    Song* later = engine->songs[11];
    SaveInSteps save(*engine, 2);
    // Twelve songs at two to a piece fill pieces 4 to 9. The fifth stop inside a piece is in the
    // second piece of songs: song 0 is already written, and song 11 comes four pieces later.
    save.stepped.runTo(CacheWritePoint::inPiece, firstSongPiece + 1);  // holding the lock, songs 0 and 1 written

    auto change = std::async(std::launch::async, [&] {
        // This takes the lock alone, the reader below shares it. Neither can get in while the save
        // is held inside a piece, so both are waiting when the save moves on.
        LockOn hold(innerLock, 0, 0);
        written->setIntField(SongCustomField::playCount, 100);
        later->setIntField(SongCustomField::playCount, 200);
        engine->setDirty(false);
    });
    auto read = std::async(std::launch::async, [&] {
        SharedLockOn hold(innerLock, 0);
        return engine->countSongs().songs;
    });
    // The save gives the lock back here and is then held again, which leaves room for both waiting
    // threads without letting the save end.
    save.stepped.runTo(CacheWritePoint::betweenPieces);
    // Only guards against a hang: neither needs what the stopped save holds.
    EXPECT_EQ(change.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "the change waited out the save";
    EXPECT_EQ(read.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "the read waited out the save";
    EXPECT_FALSE(save.done) << "the save is still under way";
    // The future yields the count once, after the wait above has shown that it is ready.
    EXPECT_EQ(read.get(), 12u);
    ASSERT_TRUE(save.finish());

    std::unique_ptr<Engine> loaded = load(qwtest::widen(path));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(playCountOf(loaded->songs[0]), 0) << "written before the change";
    EXPECT_EQ(playCountOf(loaded->songs[11]), 200) << "written after the change";
    EXPECT_TRUE(engine->dirty) << "a change the file may lack is still to be saved";
    // The second save needs no force: the library is marked changed, and the file on disk is the
    // one its own first save wrote.
    ASSERT_TRUE(engine->flush(false, nullptr));
    EXPECT_FALSE(engine->dirty);
    loaded = load(qwtest::widen(path));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(playCountOf(loaded->songs[0]), 100);
    EXPECT_EQ(playCountOf(loaded->songs[11]), 200);
    EXPECT_FALSE(exists(path + "-saving"));
}

// Changes between two pieces of a save that the positions it noted cannot
// follow: the save begins again, never reads a freed song, album or artist
// (the address sanitizer watches), and writes the library as it is, with no
// change left to save.
TEST(CacheFile, ASaveBeginsAgainWhenTheLibraryChangedUnderIt) {
    struct Case {
        const char* what;
        std::function<void(Engine&)> change;
    };
    const Case cases[] = {
        {"a song not yet written removed", [](Engine& engine) { engine.remove(engine.songs[9], nullptr); }},
        {"a song already written removed", [](Engine& engine) { engine.remove(engine.songs[0], nullptr); }},
        {"the only song of its album and artist removed",
         [](Engine& engine) {
             // The song is added and removed under one hold, so its artist and album are made and
             // dropped again between two pieces.
             Song* alone = addSong(engine, {.fileName = L"z.mp3", .title = L"z", .artist = L"Solo", .album = L"Single"});
             engine.remove(alone, nullptr);
         }},
        {"a song moved to a new artist and album",
         [](Engine& engine) {
             Song* song = engine.songs[10];
             song->artist = engine.createArtist(L"Newcomer", nullptr);
             song->setAlbum(engine.createAlbum(L"Debut", song, nullptr));
             song->artist->add(song->album);
         }},
        {"a song moved to a new genre", [](Engine& engine) { engine.songs[10]->genre = engine.createGenre(L"Ska", nullptr); }},
        {"a song added", [](Engine& engine) { addSong(engine, {.fileName = L"m.mp3", .title = L"m"}); }},
    };
    for (const Case& test : cases) {
        TempDir dir;
        const std::string path = dir.file("library.qwlib");
        std::unique_ptr<Engine> engine = twelveSongs(path);
        {
            SaveInSteps save(*engine, 2);
            // The fifth stop between pieces follows three pieces of genre, artist and album and
            // two pieces of songs, so song 0 is in the file already and songs 9 and 10 are still
            // to come.
            save.stepped.runTo(CacheWritePoint::betweenPieces, firstSongPiece + 1);  // songs 0 to 3 written
            {
                // The lock is given up at the end of this block, before the save is finished. Held
                // any longer, it would keep the save from its next piece and the join from
                // returning.
                LockOn hold(innerLock, 0, 0);
                test.change(*engine);
                engine->setDirty(false);
            }
            ASSERT_TRUE(save.finish()) << test.what;
        }
        std::unique_ptr<Engine> loaded = load(qwtest::widen(path));
        ASSERT_NE(loaded, nullptr) << test.what;
        // This case alone does not start the save over: the new song sorts behind the others, so
        // the positions noted at the beginning still lead to the right objects. The song is absent
        // from this file and the library stays changed.
        if (std::string(test.what) == "a song added") {
            EXPECT_EQ(loaded->songs.size(), 12u) << "added after the first piece: the next save's";
            EXPECT_TRUE(engine->dirty);
            ASSERT_TRUE(engine->flush(false, nullptr));
            loaded = load(qwtest::widen(path));
            ASSERT_NE(loaded, nullptr);
        } else {
            EXPECT_FALSE(engine->dirty) << test.what << ": begun again after the change";
        }
        EXPECT_EQ(describe(*loaded), describe(*engine)) << test.what;
    }
}

// A library that changes between every two pieces still gets its save: after
// a few beginnings the save writes under one hold, and ends.
Engine* restlessLibrary = nullptr;
// Counts how often the save was disturbed; the test sets it to 0 before it starts.
int restlessChanges = 0;

void changeBetweenPieces(const Engine&, CacheWritePoint point) {
    // Between pieces the save does not hold the lock, so the hook can take it alone. It runs on
    // the saving thread itself, and inside a piece that thread already has the lock.
    if (point != CacheWritePoint::betweenPieces || restlessLibrary == nullptr) return;
    LockOn hold(innerLock, 0, 0);
    // Removing a song is a change the save cannot follow, so each call forces a new beginning. The
    // library has to have more songs than the save has attempts, or the list would run empty.
    restlessLibrary->remove(restlessLibrary->songs.back(), nullptr);
    ++restlessChanges;
}

TEST(CacheFile, ASaveOfALibraryThatNeverStopsChangingEnds) {
    TempDir dir;
    const std::string path = dir.file("library.qwlib");
    std::unique_ptr<Engine> engine = twelveSongs(path);
    restlessLibrary = engine.get();
    restlessChanges = 0;
    setCacheWriteHook(changeBetweenPieces, 2);
    const bool saved = engine->flush(true, nullptr);
    setCacheWriteHook(nullptr);
    restlessLibrary = nullptr;
    ASSERT_TRUE(saved);
    // At least three disturbed attempts show that the save did try again before it turned to
    // writing everything under one hold.
    EXPECT_GE(restlessChanges, 3) << "begun again after each";
    std::unique_ptr<Engine> loaded = load(qwtest::widen(path));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(describe(*loaded), describe(*engine));
    EXPECT_FALSE(engine->dirty);
}

// A save asked by a thread that holds the lock alone (closing or reloading
// the library) while another save waits between pieces: it cannot wait for
// that save, which needs the lock, so it writes under a name of its own. The
// older save, let go afterwards, does not write over the newer file.
TEST(CacheFile, ASaveUnderTheLockAloneDoesNotWaitForASaveInPieces) {
    TempDir dir;
    const std::string path = dir.file("library.qwlib");
    std::unique_ptr<Engine> engine = twelveSongs(path);
    SaveInSteps save(*engine, 2);
    // At this stop songs 0 and 1 are in the older save's file and song 5 is not, and the save does
    // not hold the lock.
    save.stepped.runTo(CacheWritePoint::betweenPieces, firstSongPiece);
    auto closing = std::async(std::launch::async, [&] {
        // Held until the lambda returns, so the whole flush runs under it. Waiting for the other
        // save would hang, as that one needs this lock for its next piece.
        LockOn hold(innerLock, 0, 0);
        engine->songs[5]->setIntField(SongCustomField::playCount, 7);
        engine->setDirty(false);
        return engine->flush(false, nullptr) && !engine->isDirty();
    });
    // Only a guard against a hang.
    ASSERT_EQ(closing.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "it waited for the other save";
    EXPECT_TRUE(closing.get());
    const Bytes newer = qwtest::readFile(path);
    EXPECT_TRUE(save.finish()) << "the older save has nothing to add";
    // Compared byte for byte: the older save also reports success, but it must not have put its
    // own file in place of the one with the new play count.
    EXPECT_EQ(qwtest::readFile(path), newer);
    EXPECT_FALSE(engine->dirty);
    std::unique_ptr<Engine> loaded = load(qwtest::widen(path));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(playCountOf(loaded->songs[5]), 7);
    // Two saves used two temporary names, and both have to be gone, the one of the save that gave
    // way included.
    EXPECT_EQ(qwtest::namesIn(dir.path()), (std::set<std::string>{"library.qwlib"})) << "nothing left beside it";
}

// A save interrupted after its new file was written but before the rename
// loses nothing: the old cache is still whole, and when the cache itself is
// missing the complete "-saving" file is the library.
// A save writes, byte for byte, the file that the writer of one piece wrote
// for the same library (tests/fixtures/cache/filled.qwlib, written by it
// from fillForPieces before saves were cut into pieces), whatever the size
// of its pieces.
TEST(CacheFile, ASaveInPiecesWritesTheBytesTheWriterOfOnePieceWrote) {
    // The expected bytes come from a stored file and not from today's writer, so a change that
    // alters writer and reader alike is still noticed.
    const Bytes golden = qwtest::readFile(std::string(QW_FIXTURE_DIR) + "/cache/filled.qwlib");
    for (size_t records : {0, 1, 2, 7}) {
        TempDir dir;
        const std::string path = dir.file("library.qwlib");
        Engine engine(nullptr, false, false);
        fillForPieces(engine);
        // Checked first without a file. If this fails, the library or the format has changed; if
        // only the check below fails, the cutting into pieces is at fault.
        EXPECT_EQ(streamOf(engine), golden);
        engine.setFile(qwtest::widen(path).c_str());
        engine.setDirty(false);
        // No hook this time, just the size of a piece. The setting is shared by the process, so it
        // is reset before the first assertion can leave the test.
        setCacheWriteHook(nullptr, records);
        const bool saved = engine.flush(true, nullptr);
        setCacheWriteHook(nullptr);
        ASSERT_TRUE(saved) << records;
        EXPECT_EQ(qwtest::readFile(path), golden) << records << " records a piece";
        EXPECT_FALSE(engine.dirty);
    }
}

TEST(CacheFile, AnInterruptedSaveLosesNothing) {
    TempDir dir;
    const std::string path = dir.file("library.qwlib");
    const std::wstring widePath = qwtest::widen(path);
    Engine engine(nullptr, false, false);
    addSong(engine, {.fileName = L"old.mp3", .title = L"Old"});
    engine.setFile(widePath.c_str());
    engine.setDirty(false);
    ASSERT_TRUE(engine.flush(false, nullptr));
    const Bytes committed = qwtest::readFile(path);

    addSong(engine, {.fileName = L"new.mp3", .title = L"New"});
    // Saving straight to the temporary name leaves the disk as an interrupted save would: a
    // complete new file beside the untouched old one.
    ASSERT_TRUE(engine.save((widePath + L"-saving").c_str()));  // the rename never happens
    const Bytes newer = qwtest::readFile(path + "-saving");

    CacheReadStatus status;
    std::unique_ptr<Engine> loaded = load(widePath, &status);
    ASSERT_NE(loaded, nullptr);
    // While the cache itself exists it is the one loaded, even though the file beside it is
    // complete and newer.
    EXPECT_EQ(titlesOf(loaded->songs), (std::vector<std::wstring>{L"Old"}));
    EXPECT_FALSE(status.fromSavingFile);

    std::remove(path.c_str());
    loaded = load(widePath, &status);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(status.fromSavingFile);
    EXPECT_EQ(titlesOf(loaded->songs), (std::vector<std::wstring>{L"New", L"Old"}));
    EXPECT_EQ(nameOf(loaded->file), widePath);
    // The file that was taken up gets the cache's own name, so the next load and the next save
    // find things as usual.
    EXPECT_EQ(qwtest::readFile(path), newer) << "renamed into place";
    EXPECT_FALSE(exists(path + "-saving"));

    // An incomplete "-saving" file is no library.
    std::remove(path.c_str());
    // One byte short here and one byte too long below: a left-over file is accepted only if the
    // library ends exactly where the file does.
    qwtest::writeFile(path + "-saving", Bytes(committed.begin(), committed.end() - 1));
    EXPECT_EQ(load(widePath), nullptr);
    Bytes longer = committed;
    longer.push_back(0);
    qwtest::writeFile(path + "-saving", longer);
    EXPECT_EQ(load(widePath), nullptr);
    EXPECT_EQ(load(qwtest::widen(dir.file("nothing.qwlib"))), nullptr);
}

// A save keeps the cache's permission bits (a new cache is its owner's
// only) and replaces what an earlier process left as "-saving".
TEST(CacheFile, ASaveKeepsTheCachesModeAndReplacesAStaleSavingFile) {
    TempDir dir;
    const std::string path = dir.file("library.qwlib");
    Engine engine(nullptr, false, false);
    addSong(engine, {.fileName = L"one.mp3", .title = L"One"});
    engine.setFile(qwtest::widen(path).c_str());
    engine.setDirty(false);
    ASSERT_TRUE(engine.flush(true, nullptr));
    // The low twelve bits of the mode are the permissions. 0600 lets the owner read and write and
    // nobody else.
    EXPECT_EQ(qwtest::statOf(path).st_mode & 07777, 0600u);

    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // Far longer than the new cache. If the save wrote over it without emptying it first, the rest
    // of these bytes would follow the library.
    qwtest::writeFile(path + "-saving", std::string(100000, 'x'));
    engine.setDirty(false);
    ASSERT_TRUE(engine.flush(true, nullptr));
    EXPECT_EQ(qwtest::statOf(path).st_mode & 07777, 0640u);
    EXPECT_FALSE(exists(path + "-saving"));
    std::unique_ptr<Engine> loaded = load(qwtest::widen(path));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(titlesOf(loaded->songs), (std::vector<std::wstring>{L"One"}));
}

TEST(CacheFile, ContentIdStartsAtTheFileTime) {
    TempDir dir;
    const std::string path = dir.file("library.qwlib");
    Engine engine(nullptr, false, false);
    ASSERT_TRUE(engine.save(qwtest::widen(path).c_str()));
    std::unique_ptr<Engine> loaded = load(qwtest::widen(path));
    ASSERT_NE(loaded, nullptr);
    // The saved library had content id 0. Loading gives it the file's time as its first id and
    // marks it changed, so that the id is kept at the next save.
    EXPECT_EQ(loaded->contentId, loaded->fileTime);
    EXPECT_TRUE(loaded->dirty);
}

TEST(CacheFile, SavingReplacesALongerFileWhole) {
    TempDir dir;
    const std::string path = dir.file("export.qwlib");
    qwtest::writeFile(path, std::string(10000, 'x'));
    Engine engine(nullptr, false, false);
    ASSERT_TRUE(engine.save(qwtest::widen(path).c_str()));
    // The bytes must equal a stream written to memory, so nothing of the 10000 old bytes may
    // remain after it.
    EXPECT_EQ(qwtest::readFile(path), streamOf(engine));
}

// ---- the archive ----

TEST(CacheArchive, TheArchiveAnswersWhatTheLibraryLacks) {
    TempDir dir;
    Engine archived(nullptr, false, false);
    Song* processed = addSong(archived, {.fileName = L"jude.mp3", .title = L"Hey Jude", .artist = L"The Beatles"});
    processed->seconds = 431;
    processed->flags |= songProcessed;
    // The name and the folder matter: the library below gets a file in the same folder, and that
    // is how it comes to this archive.
    ASSERT_TRUE(archived.save(qwtest::widen(dir.file("archive.qwlib")).c_str()));

    Engine engine(nullptr, false, false);
    Song* local = addSong(engine, {.fileName = L"jude.mp3", .title = L"Hey Jude", .artist = L"Beatles"});
    // Length and artist differ slightly from the archived song, 430 against 431 seconds and no
    // leading article, yet the search has to bring the two together.
    local->seconds = 430;
    EXPECT_EQ(engine.getSong(L"Beatles", L"Hey Jude", 430, nullptr), local) << "no file: no archive";

    engine.setFile(qwtest::widen(dir.file("library.qwlib")).c_str());
    // Says that an archive has yet to be looked for. The search below loads it and clears the
    // mark, so later searches do not go to the disk again.
    engine.archivePending = true;
    Song* found = engine.getSong(L"Beatles", L"Hey Jude", 430, nullptr);
    ASSERT_NE(engine.archive, nullptr);
    EXPECT_TRUE(engine.archive->secondary);
    // The library has a matching song of its own, but that one is not processed and the archived
    // one is, so the archive's song is the answer.
    EXPECT_EQ(found, engine.archive->songs[0]);
    EXPECT_FALSE(engine.archivePending);

    // Lets go of the archive and asks for another look later on. The song found above belonged to
    // the archive and is not used past this line.
    engine.clearArchive();
    EXPECT_EQ(engine.archive, nullptr);
    EXPECT_TRUE(engine.archivePending);
    local->flags |= songProcessed;
    EXPECT_EQ(engine.getSong(L"Beatles", L"Hey Jude", 430, nullptr), local);
    EXPECT_EQ(engine.archive, nullptr) << "a processed song needs no archive";

    Engine secondary(nullptr, true, false);
    secondary.setFile(qwtest::widen(dir.file("library.qwlib")).c_str());
    // The same folder holds the archive, so it is being secondary that keeps this library from
    // loading one. The archive itself is read as secondary and so cannot load another.
    secondary.getArchive(nullptr);
    EXPECT_EQ(secondary.archive, nullptr);
}

// ---- the records lent to the cache ----

TEST(CacheRecords, FeedsKeepTheirLastHundredKeysInVersionTwo) {
    Feed feed;
    feed.url = L"http://127.0.0.1/feed.xml";
    feed.text2 = L"third";
    feed.failures = 2;
    feed.lastSuccess = 1700000000;
    feed.id = 1600000000;
    feed.lastScan = 5000000000LL;
    feed.subscribed = 1600000000;
    // Five more than are kept. The oldest go, so the list starts at key5 and ends at key104, in
    // the same order.
    for (int i = 0; i < 105; ++i) feed.seenKeys.push_back("key" + std::to_string(i));

    BufferDataOutput two;
    // Asked for cache version 33, the feed writes its record in form 2; for 32 it writes form 1,
    // without the keys, the failures and the id.
    feed.writeExternal(two, 33);
    // Reads directly from the output's own buffer, so the output must stay alive and unchanged
    // until reading is done.
    BufferDataInput in2(two.getStart(), two.getLength());
    Feed read2;
    read2.readExternal(in2);
    EXPECT_FALSE(in2.failed);
    EXPECT_EQ(in2.remaining(), 0);
    ASSERT_EQ(read2.seenKeys.size(), 100u);
    EXPECT_EQ(read2.seenKeys.front(), "key5");
    EXPECT_EQ(read2.seenKeys.back(), "key104");
    EXPECT_EQ(read2.failures, 2);
    EXPECT_EQ(read2.lastSuccess, 1700000000);
    EXPECT_EQ(read2.id, 1600000000);
    EXPECT_EQ(read2.url, feed.url);
    EXPECT_EQ(read2.text2, L"third");
    EXPECT_EQ(read2.lastScan, 5000000000LL);

    BufferDataOutput one;
    feed.writeExternal(one, 32);
    EXPECT_EQ(one.getStart()[0], 1);
    BufferDataInput in1(one.getStart(), one.getLength());
    Feed read1;
    read1.readExternal(in1);
    EXPECT_EQ(in1.remaining(), 0);
    EXPECT_TRUE(read1.seenKeys.empty());
    // The id was set on the feed but has no place in the older form, so it reads back as its
    // starting value.
    EXPECT_EQ(read1.id, 0);
    EXPECT_EQ(read1.url, feed.url);

    Bytes bad = fromHex("03");
    BufferDataInput badIn(bad.data(), 1);
    // Written out because the text matters, while EXPECT_THROW would check just the type.
    // ADD_FAILURE covers the case that nothing is thrown.
    try {
        Feed().readExternal(badIn);
        ADD_FAILURE() << "no exception";
    } catch (const char* text) {
        EXPECT_STREQ(text, "Unsupported version (Feed)");
    }
    // A known version followed by a negative number. Unlike an unknown version this is not thrown:
    // the stream is marked as failed.
    Bytes negative = fromHex("02 FF FF FF FF");
    BufferDataInput negativeIn(negative.data(), static_cast<int>(negative.size()));
    Feed().readExternal(negativeIn);
    EXPECT_TRUE(negativeIn.failed);
}

TEST(CacheRecords, TheDownloadQueueComesBackInItsOrder) {
    scheduleDownload(new DownloadURL("http://127.0.0.1/b", "B", 20, 0));
    scheduleDownload(new DownloadURL("http://127.0.0.1/a", "A", 10, 3));
    // Has the same low priority number as A but is not to be saved, so the count in the bytes is 2
    // although three downloads are queued.
    auto* unsaved = new DownloadURL("http://127.0.0.1/c", "C", 10, 0);
    unsaved->serialized = false;
    scheduleDownload(unsaved);
    BufferDataOutput out;
    writeDownloadQueue(out, 33, L"");
    // Emptied before reading, so that what is found afterwards can have come from the bytes alone.
    clearDownloadQueue();
    EXPECT_EQ(hex(Bytes(out.getBytes().begin(), out.getBytes().begin() + 5)), "01 00 00 00 02");

    BufferDataInput in(out.getStart(), out.getLength());
    readDownloadQueue(in);
    EXPECT_EQ(in.remaining(), 0);
    std::vector<std::string> urls;
    {
        LockOn guard(downloadLock, 0, 0);
        for (DownloadAction* action = downloadQueue; action != nullptr; action = action->next)
            urls.push_back(static_cast<DownloadURL*>(action)->url + "@" + std::to_string(action->priority) + "/" +
                           std::to_string(static_cast<DownloadURL*>(action)->feedId));
    }
    clearDownloadQueue();
    // The lower priority number comes first, although B was scheduled before A. The feed id 3
    // follows the slash and has to come back too.
    EXPECT_EQ(urls, (std::vector<std::string>{"http://127.0.0.1/a@10/3", "http://127.0.0.1/b@20/0"}));

    // Each record breaks off at a 02 one step deeper: as the version of the queue, then as the
    // first, second and third byte of a record. None of them may leave a half-read download
    // behind.
    for (const char* bytes : {"02", "01 00 00 00 01 02", "01 00 00 00 01 01 02", "01 00 00 00 01 01 01 02"}) {
        Bytes record = fromHex(bytes);
        BufferDataInput bad(record.data(), static_cast<int>(record.size()));
        EXPECT_THROW(readDownloadQueue(bad), const char*) << bytes;
    }
    EXPECT_EQ(downloadQueue, nullptr);
}

// The URLs queued for each library, by its cache file.
std::map<std::wstring, std::vector<std::string>> queuedByLibrary() {
    std::map<std::wstring, std::vector<std::string>> found;
    LockOn guard(downloadLock, 0, 0);
    // The cast assumes that each entry is a URL download, so this must not be called while a feed
    // scan is queued. The lock is held for the whole walk, as the list belongs to the process.
    for (DownloadAction* action = downloadQueue; action != nullptr; action = action->next)
        found[action->library].push_back(static_cast<DownloadURL*>(action)->url);
    return found;
}

TEST(CacheRecords, EachReadOfALibraryReplacesItsQueuedDownloads) {
    qwtest::TempDir dir;
    const std::wstring first = dir.wfile("first.qwlib");
    const std::wstring second = dir.wfile("second.qwlib");
    clearDownloadQueue();
    {
        Engine library(nullptr, false, false);
        library.setFile(first.c_str());
        // All three have the same priority, and the list expected below runs three, two, one: a
        // later download is placed before earlier ones of equal priority.
        for (const char* name : {"one", "two", "three"})
            scheduleDownload(qwtest::widen(std::string("http://127.0.0.1/") + name), qwtest::widen(name), 10, 0);
        ASSERT_TRUE(library.save(first.c_str()));
    }
    const std::vector<std::string> firstQueue{"http://127.0.0.1/three", "http://127.0.0.1/two",
                                               "http://127.0.0.1/one"};
    EXPECT_EQ(queuedByLibrary(), (std::map<std::wstring, std::vector<std::string>>{{first, firstQueue}}));

    // Read again and again: still one copy of each.
    for (int read = 0; read < 2; ++read) {
        // The queue still holds the three downloads when the file is read. The read has to take
        // these out before it adds its own, or each round would add three more.
        std::unique_ptr<Engine> again(loadEngine(first.c_str(), false, false, nullptr, nullptr));
        ASSERT_NE(again, nullptr);
        ASSERT_TRUE(again->save(first.c_str()));
    }
    EXPECT_EQ(queuedByLibrary(), (std::map<std::wstring, std::vector<std::string>>{{first, firstQueue}}));

    // A second library keeps its own download, and its save holds none of the first's.
    {
        Engine other(nullptr, false, false);
        other.setFile(second.c_str());
        // Here the library is named with the download, while the first three were scheduled
        // without a name and still ended up under the first library.
        scheduleDownload(L"http://127.0.0.1/four", L"four", 10, 0, second);
        ASSERT_TRUE(other.save(second.c_str()));
    }
    // From here on the queue can be filled by the two files only, so a download that was saved
    // with the wrong library would show.
    clearDownloadQueue();
    std::unique_ptr<Engine> read(loadEngine(first.c_str(), false, false, nullptr, nullptr));
    std::unique_ptr<Engine> opened(loadEngine(second.c_str(), false, false, nullptr, nullptr));
    ASSERT_NE(read, nullptr);
    ASSERT_NE(opened, nullptr);
    // Saved while the first library's downloads are queued as well. Reading it again must bring
    // back its single download and leave the first library's three alone.
    ASSERT_TRUE(opened->save(second.c_str()));
    opened.reset(loadEngine(second.c_str(), false, false, nullptr, nullptr));
    EXPECT_EQ(queuedByLibrary(), (std::map<std::wstring, std::vector<std::string>>{
                                     {first, firstQueue}, {second, {"http://127.0.0.1/four"}}}));
    clearDownloadQueue();
}

}  // namespace
