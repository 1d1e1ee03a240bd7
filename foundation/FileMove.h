// Moving a file to a new name without ever replacing what is there.
#pragma once

#include <string>

enum class MoveResult {
    moved,
    sameFile,      // the source already has that name: nothing was done
    targetExists,  // another file has the name: nothing was done
    tooLong,       // the name is too long for the system: nothing was done
    failed,
};

// Renames when the target is on the same file system, else copies beside the
// target, links the copy into place and removes the source. An existing
// target is never replaced.
MoveResult moveFileNoReplace(const std::wstring& from, const std::wstring& to);
// True when the path or one of its components is longer than the system takes.
bool isPathTooLong(const std::wstring& path);
