// Binary mood files written here byte by byte, read back as mix seeds.
#include "mix/MoodProfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "foundation/DataStream.h"
#include "library/distance/Profile.h"
#include "library/distance/SongDistance.h"
#include "mix/MixEngine.h"
#include "mix/MixTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace Quillwater;
using namespace mixtest;
using qwtest::Bytes;

// Deletes what a load handed over.
struct Moods {
    // The load fills the list with raw pointers that the test then owns, so they are freed here
    // even when a failed ASSERT leaves the test early. Keep one Moods per load and do not copy it,
    // since both copies would delete the same objects.
    ~Moods() {
        for (MusicData* mood : list) delete mood;
    }
    std::vector<MusicData*> list;
};

// The values form a rising run, so a reader that skips or swaps a value shows up: with first =
// -300, value 34 is -266.
struct Entry {
    int16_t first = 0;     // value 0; value i is first + i
    bool withProfile = false;
};

// Version, count and entries, as the mood file holds them.
Bytes moodFile(int version, int32_t count, const std::vector<Entry>& entries) {
    // The count is written as given and not taken from entries.size(), which lets a test declare
    // two entries and supply one, or declare -1.
    BufferDataOutput out;
    out.writeUnsignedByte(version);
    out.writeInt(count);
    for (const Entry& entry : entries) {
        for (int i = 0; i < analysisValueCount; ++i) out.writeShort(static_cast<int16_t>(entry.first + i));
        out.writeBoolean(entry.withProfile);
        if (entry.withProfile) {
            // profileOf returns an owning raw pointer, hence the unique_ptr. Both 1.5 and -2.25
            // are exact in binary, so the values read back can be compared with EXPECT_EQ.
            std::unique_ptr<Profile> profile(profileOf({1.5, -2.25}, 12));
            profile->writeOn(out);
        }
    }
    return qwtest::bytesOf(out);
}

TEST(MoodFile, EntriesBecomeSeeds) {
    qwtest::TempDir dir;
    Bytes bytes = moodFile(2, 2, {{-300, false}, {40, true}});
    // The header takes 5 bytes, one for the version and four for the count. An entry takes 71,
    // being 35 values of two bytes and the profile flag; the second adds a 214-byte profile,
    // giving 285.
    ASSERT_EQ(bytes.size(), 5u + 71u + 71u + 285u);
    qwtest::writeFile(dir.file("calm.qwmood"), bytes);

    Moods moods;
    ASSERT_TRUE(loadBinaryMood(dir.wfile("calm.qwmood"), moods.list));
    ASSERT_EQ(moods.list.size(), 2u);
    MusicData* first = moods.list[0];
    EXPECT_EQ(first->getMusicDataType(), MusicData::moodData);
    EXPECT_EQ(first->getProfileType(), Profile::moodType);
    EXPECT_TRUE(first->hasData());
    EXPECT_EQ(first->getProfile(), nullptr);
    EXPECT_EQ(first->getProfileAssociation(), first);
    EXPECT_EQ(first->values[0], -300) << "the sign is kept";
    EXPECT_EQ(first->values[34], -266);
    const Profile* profile = moods.list[1]->getProfile();
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->samples, 12);
    EXPECT_EQ(profile->values[0], 1.5);
    EXPECT_EQ(profile->values[1], -2.25);
    // The second entry starts at 40, so value 2 is 42; this also shows that reading began at the
    // right byte after the first entry.
    EXPECT_EQ(moods.list[1]->values[2], 42);
}

TEST(MoodFile, OneEntryWithoutProfileIs76Bytes) {
    qwtest::TempDir dir;
    Bytes bytes = moodFile(2, 1, {{7, false}});
    EXPECT_EQ(bytes.size(), 76u);
    qwtest::writeFile(dir.file("one.qwmood"), bytes);
    Moods moods;
    EXPECT_TRUE(loadBinaryMood(dir.wfile("one.qwmood"), moods.list));
    ASSERT_EQ(moods.list.size(), 1u);
    EXPECT_EQ(moods.list[0]->values[10], 17);
}

TEST(MoodFile, DamagedOrForeignFiles) {
    qwtest::TempDir dir;
    Bytes badProfile = moodFile(2, 1, {{0, true}});
    // Skips the 5-byte header, the 70 bytes of values and the flag, so index 76 is the first byte
    // of the profile.
    badProfile[5 + 70 + 1] = 3;  // the profile's version byte
    // The result and the list are separate outcomes: a version 2 file returns true even when its
    // body is cut short or damaged, while another version or no bytes at all returns false. In
    // "short.qwmood" the first entry is complete, yet it is not handed over either.
    struct Case {
        const char* name;
        Bytes bytes;
        bool result;
    } cases[] = {
        {"empty.qwmood", moodFile(2, 0, {}), true},
        {"short.qwmood", moodFile(2, 2, {{1, false}}), true},
        {"negative.qwmood", moodFile(2, -1, {{1, false}}), true},
        {"profile.qwmood", badProfile, true},
        {"truncated.qwmood", Bytes{2, 0, 0}, true},
        {"v1.qwmood", moodFile(1, 1, {{1, false}}), false},
        {"v3.qwmood", moodFile(3, 1, {{1, false}}), false},
        {"nothing.qwmood", Bytes{}, false},
    };
    for (const Case& c : cases) {
        qwtest::writeFile(dir.file(c.name), c.bytes);
        Moods moods;
        EXPECT_EQ(loadBinaryMood(dir.wfile(c.name), moods.list), c.result) << c.name;
        EXPECT_TRUE(moods.list.empty()) << c.name;
    }
    Moods moods;
    EXPECT_FALSE(loadBinaryMood(dir.wfile("missing.qwmood"), moods.list));
    EXPECT_TRUE(moods.list.empty());
}

TEST(MoodFile, MoodsSeedAMix) {
    qwtest::TempDir dir;
    Library library;
    library.line(6);
    // A mood sitting where song s4 sits: value 0 = 400, every other value 0.
    BufferDataOutput out;
    out.writeUnsignedByte(2);
    out.writeInt(1);
    // Written by hand because moodFile would continue with 401, 402 and so on, which would move
    // the mood away from s4 in the other values.
    for (int i = 0; i < analysisValueCount; ++i) out.writeShort(i == 0 ? 400 : 0);
    out.writeBoolean(false);
    qwtest::writeFile(dir.file("s4.qwmood"), qwtest::bytesOf(out));

    Moods moods;
    ASSERT_TRUE(loadBinaryMood(dir.wfile("s4.qwmood"), moods.list));
    ASSERT_EQ(moods.list.size(), 1u);
    MixEngine mixer;
    mixer.add(library.engine.get());
    mixer.mix(moods.list, nullptr, 0, 0, 3, sizeInSongs, false, 0, 0);
    std::vector<std::wstring> titles = titlesOf(mixer.collector.songs);
    ASSERT_FALSE(titles.empty());
    // The six songs have value 0 from 0 to 500 in steps of 100, so s4 matches the seed exactly and
    // its neighbours s3 and s5 are each 100 away.
    EXPECT_EQ(titles[0], L"s4");
}

// The read of a mood file a request names takes a regular file of a
// bounded size only: a pipe is refused without waiting for a writer, and
// so are a folder, an empty file, a file larger than a mood file is and
// one of another version; a damaged one gives no mood.
TEST(MoodFile, ARequestReadsOnlyARegularFileOfABoundedSize) {
    qwtest::TempDir dir;
    qwtest::writeFile(dir.file("calm.qwmood"), moodFile(2, 2, {{-300, false}, {40, true}}));
    qwtest::writeFile(dir.file("short.qwmood"), moodFile(2, 2, {{-300, false}}));
    qwtest::writeFile(dir.file("old.qwmood"), moodFile(1, 1, {{0, false}}));
    qwtest::writeFile(dir.file("empty.qwmood"), "");
    Bytes large = moodFile(2, 1, {{0, false}});
    // One byte over the limit, with a valid version 2 header and entry still in front, so the size
    // is what gets the file refused.
    large.resize(static_cast<size_t>(largestMoodFile) + 1);
    qwtest::writeFile(dir.file("large.qwmood"), large);
    // Nothing ever opens the pipe for writing, so a plain blocking open for reading would hang the
    // test here instead of failing it.
    ASSERT_EQ(mkfifo(dir.file("pipe.qwmood").c_str(), 0600), 0);
    std::filesystem::create_directories(dir.file("folder.qwmood"));
    struct Case {
        const char* name;
        bool read;
        size_t moods;
    };
    const Case cases[] = {{"calm.qwmood", true, 2},   {"short.qwmood", true, 0},   {"old.qwmood", false, 0},
                          {"empty.qwmood", false, 0}, {"large.qwmood", false, 0},  {"pipe.qwmood", false, 0},
                          {"folder.qwmood", false, 0}, {"missing.qwmood", false, 0}};
    for (const Case& c : cases) {
        // Unlike loadBinaryMood, readMoodFile hands over unique_ptrs, so no Moods wrapper is
        // needed to free them.
        std::vector<std::unique_ptr<MusicData>> moods;
        EXPECT_EQ(readMoodFile(dir.wfile(c.name), moods), c.read) << c.name;
        EXPECT_EQ(moods.size(), c.moods) << c.name;
    }
    std::vector<std::unique_ptr<MusicData>> moods;
    ASSERT_TRUE(readMoodFile(dir.wfile("calm.qwmood"), moods));
    EXPECT_EQ(moods[0]->values[0], -300);
    EXPECT_EQ(moods[0]->getProfile(), nullptr);
    EXPECT_NE(moods[1]->getProfile(), nullptr);
}

}  // namespace
