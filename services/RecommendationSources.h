// The recommendation sources (stores) of the online lookup service and the
// reference statistics that come with them, fetched once per process.
#pragma once

#include "foundation/Export.h"

#include <memory>
#include <vector>

#include "library/model/MusicSource.h"
#include "library/distance/Profile.h"

extern QW_EXPORT std::vector<std::unique_ptr<Quillwater::MusicSource>>& cdidea_sources;
extern QW_EXPORT double cdidea_average[Quillwater::analysisValueCount];
extern QW_EXPORT double cdidea_variance[Quillwater::analysisValueCount];
extern QW_EXPORT bool cdidea_ok;

// Fetches the sources unless they are present already; whether they are.
// A failed fetch is tried again by the next call.
QW_EXPORT bool getCDIdeaSources();
// The fetched source with this key, or null. Valid until the next fetch.
QW_EXPORT Quillwater::MusicSource* lookupSource(int key);
// Forgets the fetched sources (tests; a later call fetches again).
void clearCDIdeaSources();
