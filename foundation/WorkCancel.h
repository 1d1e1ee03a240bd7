// The cancel a piece of work owns: a task's, cancelled by its Cancel; a
// mix's, cancelled when its client hangs up; and the stop of the program,
// which cancels every one of them. Nothing else in the process means
// "cancelled": one work's cancel never reaches another.
//
// The thread running a work names it (WorkScope), so that the steps deep
// below, which ask their listener, learn of that work's cancel alone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "foundation/CancelCheck.h"

namespace Quillwater {

class WorkCancel : public CancelCheck {
public:
    // Whether the stop of the program cancels the work too. The end's own
    // work (its save) is what the stop runs: only its owner cancels it.
    enum class Reach { stopToo, ownerOnly };

    explicit WorkCancel(Reach reach = Reach::stopToo);
    // A work that also ends once `gone` answers true (its client hung up),
    // asked at most once every askGoneEvery, as it costs a system call.
    explicit WorkCancel(std::function<bool()> gone, Reach reach = Reach::stopToo);
    WorkCancel(const WorkCancel&) = delete;
    WorkCancel& operator=(const WorkCancel&) = delete;

    // The owner's cancel; it stays.
    void cancel() noexcept;
    // Cancelled by its owner, by what it also asks, or by the stop.
    bool cancelled() const;
    // Cancelled by its owner or by what it also asks, the stop aside.
    bool cancelledByOwner() const;
    bool isCanceled(void*) override { return cancelled(); }

    static constexpr std::chrono::milliseconds askGoneEvery{20};

private:
    // Set by the owner, or once what the work also asks said so.
    mutable std::atomic<bool> own{false};
    const Reach reach;
    std::function<bool()> gone;
    mutable std::atomic<int64_t> goneAskedAt{INT64_MIN};
};

// The program stops: every work the stop reaches is cancelled from now on.
// Cleared again only for tests.
void stopEveryWork(bool stop);
bool everyWorkStopped();

// The work this thread runs within the scope; scopes nest, the innermost
// counts.
class WorkScope {
public:
    explicit WorkScope(WorkCancel& work);
    ~WorkScope();
    WorkScope(const WorkScope&) = delete;
    WorkScope& operator=(const WorkScope&) = delete;

private:
    WorkCancel* previous;
};

// Whether the work this thread runs was cancelled. A thread running no work
// of its own runs the program's, which only the stop cancels.
bool workCancelled();
// The work this thread runs, or null for the program's.
WorkCancel* currentWork();

}  // namespace Quillwater
