// The process-wide home folder, where settings, caches and temporary files live.
#pragma once

// Keeps a copy of the path and creates the folder (owner only); an existing
// folder is fine and a failure to create it is ignored. The folder's leftover
// temporary files (TemporaryFiles.h) are removed. Earlier copies stay
// alive, since other threads may still hold them.
void setHomeDir(const wchar_t* path);

// The path last set by setHomeDir, or null before the first call; the caller
// must not free it.
const wchar_t* getHomeDir();
