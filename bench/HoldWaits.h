// How long readers of the library wait while other work runs.
#pragma once

#include <functional>

namespace bench {

// The slowest wait for a shared hold of the engine lock while `work` runs,
// asked every millisecond, in ms; `took` gets how long the work ran. With
// `writer`, another thread takes the lock alone every few milliseconds, so
// that a change is nearly always waiting, as behind a user's edits.
double slowestReadBeside(const std::function<void()>& work, bool writer, double& took);

}  // namespace bench
