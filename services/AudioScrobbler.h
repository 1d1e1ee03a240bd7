// Played songs submitted to the Audioscrobbler endpoint (protocol 1.1): a
// handshake yields a challenge and a submission URL, then one signed form
// POST per play. Driven from one thread at a time; no locks.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quillwater {

class Song;

// Settings. Nothing is queued while the user is empty. The password is kept
// only as its MD5 digest, which is all the protocol needs.
extern QW_EXPORT std::string audioScrobblerUser;
QW_EXPORT void setAudioScrobblerPassword(const std::string& password);
const std::string& audioScrobblerPasswordDigest();

// Protocol state.
extern QW_EXPORT std::string scrobblerHost;
extern QW_EXPORT int scrobblerPort;  // 80
extern QW_EXPORT bool scrobblerHandshaken;
extern QW_EXPORT std::string scrobblerChallenge;
extern QW_EXPORT std::string scrobblerSubmitURL;
extern QW_EXPORT int scrobblerInterval;  // seconds the endpoint asked to wait
extern QW_EXPORT int64_t scrobblerLastHandshake;
extern QW_EXPORT int64_t scrobblerLastSubmit;

class QW_EXPORT AudioScrobblerEntry {
public:
    // Texts that were filled in rather than tagged are left empty.
    explicit AudioScrobblerEntry(const Song& song);
    AudioScrobblerEntry(std::string artist, std::string album, std::string title, int seconds, int64_t time);

    // "&a[i]=...&t[i]=...&b[i]=...&m[i]=...&l[i]=...&i[i]=...", values URL-encoded.
    std::string getValue(int index) const;
    // One signed submission; true on OK.
    bool submitEntry();

    std::string artist;
    std::string album;
    std::string musicBrainzId;  // always empty here
    std::string title;
    int seconds = 0;
    int64_t time = 0;
};

extern QW_EXPORT std::vector<std::unique_ptr<AudioScrobblerEntry>>& asEntries;

// Queues a play unless the user is empty; answers the queue length.
QW_EXPORT int logAudioScrobbler(const Song& song);
// Submits queued plays in order until one fails; it stays first.
QW_EXPORT void flushAudioScrobbler();
// True on UPTODATE or UPDATE.
QW_EXPORT bool scrobblerHandshake();

}  // namespace Quillwater
