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

// Renames when the target is on the same file system. Otherwise the file is
// copied beside the target (".qwmove-<pid>-<n>.part"), the move is noted
// there (".qwmove-<pid>-<n>.note": source, target and the source's identity),
// the copy is linked into place and the source removed. A kill at any
// instant leaves the file whole at one of its paths once the target's
// folder is swept (removeLeftoverTemporaryFiles, which every organise and
// library walk there does, and the first save, move or publish there of a
// run) or the next start settles the home folder's list of moves
// (settleListedMoves): the sweep settles the note. An existing target is
// never replaced.
MoveResult moveFileNoReplace(const std::wstring& from, const std::wstring& to);
// True when the path or one of its components is longer than the system takes.
bool isPathTooLong(const std::wstring& path);

// Settles the move a process that is gone noted in a folder (open as
// folderFd; the note's name has no folder): when the whole copy stands at
// the target, the source goes (if it is still the file that was noted; when
// the target's folder cannot be synced, the copy goes instead); otherwise
// the copy goes and the source stays. Nothing takes the target's name again. Then the note and the copy
// go. A note that is not this user's, or names a target in another folder,
// is left alone. The number of files removed; false in `settled` when the
// note stays.
int settleInterruptedMove(int folderFd, const std::string& noteName, bool& settled);

// For a start: settles the moves across file systems listed in the home
// folder whose process is gone, by sweeping their notes' folders, and drops
// them from the list.
void settleListedMoves();
