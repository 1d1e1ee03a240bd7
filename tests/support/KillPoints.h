// Killing a process of the tests at a chosen step of its file-system work.
// The step calls (link, unlink, unlinkat, rename, fsync) of the whole test
// program go through counting stand-ins; each is one system call, so
// killing before the n-th is killing at the n-th instant between them.
#pragma once

#include <functional>
#include <string>

namespace qwtest {

// From now on the n-th step call of this process (counting from 1) kills
// it with SIGKILL before the call is made; 0 only counts. For a child
// process made to be killed.
void killAtFileStep(long n);
// The step calls made since the last killAtFileStep.
long fileStepsTaken();

// While on, syncing a folder fails with EIO, as on a failing disk.
void failFolderSyncs(bool on);

// Does the work in a child process that is killed before its n-th step
// call (0: never). The steps the work took when it ran to its end; -1 when
// it was killed.
long stepsOf(const std::function<void()>& work, long killAtStep);

// A move of the source (alone in its folder) onto another file system
// (target alone in its folder), killed before each of its steps in turn,
// each kill followed by settle(step): the file ends whole at exactly one of
// its two paths, with nothing else in either folder. The number of kills
// that left it at both paths before settle.
int killMoveAtEachStep(const std::string& source, const std::string& target,
                       const std::function<void(long step)>& settle);

}  // namespace qwtest
