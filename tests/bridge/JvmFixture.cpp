/*
 * Starts one Java virtual machine on the first call and attaches the calling thread on every call.
 */
#include "JvmFixture.h"

#include <stdexcept>

namespace qwtest {

JNIEnv* jvmEnv() {
    // Concurrent first calls wait for one initialization; if it throws, the next call tries again.
    static JavaVM* vm = [] {
        JavaVMOption options[1];
        options[0].optionString = const_cast<char*>("-Xrs");  // leave signals to the host process
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_8;
        args.nOptions = 1;
        args.options = options;
        JavaVM* created = nullptr;
        JNIEnv* env = nullptr;
        if (JNI_CreateJavaVM(&created, reinterpret_cast<void**>(&env), &args) != JNI_OK)
            throw std::runtime_error("cannot start a Java virtual machine");
        return created;
    }();
    JNIEnv* env = nullptr;
    // An environment belongs to one thread; attaching again just returns it.
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK)
        throw std::runtime_error("cannot attach to the Java virtual machine");
    return env;
}

}  // namespace qwtest
