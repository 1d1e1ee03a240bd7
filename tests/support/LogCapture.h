// The engine's log sent to a file for a test, and read back.
#pragma once

#include <memory>
#include <string>

#include "support/TestSupport.h"

namespace qwtest {

// Points the log at a file, with logging on, for the life of the object;
// the previous log file and setting come back afterwards.
class LogCapture {
public:
    // A file in a scratch folder of its own.
    LogCapture();
    explicit LogCapture(std::string path);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // What was logged; empty when nothing was.
    std::string text() const;
    const std::string& path() const { return path_; }

private:
    std::unique_ptr<TempDir> dir_;
    std::string path_;
    wchar_t* savedFile_;
    bool savedLogging_;
};

}  // namespace qwtest
