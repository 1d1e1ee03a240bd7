#include "library/model/RecommendableSong.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "foundation/Encoders.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"

namespace Quillwater {

// Never freed, as every static the engine's threads read: a thread still
// at work while the process ends reads it after the exit handlers ran.
std::wstring& cdBabyStoreAddress = *new std::wstring(L"https://store.cdbaby.com");

namespace {

// Store codes carry a prefix of this length before the album code.
constexpr size_t storeCodePrefix = 24;

std::string encoded(const wchar_t* text) {
    return URLEncode(toUTF8(text));
}

}  // namespace

RecommendableSong::RecommendableSong(int sourceId) : sourceId(sourceId) {
    flags |= songRecommendation;
}

std::wstring RecommendableSong::getBuyURL() const {
    return std::wstring();
}

std::wstring CDBabySong::getBuyURL() const {
    std::wstring code = storeCode;
    code = code.size() > storeCodePrefix ? code.substr(storeCodePrefix) : std::wstring();
    code = code.substr(0, code.find(L'-'));
    return cdBabyStoreAddress + L"/cd/" + URLEncodeW(code) + L"/from/lorvanti";
}

std::wstring Song::getReferralURL(std::wstring base, float rwh, int store, std::wstring lang, int rt) const {
    std::string url = toUTF8(base.c_str());
    if (title != nullptr && *title != 0) url += "?title=" + encoded(title);
    if (album != nullptr && album->name != nullptr && *album->name != 0) url += "&album=" + encoded(album->name);
    if (artist != nullptr && artist->name != nullptr && *artist->name != 0)
        url += "&artist=" + encoded(artist->name);
    int size = 0;
    std::unique_ptr<char[]> payload(getDataString(&size, false));
    if (payload != nullptr && static_cast<size_t>(size) >= QWDATA.size()) {
        std::string data(payload.get() + QWDATA.size(), static_cast<size_t>(size) - QWDATA.size());
        url += "&data=" + URLEncode(data);
    }
    char numbers[96];
    // Truncated; values beyond 32 bits are held at its ends.
    const double clamped = std::isfinite(rwh) ? std::fmax(-2147483648.0, std::fmin(2147483647.0, rwh)) : 0.0;
    const long long wholeRwh = static_cast<long long>(clamped);
    std::snprintf(numbers, sizeof numbers, "&v=1&rwh=%lld&rt=%d&store=%d", wholeRwh, rt, store);
    url += numbers;
    if (!lang.empty()) url += "&lang=" + encoded(lang.c_str());
    url += "&os=linux";
    return expand(url.c_str());
}

}  // namespace Quillwater
