// Played songs submitted to the Audioscrobbler endpoint (protocol 1.1): a
// handshake yields a challenge and a submission URL, then one signed form
// POST per play. Driven from one thread at a time; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quillwater {

class Song;

// Settings. Nothing is queued while the user is empty. The password is kept
// only as its MD5 digest, which is all the protocol needs.
extern std::string audioScrobblerUser;
void setAudioScrobblerPassword(const std::string& password);
const std::string& audioScrobblerPasswordDigest();

// Protocol state.
extern std::string scrobblerHost;
extern int scrobblerPort;  // 80
extern bool scrobblerHandshaken;
extern std::string scrobblerChallenge;
extern std::string scrobblerSubmitURL;
extern int scrobblerInterval;  // seconds the endpoint asked to wait
extern int64_t scrobblerLastHandshake;
extern int64_t scrobblerLastSubmit;

class AudioScrobblerEntry {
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

extern std::vector<std::unique_ptr<AudioScrobblerEntry>> asEntries;

// Queues a play unless the user is empty; answers the queue length.
int logAudioScrobbler(const Song& song);
// Submits queued plays in order until one fails; it stays first.
void flushAudioScrobbler();
// True on UPTODATE or UPDATE.
bool scrobblerHandshake();

}  // namespace Quillwater
