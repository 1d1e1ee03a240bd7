// Runs one queued download for the download memory test: "DownloadOnce <url>".
// Prints "fetched <0|1> grew <kB>": whether the download succeeded, and how far
// the process's peak resident memory rose over it.
#include <cstdio>
#include <cstring>
#include <string>

#include "services/DownloadQueue.h"

namespace {

// The peak resident set so far (VmHWM), in kB.
long peakResidentKilobytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long peak = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::strtol(line + 6, nullptr, 10);
    std::fclose(status);
    return peak;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    DownloadURL download(argv[1], "large", 1, 0);
    const long before = peakResidentKilobytes();
    const bool fetched = download.action(isDownloadManagerInterrupted, nullptr);
    const long after = peakResidentKilobytes();
    std::printf("fetched %d grew %ld\n", fetched ? 1 : 0, after - before);
    return 0;
}
