/*
 * Keeps the registered reader in an atomic pointer, so it can be replaced while other threads call
 * readUrl.
 */
#include "foundation/UrlReader.h"

#include <atomic>

namespace {

std::atomic<UrlReader> registeredReader{nullptr};

}  // namespace

void setUrlReader(UrlReader reader) { registeredReader.store(reader); }

bool readUrl(const std::wstring& url, unsigned char*& data, int& length) {
    // Loaded once, so the pointer tested is the one called.
    UrlReader reader = registeredReader.load();
    if (reader != nullptr) return reader(url, data, length);
    data = nullptr;
    length = 0;
    return false;
}
