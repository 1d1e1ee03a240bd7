/*
 * Cuts a file or a text into lines through one buffer. next collects the stretch up to a line end
 * and calls fill whenever the buffer is used up, so a line or a two-character end may span several
 * reads. A text in memory is in the buffer from the start and needs no read.
 */
#include "foundation/LineReader.h"

#include <cstring>

namespace {

constexpr size_t lineReadPiece = 64 * 1024;

}  // namespace

LineReader::LineReader(FILE* file, Ends ends, size_t longest)
    : file_(file), ends_(ends), longest_(longest), buffer_(lineReadPiece) {}

LineReader::LineReader(std::string_view text, Ends ends)
    : file_(nullptr), ends_(ends), longest_(SIZE_MAX), buffer_(text.begin(), text.end()), end_(text.size()),
      atEnd_(true) {}

// Replaces the whole buffer, so it may be called only once at_ has reached end_.
bool LineReader::fill() {
    if (atEnd_ || file_ == nullptr) return false;
    at_ = 0;
    end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    if (end_ == 0) {
        atEnd_ = true;
        failed_ = std::ferror(file_) != 0;
    }
    return end_ > 0;
}

bool LineReader::next(std::string& line) {
    line.clear();
    ended_ = false;
    tooLong_ = false;
    lineEnd_ = {};
    bool any = false;
    for (;;) {
        if (at_ == end_ && !fill()) break;
        const char* from = buffer_.data() + at_;
        const size_t left = end_ - at_;
        const char* stop = static_cast<const char*>(std::memchr(from, '\n', left));
        if (ends_ != Ends::feed) {
            const char* ret = static_cast<const char*>(std::memchr(from, '\r', stop != nullptr ? stop - from : left));
            if (ret != nullptr) stop = ret;
        }
        const size_t length = stop != nullptr ? static_cast<size_t>(stop - from) : left;
        any = true;
        // line never grows past longest_, so the subtraction cannot wrap. With longest_ 10 and 8
        // characters held, a piece of 3 makes the line too long, and its remaining pieces are only
        // skipped.
        if (!tooLong_ && length <= longest_ - line.size())
            line.append(from, length);
        else
            tooLong_ = true;
        at_ += length;
        if (stop == nullptr) continue;
        // Kept before the fill below, which overwrites the bytes that stop points into.
        const char first = *stop;
        ++at_;
        ended_ = true;
        lineEnd_ = first == '\n' ? "\n" : "\r";
        // The second half of a pair belongs to this end, even when it comes
        // in the next read of the file.
        const bool pairs = ends_ == Ends::any || (ends_ == Ends::each && first == '\r');
        if (pairs && (at_ < end_ || fill())) {
            const char second = first == '\r' ? '\n' : '\r';
            if (buffer_[at_] == second) {
                ++at_;
                lineEnd_ = first == '\r' ? "\r\n" : "\n\r";
            }
        }
        break;
    }
    if (tooLong_) line.clear();
    if (!any) return false;
    ++number_;
    return true;
}
