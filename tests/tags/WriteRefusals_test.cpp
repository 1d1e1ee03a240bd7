// A save the process's user may not make leaves the file as it was: same
// inode, owner, mode and bytes, nothing left beside it, and the reason that
// the replies and the log give names why. Swept over every kind of change a
// tag save writes, every format, a save that fits the room the tag has and
// one that outgrows it, and every file state that must refuse. Root writes
// every file, so each save runs in a child that has become nobody.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "TagTestSupport.h"
#include "foundation/ReplacementFile.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"
#include "tests/library/MusicFiles.h"
#include "tests/tags/VorbisFixtures.h"

namespace refusedsaves {

namespace fs = std::filesystem;
using qwtest::TempDir;

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

// Made once a run: the sweep copies them.
struct Sources {
    TempDir dir;
    std::string mp3, wav, ogg, flac;
    Sources() {
        chmod(dir.path().c_str(), 0755);
        mp3 = tagtest::makeMp3(dir, "song.mp3", "--id3v2-only --tt Title --ta Artist", 2);
        wav = tagtest::makeTone(dir, "song.wav", 2);
        ogg = vorbistest::makeOgg(dir, "song.ogg", {"TITLE=Title", "ARTIST=Artist"});
        flac = vorbistest::makeFlac(dir, "song.flac", {"TITLE=Title", "ARTIST=Artist"}, 8192);
    }
};

Sources& sources() {
    static Sources made;
    return made;
}

struct Format {
    const char* name;
    std::string Sources::*file;
};

const Format formats[] = {
    {"mp3", &Sources::mp3}, {"wav", &Sources::wav}, {"ogg", &Sources::ogg}, {"flac", &Sources::flac}};

// Each change a save writes into a song's file: lyrics (the API's setLyrics
// and the client's), any text field, the analysis records that the
// housekeeping and storeData write, and a picture.
struct Change {
    const char* name;
    std::function<bool(Quillwater::TagWriter&, const std::wstring& text)> apply;
};

bool storeRecord(Quillwater::TagWriter& writer, const std::wstring& text) {
    const std::string bytes(text.begin(), text.end());
    auto* payload = new unsigned char[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), payload);
    return writer.setAnalysis(payload, static_cast<int>(bytes.size()));
}

const Change changes[] = {
    {"lyrics", [](Quillwater::TagWriter& w, const std::wstring& t) { return w.setLyrics(t); }},
    {"title", [](Quillwater::TagWriter& w, const std::wstring& t) { return w.setName(t); }},
    {"comment", [](Quillwater::TagWriter& w, const std::wstring& t) { return w.setComments(t); }},
    {"record", storeRecord},
};

// A change that fits the room the tag has (the FLAC padding, the MP3 tag's
// padding) and one that outgrows it, so the file is written anew.
struct Size {
    const char* name;
    size_t characters;
};

const Size sizes[] = {{"fits", 40}, {"outgrows", 30000}};

// The states in which the save must not happen.
enum class State {
    readOnlyFile,       // 0444, the user's own, in a folder the user may write
    othersFile,         // root's 0644, in a folder of the user's
    othersWritableFile, // root's 0666: writable, but a new file could not stay root's
    lockedFolder,       // the user's 0644 file in the user's 0555 folder
};

struct StateCase {
    const char* name;
    State state;
};

const StateCase states[] = {{"readOnlyFile", State::readOnlyFile},
                            {"othersFile", State::othersFile},
                            {"othersWritableFile", State::othersWritableFile},
                            {"lockedFolder", State::lockedFolder}};

struct SweepCase {
    const Format* format;
    const Change* change;
    const Size* size;
    const StateCase* state;
};

std::vector<SweepCase> sweep() {
    std::vector<SweepCase> cases;
    for (const Format& format : formats)
        for (const Change& change : changes)
            for (const Size& size : sizes)
                for (const StateCase& state : states) cases.push_back({&format, &change, &size, &state});
    return cases;
}

std::string caseName(const testing::TestParamInfo<SweepCase>& info) {
    const SweepCase& c = info.param;
    return std::string(c.format->name) + "_" + c.change->name + "_" + c.size->name + "_" + c.state->name;
}

// What the child that became nobody did: the save's answer, and the reason
// the replies and the log would give.
struct Attempt {
    int status = -1;
    std::string reason;
};

// Becomes nobody in a child, makes the change, saves, and reports.
Attempt saveAsNobody(const std::string& path, const Change& change, const std::wstring& text) {
    const std::string got = qwtest::answerAsNobody([&] {
        const std::wstring wide = qwtest::widen(path);
        std::unique_ptr<Quillwater::TagWriter> writer(Quillwater::getTagWriter(wide.c_str(), true));
        int status = -3;
        if (writer != nullptr && change.apply(*writer, text)) status = writer->savePendingChanges(true);
        return std::to_string(status) + "\n" + whyNotWritten(wide, "no reason found");
    });
    Attempt attempt;
    const size_t newline = got.find('\n');
    if (newline == std::string::npos) {
        attempt.reason = "the child could not become nobody";
        return attempt;
    }
    attempt.status = std::stoi(got.substr(0, newline));
    attempt.reason = got.substr(newline + 1);
    return attempt;
}

std::wstring textOf(size_t characters) {
    std::wstring text;
    while (text.size() < characters) text += L"line of words ";
    text.resize(characters);
    return text;
}

// A folder of nobody's holding a copy of the format's file as the state asks.
std::string placeSong(const TempDir& dir, const Format& format, State state) {
    const std::string folder = dir.file("music");
    fs::create_directory(folder);
    const std::string path = folder + "/" + fs::path(sources().*format.file).filename().string();
    fs::copy_file(sources().*format.file, path);
    EXPECT_EQ(chown(folder.c_str(), nobody, nogroup), 0);
    const bool others = state == State::othersFile || state == State::othersWritableFile;
    EXPECT_EQ(chown(path.c_str(), others ? 0 : nobody, others ? 0 : nogroup), 0);
    const mode_t mode = state == State::readOnlyFile ? 0444 : state == State::othersWritableFile ? 0666 : 0644;
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    if (state == State::lockedFolder) {
        EXPECT_EQ(chmod(folder.c_str(), 0555), 0);
    }
    return path;
}

std::string expectedReason(State state, const std::string& path) {
    const std::string user = "the server's user (nobody)";
    switch (state) {
        case State::readOnlyFile:
        case State::othersFile: return user + " may not write the file: Permission denied";
        case State::othersWritableFile:
            return user + " may not give the new file the owner and group of the file (root:root), which a save keeps";
        case State::lockedFolder:
            return user + " may not write its folder " + fs::path(path).parent_path().string() +
                   ", where a save writes the new file: Permission denied";
    }
    return "";
}

class RefusedSaves : public testing::TestWithParam<SweepCase> {
protected:
    static void SetUpTestSuite() { musicfiles::registerFormats(); }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "other owners' files can only be arranged by root";
    }
};

TEST_P(RefusedSaves, LeaveTheFileAsItWasAndSayWhy) {
    const SweepCase& c = GetParam();
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string path = placeSong(dir, *c.format, c.state->state);
    const tagtest::FileView before = tagtest::viewOf(path);
    ASSERT_FALSE(before.outside.empty());

    const Attempt attempt = saveAsNobody(path, *c.change, textOf(c.size->characters));
    EXPECT_NE(attempt.status, 0) << "a save the user may not make answered success";
    EXPECT_NE(attempt.status, -1) << attempt.reason;
    EXPECT_NE(attempt.status, -3) << "the change was refused before the save";
    EXPECT_EQ(attempt.reason, expectedReason(c.state->state, path));

    tagtest::expectUntouched(before, tagtest::viewOf(path));
    EXPECT_EQ(qwtest::namesIn(fs::path(path).parent_path().string()),
              std::set<std::string>{fs::path(path).filename().string()});
    chmod(fs::path(path).parent_path().c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(EveryPathFormatAndState, RefusedSaves, testing::ValuesIn(sweep()), caseName);

// A file the user may write is still saved, in both sizes, and the new file
// keeps the old one's owner, group and a mode the umask would not give.
class AllowedSaves : public testing::TestWithParam<const Format*> {
protected:
    static void SetUpTestSuite() { musicfiles::registerFormats(); }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the save runs as nobody, which only root can become";
    }
};

TEST_P(AllowedSaves, WriteTheFileKeepingItsOwnerAndMode) {
    const Format& format = *GetParam();
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string path = placeSong(dir, format, State::othersFile);
        ASSERT_EQ(chown(path.c_str(), nobody, nogroup), 0);
        ASSERT_EQ(chmod(path.c_str(), 0604), 0);
        const tagtest::FileView before = tagtest::viewOf(path);

        const std::wstring lyrics = textOf(size.characters);
        const Attempt attempt = saveAsNobody(path, changes[0], lyrics);
        EXPECT_EQ(attempt.status, 0) << attempt.reason;

        const tagtest::FileView after = tagtest::viewOf(path);
        EXPECT_EQ(after.status.st_uid, nobody);
        EXPECT_EQ(after.status.st_gid, nogroup);
        EXPECT_EQ(after.status.st_mode, before.status.st_mode);
        EXPECT_NE(after.outside, before.outside);
        bool found = false;
        const std::string text(lyrics.begin(), lyrics.end());
        for (const std::string& line : after.outside) found = found || line.find(text) != std::string::npos;
        EXPECT_TRUE(found) << "mutagen does not read the new lyrics";
        EXPECT_EQ(qwtest::namesIn(fs::path(path).parent_path().string()),
                  std::set<std::string>{fs::path(path).filename().string()});
    }
}

INSTANTIATE_TEST_SUITE_P(EachFormat, AllowedSaves,
                         testing::Values(&formats[0], &formats[1], &formats[2], &formats[3]),
                         [](const testing::TestParamInfo<const Format*>& info) {
                             return std::string(info.param->name);
                         });

// What a file is besides its bytes, as outside tools see it: links, owner,
// mode, access control list and every extended attribute.
std::string identityOf(const std::string& path) {
    const std::string quoted = qwtest::shellQuoted(path);
    return qwtest::run("cd " + qwtest::shellQuoted(fs::path(path).parent_path().string()) + " && stat -c '%h %U:%G %A' " +
                       quoted + " && getfacl -p " + quoted + " && getfattr -d -m - " + quoted)
        .output;
}

// A file that is more than its bytes: each save keeps all of it or is
// refused naming what it could not keep, the file as it was.
struct Shape {
    const char* name;
    const char* arrange;  // a shell command run as root, in the song's folder, on the file "$f"
    const char* reason;   // after "the server's user (nobody) ", or "" where the save is made
};

const Shape shapes[] = {
    // The mask makes the group's mode bits rw: a save that kept only the
    // mode would let the whole group write.
    {"accessList", "setfacl -m u:daemon:rw \"$f\"", ""},
    {"userAttribute", "setfattr -n user.keep -v yes \"$f\"", ""},
    {"accessListAndAttributes", "setfacl -m g:daemon:r,u:daemon:rw \"$f\" && setfattr -n user.a -v 1 \"$f\" && "
                                "setfattr -n user.b -v 0x00ff \"$f\"", ""},
    // The folder's default list would give a new file an entry the old one lacks.
    {"folderWithADefaultList", "setfacl -d -m g::rw,o::rw \"$(dirname \"$f\")\"", ""},
    {"attributeOnlyPrivilegeSets", "setfattr -n security.keep -v yes \"$f\"",
     "may not give the new file the extended attribute security.keep of the file, which a save keeps: Operation not "
     "permitted"},
    {"secondHardLink", "ln \"$f\" \"$f.other\"",
     "may not replace a file that has 2 names (hard links): its other names would keep the old file"},
};

struct ShapeCase {
    const Format* format;
    const Shape* shape;
};

class KeptIdentity : public testing::TestWithParam<ShapeCase> {
protected:
    static void SetUpTestSuite() { musicfiles::registerFormats(); }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the save runs as nobody, which only root can become";
    }
};

TEST_P(KeptIdentity, ASaveKeepsAllTheFileIsOrIsRefused) {
    const ShapeCase& c = GetParam();
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string path = placeSong(dir, *c.format, State::othersFile);
        ASSERT_EQ(chown(path.c_str(), nobody, nogroup), 0);
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        qwtest::mustRun("f=" + qwtest::shellQuoted(path) + " && " + c.shape->arrange);
        const std::string identity = identityOf(path);
        const std::set<std::string> names = qwtest::namesIn(fs::path(path).parent_path().string());
        const tagtest::FileView before = tagtest::viewOf(path);

        const std::wstring lyrics = textOf(size.characters);
        const Attempt attempt = saveAsNobody(path, changes[0], lyrics);
        const tagtest::FileView after = tagtest::viewOf(path);
        EXPECT_EQ(identityOf(path), identity);
        EXPECT_EQ(qwtest::namesIn(fs::path(path).parent_path().string()), names);
        if (*c.shape->reason != '\0') {
            EXPECT_NE(attempt.status, 0) << "a save that could not keep the file answered success";
            EXPECT_EQ(attempt.reason, std::string("the server's user (nobody) ") + c.shape->reason);
            tagtest::expectUntouched(before, after);
            continue;
        }
        EXPECT_EQ(attempt.status, 0) << attempt.reason;
        EXPECT_EQ(after.status.st_mode, before.status.st_mode);
        const std::string text(lyrics.begin(), lyrics.end());
        bool found = false;
        for (const std::string& line : after.outside) found = found || line.find(text) != std::string::npos;
        EXPECT_TRUE(found) << "mutagen does not read the new lyrics";
    }
}

std::vector<ShapeCase> shapeCases() {
    std::vector<ShapeCase> cases;
    for (const Format& format : formats)
        for (const Shape& shape : shapes) cases.push_back({&format, &shape});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EachFormatAndShape, KeptIdentity, testing::ValuesIn(shapeCases()),
                         [](const testing::TestParamInfo<ShapeCase>& info) {
                             return std::string(info.param.format->name) + "_" + info.param.shape->name;
                         });

}  // namespace refusedsaves
