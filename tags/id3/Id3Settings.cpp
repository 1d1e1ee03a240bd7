#include "tags/id3/Id3Settings.h"

bool readTags = true;
bool use23Tags = true;
bool createNewV2Header = true;
bool printInfo = false;
int maxUnicodeId = 10;
bool id3cleanup = false;
bool id3cleanup_removeqw = false;

bool needsCleanup = false;
int id3cleanupCt = 0;
// Never freed, as every static the engine's threads read: a thread still
// at work while the process ends reads it after the exit handlers ran.
std::vector<std::pair<int, int>>& toRemove = *new std::vector<std::pair<int, int>>;
