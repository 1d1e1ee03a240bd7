// An agent of the Java virtual machine for the bridge's harnesses
// (-agentpath): every call the native code makes into Java code (a method,
// a constructor, a monitor, a class looked up through its loader, a thrown
// exception made) is counted, and one made while the calling thread holds
// the engine lock is named on standard error with the native it came from.
// At the end it prints "java calls: N, under the engine lock: M".
//
// Its calls are put in the JNI function table, so it needs a run without
// -Xcheck:jni (whose checked functions call through that same table).
#include <jni.h>
#include <jvmti.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "library/model/Engine.h"

namespace {

// Counts the calls native code makes into Java by putting its own functions in the virtual
// machine's JNI table. Agent_OnLoad obtains the tool interface and asks for two events; at the
// first, started saves the table and installs the replacements, and at the second, ending prints
// the totals. Each replacement reports to entering and then makes the real call through the saved
// table, so the program's behaviour stays the same. The saved table must be filled before any
// replacement can run, because all of them depend on it.
jvmtiEnv* tools = nullptr;
// The functions the virtual machine had before these.
JNINativeInterface_ original;
// Threads may make calls at the same time, so both counters are atomic. Relaxed order is enough
// because no other data is published through them.
std::atomic<long> javaCalls{0};
std::atomic<long> underLock{0};

// Gives the class signature, a dot and the method name, for example "Ljava/lang/Thread;.run", or
// "?" if any lookup fails. It asks the tool interface and not JNI, so naming a method does not
// itself pass through the replaced table.
std::string nameOf(jmethodID method) {
    char* name = nullptr;
    char* owner = nullptr;
    jclass declaring = nullptr;
    std::string named = "?";
    // The order matters: the class signature can be asked for only once the declaring class is
    // known, and the short circuit stops at the first failure.
    if (tools->GetMethodName(method, &name, nullptr, nullptr) == JVMTI_ERROR_NONE &&
        tools->GetMethodDeclaringClass(method, &declaring) == JVMTI_ERROR_NONE &&
        tools->GetClassSignature(declaring, &owner, nullptr) == JVMTI_ERROR_NONE)
        named = std::string(owner) + "." + name;
    // The tool interface allocates these strings and the caller must give them back. Each is
    // tested on its own, since a later lookup may fail after the name was already obtained.
    if (name != nullptr) tools->Deallocate(reinterpret_cast<unsigned char*>(name));
    if (owner != nullptr) tools->Deallocate(reinterpret_cast<unsigned char*>(owner));
    return named;
}

// The Java method the native code runs under: the native itself, or the
// callback it was called from.
std::string callerOf() {
    // One frame is enough, because depth 0 is the top of the stack, and a null thread means the
    // current one. The count is zero on an attached native thread that has no Java method below
    // it.
    jvmtiFrameInfo frames[1];
    jint count = 0;
    if (tools->GetStackTrace(nullptr, 0, 1, frames, &count) != JVMTI_ERROR_NONE || count == 0) return "no Java frame";
    return nameOf(frames[0].method);
}

// Runs at the start of every replacement, on the calling thread and before the real call, so a
// call that blocks or throws is still counted. The method stays null for functions that take no
// method ID, and then only the function's name is printed.
void entering(const char* function, jmethodID method = nullptr) {
    javaCalls.fetch_add(1, std::memory_order_relaxed);
    // This must be the same lock object the native code under test takes; with a separate copy in
    // the agent no call would ever appear to be under it.
    Lock& lock = Quillwater::innerLock;
    // Holding the lock either exclusively or shared counts. The question is about this thread
    // only: a call made while some other thread holds the lock is counted in the total but not
    // reported.
    if (!lock.ownedByThisThread() && !lock.sharedByThisThread()) return;
    underLock.fetch_add(1, std::memory_order_relaxed);
    // Names are looked up only past the early return, so ordinary calls pay for little more than a
    // counter and the lock test.
    const std::string called = method != nullptr ? " " + nameOf(method) : std::string();
    std::fprintf(stderr, "java call under the engine lock: %s%s in %s\n", function, called.c_str(), callerOf().c_str());
    std::fflush(stderr);
}

// Each kind of call, in its three forms, checked and then made as before.
#define QW_CALLS(Type, Kind)                                                                                      \
    Type JNICALL call##Kind(JNIEnv* env, jobject object, jmethodID method, ...) {                                 \
        entering("Call" #Kind "Method", method);                                                                  \
        va_list arguments;                                                                                        \
        va_start(arguments, method);                                                                              \
        Type result = original.Call##Kind##MethodV(env, object, method, arguments);                               \
        va_end(arguments);                                                                                        \
        return result;                                                                                            \
    }                                                                                                             \
    Type JNICALL call##Kind##V(JNIEnv* env, jobject object, jmethodID method, va_list arguments) {                \
        entering("Call" #Kind "MethodV", method);                                                                 \
        return original.Call##Kind##MethodV(env, object, method, arguments);                                      \
    }                                                                                                             \
    Type JNICALL call##Kind##A(JNIEnv* env, jobject object, jmethodID method, const jvalue* arguments) {          \
        entering("Call" #Kind "MethodA", method);                                                                 \
        return original.Call##Kind##MethodA(env, object, method, arguments);                                      \
    }                                                                                                             \
    Type JNICALL callNonvirtual##Kind(JNIEnv* env, jobject object, jclass kind, jmethodID method, ...) {          \
        entering("CallNonvirtual" #Kind "Method", method);                                                        \
        va_list arguments;                                                                                        \
        va_start(arguments, method);                                                                              \
        Type result = original.CallNonvirtual##Kind##MethodV(env, object, kind, method, arguments);               \
        va_end(arguments);                                                                                        \
        return result;                                                                                            \
    }                                                                                                             \
    Type JNICALL callNonvirtual##Kind##V(JNIEnv* env, jobject object, jclass kind, jmethodID method,              \
                                         va_list arguments) {                                                     \
        entering("CallNonvirtual" #Kind "MethodV", method);                                                       \
        return original.CallNonvirtual##Kind##MethodV(env, object, kind, method, arguments);                      \
    }                                                                                                             \
    Type JNICALL callNonvirtual##Kind##A(JNIEnv* env, jobject object, jclass kind, jmethodID method,              \
                                         const jvalue* arguments) {                                               \
        entering("CallNonvirtual" #Kind "MethodA", method);                                                       \
        return original.CallNonvirtual##Kind##MethodA(env, object, kind, method, arguments);                      \
    }                                                                                                             \
    Type JNICALL callStatic##Kind(JNIEnv* env, jclass kind, jmethodID method, ...) {                              \
        entering("CallStatic" #Kind "Method", method);                                                            \
        va_list arguments;                                                                                        \
        va_start(arguments, method);                                                                              \
        Type result = original.CallStatic##Kind##MethodV(env, kind, method, arguments);                           \
        va_end(arguments);                                                                                        \
        return result;                                                                                            \
    }                                                                                                             \
    Type JNICALL callStatic##Kind##V(JNIEnv* env, jclass kind, jmethodID method, va_list arguments) {             \
        entering("CallStatic" #Kind "MethodV", method);                                                           \
        return original.CallStatic##Kind##MethodV(env, kind, method, arguments);                                  \
    }                                                                                                             \
    Type JNICALL callStatic##Kind##A(JNIEnv* env, jclass kind, jmethodID method, const jvalue* arguments) {       \
        entering("CallStatic" #Kind "MethodA", method);                                                           \
        return original.CallStatic##Kind##MethodA(env, kind, method, arguments);                                  \
    }

// Each line makes nine functions: virtual, nonvirtual and static, each with variable arguments, a
// va_list or an array. The variadic forms pass on to the saved V functions, since C++ cannot hand
// "..." to another variadic function. The result is held in a variable so that va_end runs before
// the return.
QW_CALLS(jobject, Object)
QW_CALLS(jboolean, Boolean)
QW_CALLS(jbyte, Byte)
QW_CALLS(jchar, Char)
QW_CALLS(jshort, Short)
QW_CALLS(jint, Int)
QW_CALLS(jlong, Long)
QW_CALLS(jfloat, Float)
QW_CALLS(jdouble, Double)
#undef QW_CALLS

void JNICALL callVoid(JNIEnv* env, jobject object, jmethodID method, ...) {
    // The void kind is written out by hand because the macro declares a variable of the result
    // type, which cannot be void. The names follow the macro's pattern, so QW_HOOK can install
    // these functions as well.
    entering("CallVoidMethod", method);
    va_list arguments;
    va_start(arguments, method);
    original.CallVoidMethodV(env, object, method, arguments);
    va_end(arguments);
}
void JNICALL callVoidV(JNIEnv* env, jobject object, jmethodID method, va_list arguments) {
    entering("CallVoidMethodV", method);
    original.CallVoidMethodV(env, object, method, arguments);
}
void JNICALL callVoidA(JNIEnv* env, jobject object, jmethodID method, const jvalue* arguments) {
    entering("CallVoidMethodA", method);
    original.CallVoidMethodA(env, object, method, arguments);
}
void JNICALL callNonvirtualVoid(JNIEnv* env, jobject object, jclass kind, jmethodID method, ...) {
    entering("CallNonvirtualVoidMethod", method);
    va_list arguments;
    va_start(arguments, method);
    // The class must be passed on along with the object, as it selects whose implementation runs
    // whatever the object's own class is.
    original.CallNonvirtualVoidMethodV(env, object, kind, method, arguments);
    va_end(arguments);
}
void JNICALL callNonvirtualVoidV(JNIEnv* env, jobject object, jclass kind, jmethodID method, va_list arguments) {
    entering("CallNonvirtualVoidMethodV", method);
    original.CallNonvirtualVoidMethodV(env, object, kind, method, arguments);
}
void JNICALL callNonvirtualVoidA(JNIEnv* env, jobject object, jclass kind, jmethodID method,
                                 const jvalue* arguments) {
    entering("CallNonvirtualVoidMethodA", method);
    original.CallNonvirtualVoidMethodA(env, object, kind, method, arguments);
}
void JNICALL callStaticVoid(JNIEnv* env, jclass kind, jmethodID method, ...) {
    entering("CallStaticVoidMethod", method);
    va_list arguments;
    va_start(arguments, method);
    original.CallStaticVoidMethodV(env, kind, method, arguments);
    va_end(arguments);
}
void JNICALL callStaticVoidV(JNIEnv* env, jclass kind, jmethodID method, va_list arguments) {
    entering("CallStaticVoidMethodV", method);
    original.CallStaticVoidMethodV(env, kind, method, arguments);
}
void JNICALL callStaticVoidA(JNIEnv* env, jclass kind, jmethodID method, const jvalue* arguments) {
    entering("CallStaticVoidMethodA", method);
    original.CallStaticVoidMethodA(env, kind, method, arguments);
}

jobject JNICALL newObject(JNIEnv* env, jclass kind, jmethodID method, ...) {
    // The method here is a constructor, so a report shows its name as "<init>" after the class
    // signature.
    entering("NewObject", method);
    va_list arguments;
    va_start(arguments, method);
    jobject made = original.NewObjectV(env, kind, method, arguments);
    va_end(arguments);
    return made;
}
jobject JNICALL newObjectV(JNIEnv* env, jclass kind, jmethodID method, va_list arguments) {
    entering("NewObjectV", method);
    return original.NewObjectV(env, kind, method, arguments);
}
jobject JNICALL newObjectA(JNIEnv* env, jclass kind, jmethodID method, const jvalue* arguments) {
    entering("NewObjectA", method);
    return original.NewObjectA(env, kind, method, arguments);
}
jint JNICALL monitorEnter(JNIEnv* env, jobject object) {
    // Entering a monitor can wait for a Java thread that owns it, which is why it counts although
    // no Java method is named.
    entering("MonitorEnter");
    return original.MonitorEnter(env, object);
}
jclass JNICALL findClass(JNIEnv* env, const char* name) {
    // A lookup may run a class loader written in Java, so it is treated as a call into Java.
    entering("FindClass");
    return original.FindClass(env, name);
}
jint JNICALL throwNew(JNIEnv* env, jclass kind, const char* message) {
    // Making the exception object runs its constructor, so raising an error from native code is a
    // call into Java too.
    entering("ThrowNew");
    return original.ThrowNew(env, kind, message);
}

// Runs once the virtual machine is initialised, so calls made before this point are not in the
// totals. The event's own arguments are not needed, because the tool interface is already in the
// global.
void JNICALL started(jvmtiEnv*, JNIEnv*, jthread) {
    jniNativeInterface* table = nullptr;
    // The interface hands out a copy of the table, so the edits below take effect only when the
    // copy is set. If this fails nothing is replaced and both totals stay at zero.
    if (tools->GetJNIFunctionTable(&table) != JVMTI_ERROR_NONE) {
        std::fprintf(stderr, "JavaCallCheck: no JNI function table\n");
        return;
    }
    // Copies the whole struct by value before the first entry changes. Taken after the edits,
    // original.CallObjectMethodV would be callObjectV itself, and the first call would recurse
    // without end.
    original = *table;
// Installs the nine functions of one kind. For Int, the entry CallIntMethod becomes callInt,
// CallIntMethodV becomes callIntV, and so on. A kind added to QW_CALLS must be added to the list
// below as well, or its calls go uncounted.
#define QW_HOOK(Kind)                                          \
    table->Call##Kind##Method = call##Kind;                    \
    table->Call##Kind##MethodV = call##Kind##V;                \
    table->Call##Kind##MethodA = call##Kind##A;                \
    table->CallNonvirtual##Kind##Method = callNonvirtual##Kind; \
    table->CallNonvirtual##Kind##MethodV = callNonvirtual##Kind##V; \
    table->CallNonvirtual##Kind##MethodA = callNonvirtual##Kind##A; \
    table->CallStatic##Kind##Method = callStatic##Kind;        \
    table->CallStatic##Kind##MethodV = callStatic##Kind##V;    \
    table->CallStatic##Kind##MethodA = callStatic##Kind##A;
    QW_HOOK(Object)
    QW_HOOK(Boolean)
    QW_HOOK(Byte)
    QW_HOOK(Char)
    QW_HOOK(Short)
    QW_HOOK(Int)
    QW_HOOK(Long)
    QW_HOOK(Float)
    QW_HOOK(Double)
    QW_HOOK(Void)
#undef QW_HOOK
    table->NewObject = newObject;
    table->NewObjectV = newObjectV;
    table->NewObjectA = newObjectA;
    table->MonitorEnter = monitorEnter;
    table->FindClass = findClass;
    table->ThrowNew = throwNew;
    // From here on JNI calls go through the replacements, on other threads too. On failure the
    // program runs on with its original functions and the message explains the zero totals.
    if (tools->SetJNIFunctionTable(table) != JVMTI_ERROR_NONE)
        std::fprintf(stderr, "JavaCallCheck: the JNI function table was not replaced\n");
    // Setting the table copies it, so this allocation can be released whether or not the step
    // above succeeded.
    tools->Deallocate(reinterpret_cast<unsigned char*>(table));
}

// Runs at the virtual machine's death event, so later calls are missing from the line. The summary
// goes to standard output, apart from the named calls on standard error.
void JNICALL ending(jvmtiEnv*, JNIEnv*) {
    std::printf("java calls: %ld, under the engine lock: %ld\n", javaCalls.load(), underLock.load());
    std::fflush(stdout);
}

}  // namespace

// Runs while the virtual machine is still loading, when the JNI table cannot be fetched yet, so
// this only arranges for started to do it later. Returning JNI_ERR makes the virtual machine give
// up its start.
extern "C" JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* vm, char*, void*) {
    if (vm->GetEnv(reinterpret_cast<void**>(&tools), JVMTI_VERSION_1_2) != JNI_OK) return JNI_ERR;
    jvmtiEventCallbacks callbacks;
    // Clearing the struct leaves every callback not set below null, which means no handler.
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.VMInit = started;
    callbacks.VMDeath = ending;
    // Callbacks alone do nothing: each event must also be enabled. The null thread enables it for
    // the whole virtual machine, the only form these two events accept.
    if (tools->SetEventCallbacks(&callbacks, sizeof callbacks) != JVMTI_ERROR_NONE ||
        tools->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_INIT, nullptr) != JVMTI_ERROR_NONE ||
        tools->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_DEATH, nullptr) != JVMTI_ERROR_NONE)
        return JNI_ERR;
    return JNI_OK;
}
