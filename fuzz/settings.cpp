// The settings file qwx.ini: any bytes read without harm, a number the
// program cannot use is told and never taken, and what the writer writes
// into the file reads back to the same settings with nothing more told.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "server/HeadlessClient.h"

namespace {

struct Values {
    int mixSize, mixType, rejectSize, rejectType, style, variety, proxyPort, port, refresh;
    bool seed, proxy, authentication, tivo, upnp, api, readonly;
    std::wstring host, user, password, cache;

    bool operator==(const Values&) const = default;
};

Values valuesOf(HeadlessClient& client) {
    return {client.mixSize,   client.mixType, client.rejectSize, client.rejectType, client.style,
            client.variety,   client.proxyPort, client.port,     client.refresh,    client.seed,
            client.proxy,     client.authentication, client.tivo, client.upnp,      client.api,
            client.readonly,  client.getHost(), client.getUser(), client.getPassword(), client.getSavedCacheFile()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::registerEngine();
    fuzz::clearScratch();
    const std::string path = fuzz::writeScratch("qwx.ini", data, size);
    HeadlessClient client;
    client.setSettingsFile(fuzz::wide(path));
    client.readSettings();
    const Values read = valuesOf(client);
    FUZZ_CHECK(read.port >= 1 && read.port <= 65535, "a port out of range was taken");
    FUZZ_CHECK(read.proxyPort >= 1 && read.proxyPort <= 65535, "a proxy port out of range was taken");
    FUZZ_CHECK(read.style >= 0 && read.style <= 200 && read.variety >= 0 && read.variety <= 9,
               "a style or variety out of range was taken");
    if (!client.unusableSettings.empty()) {
        // The program ends on them: nothing it reads matters, but each is told with its line or the file.
        for (const std::string& told : client.unusableSettings)
            FUZZ_CHECK(told.rfind("the setting ", 0) == 0 || told.rfind("line ", 0) == 0 ||
                           told.rfind("the settings file ", 0) == 0,
                       "an unusable setting was told without its line");
        return 0;
    }
    // A text holding a line break is refused by the writer, the file left as it was.
    if (!client.saveSettings()) return 0;
    // Lines of any length are read whole, so the written file reads back as it was.
    HeadlessClient again;
    again.setSettingsFile(fuzz::wide(path));
    again.readSettings();
    FUZZ_CHECK(again.unusableSettings.empty(), "the writer wrote a setting the reader refuses");
    // The lines it passed over are kept as they were, and nothing is added to them.
    FUZZ_CHECK(again.settingNotices.size() <= client.settingNotices.size(),
               "the writer wrote a line the reader passes over");
    FUZZ_CHECK(valuesOf(again) == read, "the written settings read back otherwise");
    return 0;
}
