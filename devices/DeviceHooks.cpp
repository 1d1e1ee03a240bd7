/*
 * Hands the library model and the mixing code plain functions through which they reach devices, so
 * registerDeviceHooks has to run before those hooks are used.
 */
#include "devices/DeviceHooks.h"

#include "devices/DeviceRecord.h"
#include "devices/DeviceRegistry.h"
#include "devices/DeviceThunk.h"
#include "devices/FilePattern.h"
#include "devices/peers/BuddySpice.h"
#include "library/cache/DeviceRecordHooks.h"
#include "library/model/FilePatternHooks.h"
#include "mix/RecipeBook.h"

namespace Quillwater {

namespace {

// A null from loadThunk is passed on unchanged.
DeviceThunk* loadEmbedded(DataInput& in) {
    DeviceThunk* device = loadThunk(in);
    // Its record lives in the library cache, not in a device file.
    if (device != nullptr) device->embedded = true;
    return device;
}

bool changed(const DeviceThunk* device) { return device->changed; }

bool directAudio(const Engine* engine) {
    DeviceThunk* device = getDevice(engine);
    // A library without a device counts as having its audio at hand.
    if (device == nullptr) return true;
    const int type = device->audiotype();
    return type != DeviceThunk::audioThroughPeer && type != DeviceThunk::noAudio;
}

}  // namespace

void registerDeviceHooks() {
    // The hooks are given by position, so their order must match the record's fields.
    setDeviceRecordHooks({writeThunk, loadEmbedded, changed, directAudio});
    setFilePatternHooks({fillInPattern, getField});
    setBuddySpiceMaker(createBuddySpice);
}

}  // namespace Quillwater
