/*
 * Queues played songs and submits them over HTTP to the scrobbling service. logAudioScrobbler
 * appends to asEntries while a user is set, and flushAudioScrobbler submits from the front until
 * an entry fails. A submission needs the challenge and submit URL that scrobblerHandshake stores
 * in the shared scrobbler variables, and the password digest must have been set before its
 * response is computed. Both requests are held back by the same scrobblerInterval.
 */
#include "services/AudioScrobbler.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "foundation/WholeNumber.h"
#include "foundation/DataStream.h"
#include "foundation/Encoders.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "services/NetHttp.h"
#include "foundation/Digest.h"

namespace Quillwater {

std::string audioScrobblerUser;
std::string scrobblerHost = "post.audioscrobbler.com";
int scrobblerPort = 80;
bool scrobblerHandshaken = false;
std::string scrobblerChallenge;
std::string scrobblerSubmitURL;
// Seconds to wait between requests. Each request sets it to requestWait before sending, and an
// INTERVAL line in the reply may replace it; 0 makes the handshake use firstHandshakeWait.
int scrobblerInterval = 0;
int64_t scrobblerLastHandshake = 0;
int64_t scrobblerLastSubmit = 0;
// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
std::vector<std::unique_ptr<AudioScrobblerEntry>>& asEntries = *new std::vector<std::unique_ptr<AudioScrobblerEntry>>;

namespace {

constexpr uint32_t titleFilledIn = 1u << 24;
constexpr uint32_t artistFilledIn = 1u << 25;
constexpr int requestWait = 30;
constexpr int firstHandshakeWait = 1800;

std::string passwordDigest;

// Returns at least one line, even for an empty text, which is why callers may use front()
// unchecked. "OK\nINTERVAL 1\n" gives "OK", "INTERVAL 1" and an empty last line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// An "INTERVAL n" line at that place replaces the wait.
void readInterval(const std::vector<std::string>& reply, size_t line) {
    if (line >= reply.size() || !startsWith(reply[line], "INTERVAL ")) return;
    // A wait that is no number of seconds leaves the one there was.
    int seconds = 0;
    // 9 is the length of "INTERVAL " with its space.
    if (readWholeNumber(std::string_view(reply[line]).substr(9), 0, INT_MAX, seconds)) scrobblerInterval = seconds;
}

// The reply body, or empty when there was none.
std::string exchange(const char* method, const std::string& host, int port, const std::string& head,
                     const std::string& body) {
    int length = 0;
    int status = 0;
    std::unique_ptr<unsigned char[]> reply(sendHttpMessage(method, host.c_str(), port, head.c_str(),
                                                           static_cast<int>(head.size()), body.c_str(),
                                                           static_cast<int>(body.size()), length, status));
    if (reply == nullptr) return {};
    // Built from the length, not from a terminating zero, so the buffer needs none.
    return std::string(reinterpret_cast<char*>(reply.get()), static_cast<size_t>(length));
}

std::string text(const wchar_t* wide) { return wide == nullptr ? std::string() : squash(wide); }

}  // namespace

// Only the hex digest is kept, as the submission's response is computed from it.
void setAudioScrobblerPassword(const std::string& password) { passwordDigest = md5Hex(password); }

const std::string& audioScrobblerPasswordDigest() { return passwordDigest; }

AudioScrobblerEntry::AudioScrobblerEntry(const Song& song) : seconds(song.seconds), time(currentTime()) {
    if ((song.flags & artistFilledIn) == 0 && song.artist != nullptr) artist = text(song.artist->name);
    // The album is left out when either flag is set, while artist and title each depend on their
    // own flag.
    if ((song.flags & (titleFilledIn | artistFilledIn)) == 0 && song.album != nullptr) album = text(song.album->name);
    if ((song.flags & titleFilledIn) == 0) title = text(song.title);
}

AudioScrobblerEntry::AudioScrobblerEntry(std::string artist, std::string album, std::string title, int seconds,
                                         int64_t time)
    : artist(std::move(artist)), album(std::move(album)), title(std::move(title)), seconds(seconds), time(time) {}

std::string AudioScrobblerEntry::getValue(int index) const {
    // The shared tail of the field names: index 0 gives "0]=", so the first field begins "&a[0]=".
    std::string i = std::to_string(index) + "]=";
    time_t when = static_cast<time_t>(time);
    struct tm utc {};
    // The time played is sent in UTC, not local time.
    gmtime_r(&when, &utc);
    char played[64];
    std::snprintf(played, sizeof played, "%4d-%02d-%02d %02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return "&a[" + i + URLEncode(artist) + "&t[" + i + URLEncode(title) + "&b[" + i + URLEncode(album) + "&m[" + i +
           URLEncode(musicBrainzId) + "&l[" + i + (seconds > 0 ? std::to_string(seconds) : std::string()) + "&i[" +
           i + URLEncode(played);
}

bool scrobblerHandshake() {
    int64_t now = currentTime();
    // Before the first handshake the last time is 0, so the current time is far more than 1800
    // seconds past it and the attempt goes ahead at once.
    int wait = scrobblerInterval != 0 ? scrobblerInterval : firstHandshakeWait;
    if (now - scrobblerLastHandshake < wait) return false;
    std::string head = "/?hs=true&p=1.1&c=qwx&v=0.1&u=" + URLEncode(audioScrobblerUser) + " HTTP/1.1\r\nHost: " +
                       scrobblerHost + "\r\nUser-Agent: Tervola Mixer\r\nCache-Control: no-cache\r\n";
    // Set before sending, so that a missing reply or one without an INTERVAL line still leaves a
    // wait of 30 seconds.
    scrobblerInterval = requestWait;
    std::vector<std::string> reply = lines(exchange("GET", scrobblerHost, scrobblerPort, head, ""));
    scrobblerLastHandshake = currentTime();
    const std::string& first = reply.front();
    if (startsWith(first, "UPTODATE") || startsWith(first, "UPDATE")) {
        // Without both a challenge and a URL line nothing is stored, and the handshake does not
        // count as done.
        if (reply.size() < 3) return false;
        scrobblerChallenge = reply[1];
        scrobblerSubmitURL = reply[2];
        readInterval(reply, 3);
        scrobblerHandshaken = true;
        return true;
    }
    if (startsWith(first, "FAILED") || startsWith(first, "BADUSER")) readInterval(reply, 1);
    return false;
}

bool AudioScrobblerEntry::submitEntry() {
    if (!scrobblerHandshaken && !scrobblerHandshake()) return false;
    // Measured from the last submission, not from the handshake, so a first submission can follow
    // its handshake directly.
    if (currentTime() - scrobblerLastSubmit < scrobblerInterval) return false;

    // http://host:port/path; without a port, 80.
    std::string url = scrobblerSubmitURL;
    if (startsWith(url, "http://")) url = url.substr(7);
    size_t slash = url.find('/');
    std::string hostPort = url.substr(0, slash);
    std::string path = slash == std::string::npos ? std::string() : url.substr(slash + 1);
    std::string host = hostPort;
    int port = 80;
    size_t colon = hostPort.rfind(':');
    if (colon != std::string::npos) {
        host = hostPort.substr(0, colon);
        const WholeNumber number = readWholeNumber(hostPort.substr(colon + 1), 1, 65535);
        // A port that is no number from 1 to 65535 becomes 0 and does not fall back to 80.
        port = number ? static_cast<int>(number.value) : 0;
    }
    // The digest comes first and the challenge second; the service computes the same value, so the
    // order must stay.
    std::string response = md5Hex(passwordDigest + scrobblerChallenge);
    // One entry goes out per request, hence index 0.
    std::string body = "u=" + URLEncode(audioScrobblerUser) + "&s=" + response + getValue(0);
    std::string head = "/" + path + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: Tervola Mixer\r\nContent-Length: " +
                       std::to_string(body.size()) +
                       "\r\nContent-Type: application/x-www-form-urlencoded\r\nCache-Control: no-cache\r\n";
    scrobblerInterval = requestWait;
    std::vector<std::string> reply = lines(exchange("POST", host, port, head, body));
    scrobblerLastSubmit = currentTime();
    const std::string& first = reply.front();
    if (startsWith(first, "OK")) {
        readInterval(reply, 1);
        return true;
    }
    // The next submission then has to shake hands again, which must itself wait out
    // scrobblerInterval.
    if (startsWith(first, "BADAUTH")) scrobblerHandshaken = false;
    if (startsWith(first, "FAILED") || startsWith(first, "BADAUTH")) readInterval(reply, 1);
    return false;
}

// Returns the queue's length whether or not this song was added.
int logAudioScrobbler(const Song& song) {
    if (!audioScrobblerUser.empty()) asEntries.push_back(std::make_unique<AudioScrobblerEntry>(song));
    return static_cast<int>(asEntries.size());
}

void flushAudioScrobbler() {
    // An entry is erased only after the service answered OK, so a failed one stays in front and
    // the order of plays is kept. The interval also applies within this loop: after a success the
    // next entry usually ends it, unless the reply set the interval to 0.
    try {
        while (!asEntries.empty() && asEntries.front()->submitEntry()) asEntries.erase(asEntries.begin());
    } catch (...) {
        if (logex) log("Error sending data to AudioScrobbler.");
    }
}

}  // namespace Quillwater
