// Lock sites of innerLock in the TiVo service, as the lock log shows them.
#pragma once

inline constexpr int tivoDocumentLockSite = 94;
inline constexpr int tivoStatsLockSite = 95;
// A container's mix, made with the lock shared.
inline constexpr int tivoMixLockSite = 97;
// The lists of a container, gathered a piece per shared hold.
inline constexpr int tivoListLockSite = 100;
