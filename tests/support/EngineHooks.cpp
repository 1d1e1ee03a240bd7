// Registers the higher subsystems with the layers below before any test
// runs, as both programs do at start-up.
#include "devices/DeviceHooks.h"
#include "expression/LanguageHooks.h"
#include "mix/MixHooks.h"
#include "services/ServiceHooks.h"

namespace {

const bool registered = [] {
    Quillwater::registerExpressionHooks();
    Quillwater::registerMixHooks();
    registerServiceHooks();
    Quillwater::registerDeviceHooks();
    return true;
}();

}  // namespace
