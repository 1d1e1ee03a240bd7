// Entry of the desktop bridge: the Java client loads this library and calls
// its natives.
#include <jni.h>

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) { return JNI_VERSION_1_6; }
