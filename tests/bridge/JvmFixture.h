// One Java virtual machine per test process, for the natives' text and object
// conversions.
#pragma once

#include <jni.h>

namespace qwtest {

// The process's JVM environment for the calling thread; created on first use.
JNIEnv* jvmEnv();

}  // namespace qwtest
