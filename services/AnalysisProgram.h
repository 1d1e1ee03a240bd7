// The external analysis program "tvlcore" in the installation folder: its
// command line and result files, the hooks through which jobs reach it, the
// three jobs that run it, and the analysis log line.
//
// Command line: <install>/tvlcore <mode> <audio file> <result file>, mode
// "analyze", "fp" or "validate"; the result file is <home>/.qw-<pid>-<worker>.tmp.
// Result files (big-endian): byte 1, then
//   analyze:  35 signed 16-bit analysis values (71 bytes);
//   fp:       the fingerprint record, 7 x 40 signed 16-bit values, 4 pitch bytes (565 bytes);
//   validate: two signed 64-bit validation values (17 bytes).
// The program succeeds by exiting with status 0.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>

#include "services/Jobs.h"

namespace Quillwater {
class Engine;
class Fingerprint;
class Song;
}  // namespace Quillwater

inline constexpr const char* analyzeMode = "analyze";
inline constexpr const char* fingerprintMode = "fp";
inline constexpr const char* validateMode = "validate";

// Fills 35 analysis values; true when they were read.
using AnalysisHook = bool (*)(Job* job, WorkerThread* worker, int16_t* values);
// True when the program ran; fingerprint receives a new record or null.
using FingerprintHook = bool (*)(Job* job, WorkerThread* worker, Quillwater::Fingerprint*& fingerprint);

// Empty at load; connectTVLCore fills them.
extern AnalysisHook analysis_func;
extern FingerprintHook fp_func;
// Adds "-qtmp3" to every command line; false, and nothing sets it.
extern QW_EXPORT bool passQTMP3;

void connectTVLCore();

void setInstallRoot(const wchar_t* path);
// Null until set.
const wchar_t* getInstallRoot();
// The folder of an executable's path (made absolute), when it has one.
void setInstallRootFromExe(const char* path);
void checkInstall();

// Runs the program for a job on its worker, within the job's time-out.
// resultPath receives the result file's path. True when the program exited
// with status 0; worker->lastEnd tells how the run ended otherwise.
bool doJobExternalAnalysis(Job* job, WorkerThread* worker, const wchar_t* audioPath, std::wstring& resultPath,
                           const char* mode);
bool doExternalAnalysis(Job* job, WorkerThread* worker, int16_t* values);
bool doExternalFingerprint(Job* job, WorkerThread* worker, Quillwater::Fingerprint*& fingerprint);
// The same run without a job (result file number 0); limit is the audio's
// length in seconds, which sets the time-out as a job's length does.
bool doExternalAnalysis(const wchar_t* audioPath, std::wstring& resultPath, const char* mode, int limit);

// True when the program validated the file: its first value is above 9.
bool validateAudio(const wchar_t* path);
// Runs a validation job for the song on this thread; the job's ran flag,
// with its two values (0 when absent).
bool validateAudio(Quillwater::Engine* engine, Quillwater::Song* song, int64_t& first, int64_t& second);

class AnalysisJob : public Job {
public:
    using Job::Job;
    void execute(WorkerThread& worker) override;
};

class FingerprintJob : public Job {
public:
    // Notes whether the song has a file digest (custom field 201).
    explicit FingerprintJob(Quillwater::Song* song);
    void execute(WorkerThread& worker) override;

    bool hadDigest;

private:
    // The digest step; true when it finished the job.
    bool lookUpDigests(WorkerThread& worker);
};

class ValidateJob : public Job {
public:
    using Job::Job;
    void execute(WorkerThread& worker) override;

    bool ran = false;
    int64_t first = 0;   // low 32 bits of the program's first value, signed
    int64_t second = 0;
};

// The analysis log line, appended to logFile while logging is on: the time's
// ctime text, " [m:ss] ", the text and the song's file name. time < 0: now.
void log(long time, int elapsedSeconds, const char* text, const Quillwater::Song* song);
