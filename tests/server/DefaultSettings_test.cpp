// The settings file a first start writes: every key at its default behind a
// comment mark, read back as no setting at all, and never written over a
// file that is there.
#include <gtest/gtest.h>
#ifdef QW_SERVER_LIBRARY

#include <sys/stat.h>

#include <memory>
#include <regex>
#include <string>

#include "foundation/Encoders.h"
#include "server/DefaultSettings.h"
#include "server/HeadlessClient.h"
#include "tests/support/TestSupport.h"

TEST(DefaultSettings, EveryKeyIsWrittenCommentedAndReadsAsNothing) {
    qwtest::TempDir home;
    const std::string path = home.file("qwx.ini");
    const std::wstring widePath = qwtest::widen(path);
    auto fresh = std::make_unique<HeadlessClient>();
    const std::string defaults = fresh->settingsText(true);
    ASSERT_TRUE(writeDefaultSettings(widePath, defaults));

    const std::string written = qwtest::readText(path);
    EXPECT_EQ(written.rfind("# Quillwater server settings.", 0), 0u) << written;
    // Each line of the writer's own text, a key behind "# ".
    size_t start = 0;
    int keys = 0;
    while (start < defaults.size()) {
        const size_t end = defaults.find('\n', start);
        const std::string line = defaults.substr(start, end - start);
        start = end + 1;
        const std::string expected = line[0] == '[' ? line : "# " + line;
        EXPECT_NE(written.find("\n" + expected + "\n"), std::string::npos) << expected << "\n" << written;
        keys += line[0] != '[';
    }
    EXPECT_GT(keys, 15);
    // Every key of docs/server.md's table ("| [section] | `key`, `key` | ..."), in its section.
    const std::string document = qwtest::readText(std::string(QW_SOURCE_DIR) + "/docs/server.md");
    const std::regex row("\\| (\\[[a-z]+\\]) \\| ([^|]+) \\|");
    const std::regex name("`([a-z]+)`");
    int listed = 0;
    for (auto found = std::sregex_iterator(document.begin(), document.end(), row); found != std::sregex_iterator();
         ++found) {
        const std::string section = (*found)[1];
        const std::string names = (*found)[2];
        const size_t sectionAt = written.find(section + "\n");
        ASSERT_NE(sectionAt, std::string::npos) << section;
        const size_t sectionEnd = written.find("\n[", sectionAt + 1);
        for (auto key = std::sregex_iterator(names.begin(), names.end(), name); key != std::sregex_iterator(); ++key) {
            const size_t at = written.find("\n# " + (*key)[1].str() + "=", sectionAt);
            EXPECT_TRUE(at != std::string::npos && at < sectionEnd) << section << " " << (*key)[1] << "\n" << written;
            ++listed;
        }
    }
    EXPECT_GT(listed, 20);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Read back: no key, no notice, every value its default.
    auto reader = std::make_unique<HeadlessClient>();
    reader->setSettingsFile(widePath);
    reader->readSettings();
    EXPECT_TRUE(reader->settingNotices.empty()) << reader->settingNotices.front();
    EXPECT_TRUE(reader->unusableSettings.empty());
    EXPECT_EQ(reader->settingsText(true), defaults);

    // A key with its mark removed counts; a file that is there stays.
    qwtest::writeFile(path, "# style=20\n;variety=9\n  # port=1\nstyle=33\n");
    reader->readSettings();
    EXPECT_TRUE(reader->settingNotices.empty());
    EXPECT_EQ(reader->style.load(), 33);
    EXPECT_FALSE(writeDefaultSettings(widePath, defaults));
    EXPECT_EQ(qwtest::readText(path), "# style=20\n;variety=9\n  # port=1\nstyle=33\n");
}

#endif
