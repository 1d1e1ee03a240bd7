/*
 * Turns a settings text into a commented-out template and writes it through a replacement file,
 * which is committed only once the whole text has been written.
 */
#include "server/DefaultSettings.h"

#include <cstdio>

#include "foundation/ReplacementFile.h"

std::string defaultSettingsText(const std::string& settings) {
    std::string text =
        "# Quillwater server settings. Every key is shown at its default, commented out:\n"
        "# remove the \"# \" before a key to set it (docs/server.md tells what each does).\n";
    size_t start = 0;
    while (start < settings.size()) {
        size_t end = settings.find('\n', start);
        // A last line without a newline runs to the end of the text; start then lands one past it
        // and the loop ends.
        if (end == std::string::npos) end = settings.size();
        const std::string line = settings.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        // "[a]" stays as it is, while "b=1" becomes "# b=1".
        text += (line.front() == '[' ? "" : "# ") + line + "\n";
    }
    return text;
}

bool writeDefaultSettings(const std::wstring& path, const std::string& settings) {
    const std::string text = defaultSettingsText(settings);
    // Only the owner reads it: it holds the proxy's login once one is set.
    ReplacementFile file(path, 0600);
    if (!file.created()) return false;
    if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size()) return false;
    return file.commitWithoutReplacing();
}
