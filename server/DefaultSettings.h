// The settings file a first start writes: every key at its default,
// commented out, so that a person sees what there is to set.
#pragma once

#include <string>

// The file's text for the settings text a fresh client writes: each
// key=value line behind "# ", the section headers as they are.
std::string defaultSettingsText(const std::string& settings);

// Writes that text to path when no file has the name; an existing file is
// never touched. False when it could not be written (the start goes on).
bool writeDefaultSettings(const std::wstring& path, const std::string& settings);
