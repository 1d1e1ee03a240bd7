// How foundation's whole-file readers fetch an "http://" address: the HTTP
// client lives higher up and registers its reader at start-up.
#pragma once

#include <string>

// The whole body as a new[] array the caller frees; false on failure.
using UrlReader = bool (*)(const std::wstring& url, unsigned char*& data, int& length);

// Replaces the reader; null leaves addresses unreadable.
void setUrlReader(UrlReader reader);
// True with the body when a reader is registered and the fetch succeeds.
bool readUrl(const std::wstring& url, unsigned char*& data, int& length);
