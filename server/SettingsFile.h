// The bytes of the settings file "qwx.ini" as text: read whole or refused
// with the reason, in the encodings editors save (UTF-8 with or without a
// byte-order mark, UTF-16 with one), cut into lines at LF, CR LF or CR alone.
#pragma once

#include <string>
#include <vector>

enum class SettingsEncoding { utf8, utf8Marked, utf16LittleEndian, utf16BigEndian };

struct SettingsFileText {
    bool exists = false;
    // Why a file that exists cannot be read as settings; empty when it can.
    std::string problem;
    SettingsEncoding encoding = SettingsEncoding::utf8;
    // UTF-8 (or the single bytes the file holds), without the mark.
    std::string text;
    // The file's bytes as read, to tell later whether it changed.
    std::string bytes;
};

// A missing file exists not; any other failure is a problem named.
SettingsFileText readSettingsFile(const std::wstring& path);
// The text in the file's encoding, the mark included.
std::string encodeSettingsText(const std::string& text, SettingsEncoding encoding);

struct SettingsLine {
    std::string text;
    std::string end;  // "\n", "\r\n", "\r", or empty for a last line without one
};
std::vector<SettingsLine> settingsLines(const std::string& text);
