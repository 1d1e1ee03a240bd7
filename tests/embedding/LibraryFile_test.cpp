// The user's library as a program linked to libmixerengine.so alone opens
// and closes it: a file the program's user may not replace (a second name,
// marked immutable, another user's) is not opened, and says why, before any
// change is taken; one that became such while open keeps its change through
// a close that refuses with that cause, and saves it once the cause is gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Log.h"
#include "Registrations.h"
#include "library/cache/LibraryCache.h"
#include "library/model/Engine.h"
#include "services/EngineClose.h"

using namespace Quillwater;
namespace fs = std::filesystem;

namespace {

constexpr uid_t nobody = 65534;

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// While it lives the program acts as nobody, as one that user started would;
// root's own ids and groups come back after.
class AsNobody {
public:
    AsNobody() : groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0))) {
        groups.resize(static_cast<size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
        EXPECT_EQ(setgroups(0, nullptr), 0);
        EXPECT_EQ(setegid(nobody), 0);
        EXPECT_EQ(seteuid(nobody), 0);
    }
    ~AsNobody() {
        EXPECT_EQ(seteuid(0), 0);
        EXPECT_EQ(setegid(0), 0);
        EXPECT_EQ(setgroups(groups.size(), groups.data()), 0);
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

private:
    std::vector<gid_t> groups;
};

// What keeps a library file from being replaced, made and undone by root;
// `asNobody` where only another user meets it.
struct Mark {
    const char* name;
    const char* make;  // on the file "$f"
    const char* undo;
    bool asNobody;
    const char* reason;  // after the user's words
};

const Mark marks[] = {
    {"a second name", "ln \"$f\" \"$f.second\"", "rm \"$f.second\"", false,
     "may not replace a file that has 2 names (hard links): its other names would keep the old file"},
    {"immutable", "chattr +i \"$f\"", "chattr -i \"$f\"", false,
     "may not change the file: it is marked immutable (chattr +i)"},
    {"another user's", "chown root:root \"$f\" && chmod 0666 \"$f\"", "chown 65534:65534 \"$f\" && chmod 0644 \"$f\"",
     true, "may not give the new file the owner and group of the file (root:root), which a save keeps"},
};

void onFile(const char* command, const std::string& path) { shell("f='" + path + "' && " + command); }

std::string userWords(const Mark& mark) {
    return std::string("the server's user (") + (mark.asNobody ? "nobody" : "root") + ") " + mark.reason;
}

// A folder of nobody's holding a saved library of nobody's and the log.
class LibraryFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "other users' and immutable files can only be arranged by root";
        char pattern[] = "/tmp/library-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        library = folder + "/library.qwlib";
        Engine engine(nullptr, false, false);
        engine.setMapField(Engine::userFields, L"first", L"saved");
        ASSERT_TRUE(engine.save(wide(library).c_str()));
        std::ofstream(folder + "/log.txt").flush();
        for (const std::string& path : {folder, library, folder + "/log.txt"})
            ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        ASSERT_EQ(chmod(library.c_str(), 0644), 0);
        logFile = new wchar_t[folder.size() + 9];
        std::wcscpy(logFile, (wide(folder) + L"/log.txt").c_str());
    }
    void TearDown() override {
        if (folder.empty()) return;
        delete[] logFile;
        logFile = nullptr;
        std::system(("chattr -i '" + library + "' 2>/dev/null").c_str());
        fs::remove_all(folder);
    }

    std::unique_ptr<Engine> open(const Mark& mark, CacheReadStatus& status, bool secondary = false,
                                 bool ownerTag = false) const {
        std::unique_ptr<AsNobody> as;
        if (mark.asNobody) as = std::make_unique<AsNobody>();
        return std::unique_ptr<Engine>(loadEngine(wide(library).c_str(), secondary, ownerTag, nullptr, nullptr, &status));
    }

    std::string folder, library;
};

TEST_F(LibraryFile, OneTheUserMayNotReplaceIsNotOpened) {
    for (const Mark& mark : marks) {
        SCOPED_TRACE(mark.name);
        onFile(mark.make, library);
        const std::string before = contentsOf(library);
        CacheReadStatus status;
        EXPECT_EQ(open(mark, status), nullptr);
        EXPECT_EQ(status.unsaveable, "the library " + library + " cannot be saved: " + userWords(mark));
        EXPECT_EQ(contentsOf(library), before);
        // Read only, as a device's or a secondary library, it opens.
        for (const bool secondary : {false, true}) {
            CacheReadStatus read;
            std::unique_ptr<Engine> engine = open(mark, read, secondary, !secondary);
            ASSERT_NE(engine, nullptr);
            EXPECT_EQ(engine->getMapField(Engine::userFields, L"first"), L"saved");
        }
        onFile(mark.undo, library);
    }
}

TEST_F(LibraryFile, AChangeOutlivesACloseThatCouldNotSaveIt) {
    for (const Mark& mark : marks) {
        SCOPED_TRACE(mark.name);
        CacheReadStatus status;
        Engine* engine = open(mark, status).release();
        ASSERT_NE(engine, nullptr) << status.unsaveable;
        ASSERT_TRUE(engine->setMapField(Engine::userFields, L"change", wide(mark.name)));
        engine->setDirty(false);
        onFile(mark.make, library);
        {
            std::unique_ptr<AsNobody> as;
            if (mark.asNobody) as = std::make_unique<AsNobody>();
            EXPECT_FALSE(closeEngine(engine, nullptr));
        }
        EXPECT_EQ(engine->saveFailure(), userWords(mark));
        EXPECT_NE(contentsOf(folder + "/log.txt")
                      .find("closeEngine: refused, the library's changes could not be saved (" + userWords(mark) +
                            "); the library stays open with them"),
                  std::string::npos)
            << contentsOf(folder + "/log.txt");
        EXPECT_EQ(engine->getMapField(Engine::userFields, L"change"), wide(mark.name));
        onFile(mark.undo, library);
        {
            std::unique_ptr<AsNobody> as;
            if (mark.asNobody) as = std::make_unique<AsNobody>();
            EXPECT_TRUE(closeEngine(engine, nullptr));
        }
        std::unique_ptr<Engine> again = open(mark, status);
        ASSERT_NE(again, nullptr) << status.unsaveable;
        EXPECT_EQ(again->getMapField(Engine::userFields, L"change"), wide(mark.name));
    }
}

}  // namespace
