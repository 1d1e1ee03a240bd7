// Start-up registration of the services with the layers below: the URL
// reader of foundation's file readers, the feed and download records and
// song lookups of the library cache, and the analysis queues' removals.
// Call after registerMixHooks, so the API playlist hears removals first.
#pragma once

#include "foundation/Export.h"

QW_EXPORT void registerServiceHooks();
