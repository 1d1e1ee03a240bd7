// The settings of one web remote skin, read from its config.txt, and the
// process-wide cache of them.
#pragma once

#include <map>
#include <string>

struct ConfigInfo {
    std::string skin;
    std::string bgcolor;
    std::string bgimage;
    bool shownumbers = false;
    bool doublemode = false;
    bool title = false;
    int gap = 0;
    int height = 0;
    int rows = 0;
    int maxlen = 256;
    int loadedTime = 0;  // seconds of the file time; 0: never loaded

    // False, changing nothing, when the file cannot be opened.
    bool load(std::string path);
};

// Skin name to its settings; records live until the process ends.
extern std::map<std::string, ConfigInfo>& config;

// The skin's record, loaded again whenever its config.txt is newer than the
// copy held. Callers hold the engine lock (the records have no lock of
// their own) and pass a skin name that isSkinName accepted.
ConfigInfo* getConfigInfo(std::string skinsFolder, std::string skin);

// A skin name from a request: one path component (no separator, no NUL, not
// starting with ".") naming a folder inside the skins folder.
bool isSkinName(const std::string& skinsFolder, const std::string& skin);
