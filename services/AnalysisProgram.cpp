/*
 * Runs the external tvlcore program on one audio file and reads the result file it writes. Jobs
 * and direct calls both go through runProgram, which names that file, starts the child and turns
 * the way it ended into success or failure. The function that asked for the run then parses the
 * file in the layout of its mode and deletes it, even after a failed run. The installation folder
 * must be set before a run can start.
 */
#include "services/AnalysisProgram.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "foundation/DataStream.h"
#include "foundation/FileSystem.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/TemporaryFiles.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/model/Fingerprint.h"
#include "library/model/Song.h"
#include "foundation/ChildProcess.h"
#include "foundation/HomeDir.h"
#include "services/PrivateFiles.h"
#include "services/Scheduler.h"

using Quillwater::Engine;
using Quillwater::Fingerprint;
using Quillwater::Song;

AnalysisHook analysis_func = nullptr;
FingerprintHook fp_func = nullptr;
bool passQTMP3 = false;

namespace {

constexpr const wchar_t* programName = L"tvlcore";
constexpr const wchar_t* qtmp3Option = L"-qtmp3";
constexpr int resultVersion = 1;
constexpr size_t maxResultBytes = 64 * 1024;
constexpr int shortestTimeout = 60;
constexpr int validateLimit = 10;
constexpr int validSeconds = 9;
constexpr int validateLockSite = 6;

// Null until setInstallRoot is first called; until then runProgram refuses to start. Readers take
// this pointer without the mutex, which guards only the list.
std::atomic<const wchar_t*> installRoot{nullptr};
std::mutex rootCopiesMutex;
// Never destroyed: detached workers may still read a copy while the process exits.
std::vector<const wchar_t*>* rootCopies = new std::vector<const wchar_t*>;

// This strerror_r returns the text and may leave buffer unused, so the return value is what
// counts.
std::string errorText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

// Short limits are raised to 60 before multiplying: 10 with a multiplier of 1.5 gives 90. NaN and
// results under 1 become 1, and large ones stop at INT_MAX, because converting an out-of-range
// double to int is undefined.
int timeoutFor(int seconds) {
    const double limit = std::trunc(std::max(seconds, shortestTimeout) * analysisTimeoutMultiplier);
    return std::isnan(limit) || limit < 1 ? 1 : limit > INT_MAX ? INT_MAX : static_cast<int>(limit);
}

void printWaitStatus(const ChildRun& run) {
    const int status = run.waitStatus;
    std::printf("waitpid returned pid=%ld status=%d\n", run.pid, status);
    std::printf("  exited: %s\n", WIFEXITED(status) ? "Y" : "N");
    std::printf("  status: %d\n", WEXITSTATUS(status));
    std::printf("  signaled: %s\n", WIFSIGNALED(status) ? "Y" : "N");
    std::printf("  sig     : %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    std::printf("  stopped: %s\n", WIFSTOPPED(status) ? "Y" : "N");
    std::printf("  sig    : %d\n", WIFSTOPPED(status) ? WSTOPSIG(status) : 0);
}

// One run of the program. worker may be null (a run outside the scheduler).
bool runProgram(WorkerThread* worker, int workerId, const wchar_t* audioPath, std::wstring& resultPath,
                const char* mode, int timeout) {
    if (worker != nullptr) worker->setInsufficientResources(false);
    // Stays empty until a result name exists, which tells callers whether there is a file to
    // delete.
    resultPath.clear();
    const wchar_t* home = getHomeDir();
    const wchar_t* root = getInstallRoot();
    const std::wstring program = root == nullptr ? std::wstring() : std::wstring(root) + L"/" + programName;
    // Shared by the failures to start: with a worker it calls stopForMissingProgram, without one
    // it only logs. It returns false so that its result can be returned directly.
    auto cannotStart = [&](const std::string& reason) {
        if (worker == nullptr) log(-1, "execv failed");
        const std::wstring text = L"Cannot start the analysis program \"" + program + L"\": " + expand(reason.c_str());
        if (worker != nullptr) {
            worker->lastEnd = ChildEnd::cannotStart;
            stopForMissingProgram(*worker, text);
        } else {
            log(-1, text.c_str());
        }
        return false;
    };
    if (root == nullptr) return cannotStart("no installation folder");
    if (home == nullptr) return cannotStart("no home folder");

    // The program's temporary name, so a result a killed process never read
    // is known as a leftover; held while this process may still read it.
    const std::wstring resultName = temporaryFileName(std::to_wstring(workerId));
    holdTemporaryFile(std::string(resultName.begin(), resultName.end()));
    resultPath = std::wstring(home) + L"/" + resultName;
    // A leftover file of the same name must not pass for the result of this run.
    wcsunlink(resultPath.c_str());

    std::vector<std::wstring> argv{program, expand(mode), audioPath, resultPath};
    if (passQTMP3) argv.emplace_back(qtmp3Option);

    // Catches a stop request before a child is started; the same test is then handed to runChild.
    if (worker != nullptr && worker->shouldKillProgram()) {
        worker->lastEnd = ChildEnd::interrupted;
        return false;
    }
    const ChildRun run = runChild(argv, timeout, worker != nullptr ? &worker->pid : nullptr,
                                  [worker] { return worker != nullptr && worker->shouldKillProgram(); });
    if (worker != nullptr) worker->lastEnd = run.end;
    if (debug && run.end != ChildEnd::cannotStart) printWaitStatus(run);

    // A child that started proves the program can be run, even if it later timed out or was
    // interrupted.
    if (run.end != ChildEnd::cannotStart) clearAnalysisProblem();
    switch (run.end) {
    case ChildEnd::succeeded: return true;
    case ChildEnd::cannotStart:
        return cannotStart(run.startError == ENOEXEC ? "the program could not be executed" : errorText(run.startError));
    case ChildEnd::timedOut:
        log(-1, (L"Analysis program stopped after " + std::to_wstring(timeout) + L" seconds: " + audioPath).c_str());
        return false;
    default: return false;
    }
}

// The result file's bytes after its version byte 1, in `in`; false when the
// file is missing, too large or of another version.
bool openResult(const std::wstring& path, std::vector<unsigned char>& bytes) {
    if (!readSmallFile(path, maxResultBytes, bytes)) return false;
    return !bytes.empty() && bytes[0] == resultVersion;
}

// The two validation values, each the low 32 bits of the stored number.
bool readValidation(const std::wstring& path, int64_t& first, int64_t& second) {
    std::vector<unsigned char> bytes;
    if (!openResult(path, bytes)) return false;
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    in.readUnsignedByte();
    const int64_t firstRead = in.readLong();
    const int64_t secondRead = in.readLong();
    // The outputs are set only after both reads worked, so a short file leaves the caller's values
    // alone. A stored 4294967306 becomes 10, and 4294967295 becomes -1.
    if (in.failed) return false;
    first = static_cast<int32_t>(static_cast<uint32_t>(firstRead));
    second = static_cast<int32_t>(static_cast<uint32_t>(secondRead));
    return true;
}

}  // namespace

void connectTVLCore() {
    // The cast picks the overload that takes a job. Until this runs the hooks are null, and the
    // jobs treat a run as failed.
    analysis_func = static_cast<AnalysisHook>(doExternalAnalysis);
    fp_func = static_cast<FingerprintHook>(doExternalFingerprint);
}

// Each copy is kept for the life of the process, so a pointer from getInstallRoot stays valid
// after the folder changes.
void setInstallRoot(const wchar_t* path) {
    const wchar_t* copy = copyString(path == nullptr ? L"" : path);
    {
        std::lock_guard<std::mutex> guard(rootCopiesMutex);
        rootCopies->push_back(copy);
    }
    installRoot = copy;
}

const wchar_t* getInstallRoot() {
    return installRoot;
}

void setInstallRootFromExe(const char* path) {
    if (path == nullptr) return;
    bool resolved = false;
    const std::wstring absolute = resolvePath(L"", expand(path), resolved);
    // From /opt/app/server the root becomes /opt/app; a path without a slash leaves it unchanged.
    const size_t slash = absolute.find_last_of(L'/');
    if (slash == std::wstring::npos) return;
    setInstallRoot(absolute.substr(0, slash).c_str());
}

void checkInstall() {}

bool doJobExternalAnalysis(Job* job, WorkerThread* worker, const wchar_t* audioPath, std::wstring& resultPath,
                           const char* mode) {
    return runProgram(worker, worker->id, audioPath, resultPath, mode, job->timeout);
}

bool doExternalAnalysis(Job* job, WorkerThread* worker, int16_t* values) {
    std::wstring result;
    bool read = false;
    if (doJobExternalAnalysis(job, worker, job->path.c_str(), result, analyzeMode)) {
        std::vector<unsigned char> bytes;
        if (openResult(result, bytes)) {
            BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
            in.readUnsignedByte();
            int16_t read35[Quillwater::analysisValueCount];
            for (int16_t& value : read35) value = static_cast<int16_t>(in.readShort());
            // The caller's array is written only after the whole set was read, so a short file
            // changes nothing there.
            if (!in.failed) {
                std::copy(std::begin(read35), std::end(read35), values);
                read = true;
            }
        }
    }
    if (!result.empty()) wcsunlink(result.c_str());
    return read;
}

// Returns whether the program ran well, not whether a fingerprint came out:
// FingerprintJob::execute needs the two apart to choose its failure text. The caller owns the
// fingerprint, which is null on failure. No version byte is checked here; readFrom gets the file
// from its first byte.
bool doExternalFingerprint(Job* job, WorkerThread* worker, Fingerprint*& fingerprint) {
    fingerprint = nullptr;
    std::wstring result;
    const bool ran = doJobExternalAnalysis(job, worker, job->path.c_str(), result, fingerprintMode);
    if (ran) {
        std::vector<unsigned char> bytes;
        if (readSmallFile(result, maxResultBytes, bytes)) {
            BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
            std::unique_ptr<Fingerprint> read(Fingerprint::readFrom(in));
            if (!in.failed) fingerprint = read.release();
        }
    }
    if (!result.empty()) wcsunlink(result.c_str());
    return ran;
}

bool doExternalAnalysis(const wchar_t* audioPath, std::wstring& resultPath, const char* mode, int limit) {
    return runProgram(nullptr, 0, audioPath, resultPath, mode, timeoutFor(limit));
}

bool validateAudio(const wchar_t* path) {
    std::wstring result;
    bool valid = false;
    if (doExternalAnalysis(path, result, validateMode, validateLimit)) {
        int64_t first = 0;
        int64_t second = 0;
        // The comparison is strict: a first value of 9 is refused and 10 is accepted.
        valid = readValidation(result, first, second) && first > validSeconds;
    }
    if (!result.empty()) wcsunlink(result.c_str());
    return valid;
}

// Runs the job on the calling thread with a temporary worker. innerLock is held only while the job
// is built from the song, so the library is not locked while the program runs.
bool validateAudio(Engine* engine, Song* song, int64_t& first, int64_t& second) {
    std::unique_ptr<ValidateJob> job;
    {
        LockOn guard(Quillwater::innerLock, validateLockSite, 0);
        job = std::make_unique<ValidateJob>(song);
    }
    WorkerThread worker(0, engine, 0, nullptr);
    job->execute(worker);
    first = job->first;
    second = job->second;
    return job->ran;
}

// Here ran means only that the program succeeded. If its result cannot be read, first and second
// keep the values they had.
void ValidateJob::execute(WorkerThread& worker) {
    std::wstring result;
    if (doJobExternalAnalysis(this, &worker, path.c_str(), result, validateMode)) {
        ran = true;
        readValidation(result, first, second);
    }
    if (!result.empty()) wcsunlink(result.c_str());
}
