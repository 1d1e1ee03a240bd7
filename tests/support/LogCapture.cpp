/*
 * Swaps the globals logFile and logging for the life of an object and puts the saved pair back, so
 * nested captures must end in reverse order.
 */
#include "support/LogCapture.h"

#include <unistd.h>

#include "foundation/Log.h"
#include "foundation/WideText.h"

namespace qwtest {

LogCapture::LogCapture() : dir_(std::make_unique<TempDir>()), path_(dir_->file("log.txt")), savedFile_(logFile),
                           savedLogging_(logging) {
    logging = true;
    logFile = copyString(widen(path_).c_str());
}

LogCapture::LogCapture(std::string path) : path_(std::move(path)), savedFile_(logFile), savedLogging_(logging) {
    logging = true;
    logFile = copyString(widen(path_).c_str());
}

LogCapture::~LogCapture() {
    // Frees the path copied by the constructor; the saved pointer is restored untouched.
    delete[] logFile;
    logFile = savedFile_;
    logging = savedLogging_;
}

std::string LogCapture::text() const {
    if (access(path_.c_str(), F_OK) != 0) return "";
    Bytes bytes = readFile(path_);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace qwtest
