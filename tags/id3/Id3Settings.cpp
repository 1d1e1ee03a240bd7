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
std::vector<std::pair<int, int>> toRemove;
