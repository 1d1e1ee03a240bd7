// Record-level conventions on top of the data streams: optional strings,
// strings where null and empty are the same, length-prefixed byte blocks and
// the cached-string table that writes each distinct string once per file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/DataStream.h"

class FileUtil {
public:
    FileUtil() = delete;

    // A boolean (is a string there), then the string when it is.
    static void writeString(DataOutput& out, const wchar_t* text);
    // New[] text or null; a present empty string stays empty, not null.
    static wchar_t* readString(DataInput& in);

    // Null is written as the empty string.
    static void writeUTF(DataOutput& out, const wchar_t* text);
    static void writeUTF(DataOutput& out, const char* text);
    // New[] text, or null for the empty string.
    static wchar_t* readUTF(DataInput& in);

    // An int length, then the bytes; null (or a negative length) is the int 0 alone.
    static void writeData(DataOutput& out, const unsigned char* bytes, int length);
    // bytes becomes a new[] block (null for length 0) that the caller deletes.
    // A negative or impossible length fails the stream and gives null and 0.
    static void readData(DataInput& in, unsigned char*& bytes, int& length);

    // An int index (0 for null); a string's first use in the file is followed by its text.
    static void writeCachedString(DataOutput& out, const wchar_t* text,
                                  std::map<std::wstring, int>& written);
    // The table owns its strings: every record that reads one shares its pointer.
    static const wchar_t* readCachedString(DataInput& in, std::vector<const wchar_t*>& table);
};
