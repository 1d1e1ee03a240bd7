// The server's claim on its home folder: the lock file "server.lock" that a
// running server holds for its whole life, naming its process, its port and
// the token a stop request must carry. One server per home; the stop word
// finds the server of its home here, never by a port alone.
#pragma once

#include <string>

#include "http/ServerImplementation.h"

// What a server wrote in its lock file.
struct HomeServerWords {
    long long pid = 0;
    int port = 0;  // 0 until it listens
    std::string token;
};

// Reads the words of a lock file; false when they are not this program's.
bool readHomeServerWords(const std::string& contents, HomeServerWords& words);
// "pid 123, port 10002" (or "pid 123, not listening yet").
std::string describeHomeServer(const HomeServerWords& words);

// Takes the lock of the home folder for this run. False with the reason when
// another server of the home runs or the file cannot be taken; `notice` tells
// of a server that ended without stopping, whose lock is taken over.
bool claimHome(const std::wstring& home, std::string& problem, std::string& notice);
// Writes the port into the lock file once the server listens.
void announceListening(int port);
// Removes the lock file at the end of the run; the lock goes with the process.
void releaseHome();

// The stop word: asks the server of the home to stop with its token, waits
// until it has ended and answers the exit status. Every outcome is told.
int stopServerOfHome(const std::wstring& home);

// The stop request with the token: "shutdown?token=..." (the token in the
// body of a POST). A request without a token is the listener's own stop.
class StopRequest : public Quillwater::ServerImplementation {
public:
    bool process(Quillwater::ServerConnection* connection, std::string request, unsigned int socket,
                 bool* stop) override;
    bool changesState(const std::string&) override { return true; }
    std::string index() override { return ""; }
    void start(QWServer&) override {}
    void stop() override {}
    const wchar_t* getName() override { return L"stop"; }
};

extern StopRequest stopRequest;
