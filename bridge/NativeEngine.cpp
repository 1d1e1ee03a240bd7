// Entry of the desktop bridge: the Java client loads this library and calls
// its natives.
#include <jni.h>

#include "devices/DeviceHooks.h"
#include "expression/LanguageHooks.h"
#include "mix/MixHooks.h"
#include "services/ServiceHooks.h"

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) {
    // The layers below reach these subsystems only through what they register.
    Quillwater::registerExpressionHooks();
    Quillwater::registerMixHooks();
    registerServiceHooks();
    Quillwater::registerDeviceHooks();
    return JNI_VERSION_1_6;
}
