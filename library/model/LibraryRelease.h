// The one owner of the libraries that leave service. A library shared by
// the server's requests, tasks and workers is let go by whichever of them
// lets go last, on its thread; handed over here, it is freed by a thread of
// this owner's instead, a piece of objects per hold of the engine lock held
// alone (a RemovalBatch), so the lists that hold its objects (menus, held
// numbers) retire their entries once per piece rather than once per object,
// and no hold lasts as long as the library is large.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace Quillwater {

class Engine;

// A share of the library whose last holder hands it over to be freed here.
std::shared_ptr<Engine> shareLibrary(Engine* library);
// Waits up to `patience` for every library handed over to be freed and the
// thread freeing them to end; true when none is left.
bool joinLibraryRelease(std::chrono::milliseconds patience);
// Libraries handed over and not freed yet.
size_t librariesBeingReleased();

// Frees the library on the calling thread, `piece` objects per hold of the
// engine lock alone; the caller holds no lock, and nothing else uses it.
void releaseInPieces(std::unique_ptr<Engine> library, size_t piece);

}  // namespace Quillwater
