/*
 * Gives the natives their common ground: the thread's row and stop mark, the sorting of trapped
 * exceptions, and the reading of Java strings, peers and vectors into native values. A native's
 * frame opens a RowScope, runs the body and hands whatever it throws to trapped, which must run
 * inside the catch because it reads the exception in flight. Row and stop mark are thread local,
 * so one thread's call never sees another's. The helpers that read peers and vectors clear a
 * failed call's Java exception and carry on with zero, null or a shorter list.
 */
#include "bridge/NativeFrame.h"

#include <cwchar>
#include <string>
#include <utility>

#include "bridge/JniText.h"
#include "foundation/Log.h"

void logcrash(const char* file, int line) {
    static constexpr size_t bufferSize = 16384;
    std::vector<wchar_t> where(bufferSize);
    swprintf(where.data(), bufferSize, L"%s:%d", file, line);
    // The single wide argument picks another overload, so this is no recursion.
    logcrash(where.data());
}

namespace bridge {

namespace {

// Throws a new exception of the Java class into the calling Java code.
void throwJava(JNIEnv* env, const char* className, const char* message) {
    jclass kind = env->FindClass(className);
    if (kind == nullptr) return;  // FindClass left its own error pending
    env->ThrowNew(kind, message);
    env->DeleteLocalRef(kind);
}

// A refused call: said in the log, and thrown as the Java class where the
// native answers nothing.
void refusedCall(int line, bool answersNothing, JNIEnv* env, const char* why, const char* className) {
    log(-1, ("NativeEngine:" + std::to_string(line) + ": refused, " + why).c_str());
    // An exception already pending is kept: FindClass and ThrowNew may not be called over it.
    if (answersNothing && env != nullptr && !env->ExceptionCheck()) throwJava(env, className, why);
}

}  // namespace

void trapped(int line, bool answersNothing) {
    std::exception_ptr current = std::current_exception();
    // TRAPPED() is also used in plain checks, such as a null context, where no exception is in
    // flight.
    if (current == nullptr) {
        logcrash("NativeEngine", line);
        return;
    }
    try {
        // Rethrowing lets the catch clauses sort the exception by its type; current keeps it alive
        // while they read its env and message.
        std::rethrow_exception(current);
    } catch (const RefusedHandle& refused) {
        refusedCall(line, answersNothing, refused.env, refused.what(), "java/lang/IllegalArgumentException");
    } catch (const NotStarted& early) {
        refusedCall(line, answersNothing, early.env, early.what(), "java/lang/IllegalStateException");
    } catch (const RefusedCall& refused) {
        refusedCall(line, answersNothing, refused.env, refused.what(), "java/lang/IllegalStateException");
    } catch (...) {
        logcrash("NativeEngine", line);
    }
}

namespace {

thread_local Row nativeRow = Row::none;
// The client asked, through scanFile, for the work of this call to stop.
thread_local bool stopAsked = false;

}  // namespace

Row currentRow() { return nativeRow; }

const char* nameOf(Row row) {
    switch (row) {
    case Row::none: return "none";
    case Row::reads: return "reads";
    case Row::changes: return "changes";
    case Row::inPieces: return "inPieces";
    }
    return "?";
}

// The row replaced is kept for the destructor. When a native that reads calls the client and the
// client calls one that changes, previous is reads here, so the stop mark stays as it was and
// reads comes back at the end.
RowScope::RowScope(Row row) : previous(std::exchange(nativeRow, row)) {
    // A new call of the client's: an earlier call's stop is not this one's.
    if (previous == Row::none) stopAsked = false;
}

bool scanStopped() { return stopAsked; }

void stopScanning() { stopAsked = true; }

RowScope::~RowScope() { nativeRow = previous; }

void requireRow(std::initializer_list<Row> allowed, const char* what) {
    // An empty list allows no row and so throws.
    for (Row row : allowed)
        if (row == nativeRow) return;
    throw RowBroken(std::string(what) + " in a native whose row is " + nameOf(nativeRow));
}

bool clearException(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

JavaText::JavaText(JNIEnv* env, jstring text, TextUse use) : env(env), text(text), use(use) {
    if (text != nullptr) chars = javaToWide(env, text, &nul, &lone);
}

const char* JavaText::refusal(bool nullAllowed) const {
    // Null is tested first, since the flags say something only of a converted text. A file name
    // with both a NUL and a lone surrogate is refused for the NUL.
    if (chars == nullptr) return nullAllowed ? nullptr : "is null";
    if (nul) return "holds a NUL character";
    if (lone && use == TextUse::fileName) return "holds a lone surrogate";
    return nullptr;
}

void throwIllegalArgument(JNIEnv* env, const char* message) {
    throwJava(env, "java/lang/IllegalArgumentException", message);
}

bool refuse(JNIEnv* env, const JavaText& text, const char* argument, bool nullAllowed) {
    const char* cause = text.refusal(nullAllowed);
    if (cause == nullptr) return false;
    const std::string message = std::string(argument) + " " + cause;
    if (text.isNull()) {
        throwJava(env, "java/lang/NullPointerException", message.c_str());
    } else {
        throwIllegalArgument(env, message.c_str());
    }
    return true;
}

bool refuse(JNIEnv* env, const JavaText& first, const char* firstArgument, const JavaText& second,
            const char* secondArgument) {
    // The second text is looked at only when the first passed, so at most one exception is thrown.
    return refuse(env, first, firstArgument) || refuse(env, second, secondArgument);
}

JavaText::~JavaText() {
    if (chars != nullptr) freeWideCopy(env, text, chars);
}

jlong idOf(JNIEnv* env, jobject peer, jclass kind) {
    if (peer == nullptr || kind == nullptr) return 0;
    // A method of one class called on an object of another stops the JVM.
    if (!env->IsInstanceOf(peer, kind)) {
        log(-1, "NativeEngine: refused, a peer of another class");
        return 0;
    }
    jmethodID getID = env->GetMethodID(kind, "getID", "()J");
    if (getID == nullptr) {
        clearException(env);
        return 0;
    }
    jlong handle = env->CallLongMethod(peer, getID);
    // What a call returned after throwing means nothing, so it is dropped for 0.
    return clearException(env) ? 0 : handle;
}

std::vector<jlong> idsOf(JNIEnv* env, jobjectArray peers, jclass kind) {
    std::vector<jlong> ids;
    if (peers == nullptr) return ids;
    const jsize length = env->GetArrayLength(peers);
    for (jsize i = 0; i < length; ++i) {
        jobject peer = env->GetObjectArrayElement(peers, i);
        if (clearException(env)) break;
        if (const jlong id = idOf(env, peer, kind); id != 0) ids.push_back(id);
        // Let go in each round, or a long array would pile up local references until the native
        // returns. Peers with the ids 7, none and 9 give {7, 9}, so places in the result need not
        // match places in the array.
        env->DeleteLocalRef(peer);
    }
    return ids;
}

std::vector<jlong> handlesOf(JNIEnv* env, jobject vector, const VectorMethods& methods, jclass kind) {
    std::vector<jlong> handles;
    if (vector == nullptr || methods.size == nullptr || methods.elementAt == nullptr) return handles;
    // The size is read once. If the client shortens the vector meanwhile, elementAt throws and the
    // handles read so far are the answer.
    jint size = env->CallIntMethod(vector, methods.size);
    if (clearException(env)) return handles;
    for (jint i = 0; i < size; ++i) {
        jobject peer = env->CallObjectMethod(vector, methods.elementAt, i);
        if (clearException(env)) break;
        if (const jlong handle = idOf(env, peer, kind); handle != 0) handles.push_back(handle);
        if (peer != nullptr) env->DeleteLocalRef(peer);
    }
    return handles;
}

JavaVector::JavaVector(JNIEnv* env) : env(env) {
    jclass vectorClass = env->FindClass("java/util/Vector");
    if (vectorClass == nullptr) {
        clearException(env);
        return;
    }
    jmethodID construct = env->GetMethodID(vectorClass, "<init>", "()V");
    if (construct != nullptr) vector = env->NewObject(vectorClass, construct);
    // Looked up only once the instance exists, so a set addMethod also means a vector to call it
    // on; get and add rely on that. Each step is skipped after a failed one, and the one clear
    // below covers them all.
    if (vector != nullptr) addMethod = env->GetMethodID(vectorClass, "add", "(Ljava/lang/Object;)Z");
    clearException(env);
    env->DeleteLocalRef(vectorClass);
}

void JavaVector::add(jobject element) {
    if (element == nullptr || addMethod == nullptr) return;
    env->CallBooleanMethod(vector, addMethod, element);
    clearException(env);
}

VectorMethods::VectorMethods(JNIEnv* env, jobject vector) {
    if (vector == nullptr) return;
    vectorClass = env->GetObjectClass(vector);
    // Each miss is cleared at once so that the next lookup is legal. The method stays null, and
    // whoever calls through it has to test it first.
    auto find = [&](const char* name, const char* signature) {
        jmethodID method = env->GetMethodID(vectorClass, name, signature);
        clearException(env);
        return method;
    };
    size = find("size", "()I");
    elementAt = find("elementAt", "(I)Ljava/lang/Object;");
    add = find("add", "(Ljava/lang/Object;)Z");
    clear = find("clear", "()V");
    construct = find("<init>", "()V");
}

}  // namespace bridge
