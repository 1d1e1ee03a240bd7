#include "media/SkinConfig.h"

#include <climits>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/WholeNumber.h"
#include "foundation/LineReader.h"
#include "foundation/Log.h"
#include "foundation/ReadFile.h"

namespace {

// A skin's settings are a few lines, each read whole at any length a
// value of its may take (a megabyte and more); a file longer than this is
// none.
constexpr size_t longestSkinConfig = 16 * 1024 * 1024;

bool saysYes(const std::string& value) {
    return value.compare(0, 3, "yes") == 0;
}

// A number of the file read whole, blanks and the line's end around it
// aside; a value that is none leaves the setting as it was.
void readNumber(std::string value, int& setting) {
    value.erase(0, value.find_first_not_of(" \t\r\n"));
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    readWholeNumber(value, INT32_MIN, INT32_MAX, setting);
}

}  // namespace

// Never destroyed: connection threads may still read a skin's settings while the process ends.
std::map<std::string, ConfigInfo>& config = *new std::map<std::string, ConfigInfo>;

bool ConfigInfo::load(std::string path) {
    const WholeFile file = readWholeFile(path.c_str(), longestSkinConfig);
    if (!file.ok()) {
        if (!file.missing()) log(-1, ("Skin settings not read: " + file.refusal(path)).c_str());
        return false;
    }
    ConfigInfo defaults;
    defaults.skin = skin;
    defaults.loadedTime = loadedTime;
    *this = defaults;
    LineReader lines(file.bytes);
    for (std::string line; lines.next(line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        // The value keeps its line feed, as the skins have always been read.
        std::string value = line.substr(equals + 1) + (lines.ended() ? "\n" : "");
        if (key == "bgcolor") bgcolor = value;
        else if (key == "bgimage") bgimage = value;
        else if (key == "shownumbers") shownumbers = shownumbers || saysYes(value);
        else if (key == "doublemode") doublemode = doublemode || saysYes(value);
        else if (key == "title") title = title || saysYes(value);
        else if (key == "gap") readNumber(value, gap);
        else if (key == "height") readNumber(value, height);
        else if (key == "rows") readNumber(value, rows);
        else if (key == "maxlen") readNumber(value, maxlen);
    }
    return true;
}

ConfigInfo* getConfigInfo(std::string skinsFolder, std::string skin) {
    std::string path = skinsFolder + skin + "/config.txt";
    struct stat info {};
    // The original kept file times in 32 bits.
    int fileTime = stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mtime) : 0;
    auto found = config.find(skin);
    if (found == config.end()) {
        ConfigInfo fresh;
        fresh.skin = skin;
        found = config.emplace(skin, fresh).first;
    }
    ConfigInfo& record = found->second;
    if ((record.loadedTime == 0 || record.loadedTime < fileTime) && record.load(path)) record.loadedTime = fileTime;
    return &record;
}

bool isSkinName(const std::string& skinsFolder, const std::string& skin) {
    if (skinsFolder.empty() || skin.empty() || skin[0] == '.') return false;
    if (skin.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return false;
    struct stat info {};
    return stat((skinsFolder + skin).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
