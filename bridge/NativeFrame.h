// What every native of the desktop bridge has in common: handles, Java
// texts, the crash log line, pending Java exceptions and result vectors.
#pragma once

#include <cstdint>
#include <exception>
#include <jni.h>
#include <utility>
#include <vector>

#include "bridge/ObjectHandles.h"

namespace Quillwater {
class Engine;
}

// "Trapped exception in <file>:<line>", one line per handler.
void logcrash(const char* file, int line);
// Logs a handler of the listener's calls into Java (see bridge::trapped);
// a native's is its frame (nativeFrame).
#define TRAPPED() bridge::trapped(__LINE__, false)

namespace bridge {

// What a native throws for a handle that names nothing it may use (0, never
// given, closed). Its frame (nativeFrame) turns it into the native's failure
// result, as it does any other exception.
class RefusedHandle : public std::exception {
public:
    // What the handle should have named: a library, one of its objects, or
    // an object of the library the native works in (it named another's).
    enum Named { library, object, ownObject };
    explicit RefusedHandle(JNIEnv* env, Named named = library) : env(env), named(named) {}
    const char* what() const noexcept override {
        switch (named) {
        case library: return "the handle names no open library";
        case object: return "the handle names no live object";
        case ownObject: break;
        }
        return "the handle names an object of another library";
    }
    JNIEnv* env;
    Named named;
};

// What a native throws when it is called before the first initEngine made
// what it needs (the client's listener, which makes every peer). Its frame
// turns it into the native's failure result, or
// IllegalStateException where it answers nothing.
class NotStarted : public std::exception {
public:
    explicit NotStarted(JNIEnv* env) : env(env) {}
    const char* what() const noexcept override { return "called before initEngine"; }
    JNIEnv* env;
};

// The handler of every native, inside its frame's catch: a refused handle is logged
// as such, and raised as IllegalArgumentException where the native answers
// nothing; a call before initEngine the same, as IllegalStateException;
// anything else is logged as a trapped exception of that line.
// Outside a catch it only logs the line.
void trapped(int line, bool answersNothing);

// The frame of every native: the body runs inside it, and whatever it
// throws is trapped (trapped, logged at the line of the frame) and turned
// into the native's failure form. What the body holds (a LibraryCall, the
// engine lock, an object) is its own local, so it is let go when the body
// ends, returned or thrown, before the native returns to the client.
//
// The line is the caller's by __builtin_LINE (the source checks' parser
// has no std::source_location).
//
// A native that answers something gives its failure value:
//     return bridge::nativeFrame(JNI_FALSE, [&]() -> jboolean { ... });
template <class Failure, class Body>
auto nativeFrame(Failure failure, Body&& body,
                 int line = __builtin_LINE()) noexcept -> decltype(body()) {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        trapped(line, false);
        return failure;
    }
}

// What a native that answers nothing does with a refused handle or a call
// before initEngine: raise it to the client as a Java exception, or only
// log it, as with anything else it traps.
enum class NoAnswer { raise, logOnly };

//     bridge::nativeFrame(bridge::NoAnswer::raise, [&] { ... });
template <class Body>
void nativeFrame(NoAnswer form, Body&& body, int line = __builtin_LINE()) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
        trapped(line, form == NoAnswer::raise);
    }
}

// True when a Java exception was pending; it is cleared, so the next JNI
// call is legal.
bool clearException(JNIEnv* env);

// What a Java string argument stands for. Text (a tag value, a name, a
// search) keeps a lone surrogate as U+FFFD, as documented. A file name (a
// path, or a pattern that makes paths) refuses one, as it does a NUL: the
// U+FFFD form would name a file the client never gave.
enum class TextUse { text, fileName };

// A Java string argument as a wide text for the length of a native; null
// for a null string. No text of ours keeps a NUL (paths, tag values, names
// and settings all end at one), so a native given a string that holds one,
// a file name holding a lone surrogate, or a null string where it needs a
// text refuses the call, changing nothing, in the form its signature has:
// null, false, a failure row, or an exception (refuse) when it answers
// nothing.
class JavaText {
public:
    JavaText(JNIEnv* env, jstring text, TextUse use = TextUse::text);
    ~JavaText();
    JavaText(const JavaText&) = delete;
    JavaText& operator=(const JavaText&) = delete;
    const wchar_t* get() const { return chars; }
    bool isNull() const { return chars == nullptr; }
    // The Java string held a NUL: the text ends there, short of the string.
    bool heldNul() const { return nul; }
    // Why the text cannot be taken ("is null", "holds a NUL character",
    // "holds a lone surrogate"); null when it can. A null string counts
    // only where the native has no meaning for one.
    const char* refusal(bool nullAllowed = false) const;
    bool refused(bool nullAllowed = false) const { return refusal(nullAllowed) != nullptr; }

private:
    JNIEnv* env;
    jstring text;
    TextUse use;
    wchar_t* chars = nullptr;
    bool nul = false;
    bool lone = false;
};

// Throws java.lang.IllegalArgumentException with the message into the
// calling Java code; the native then returns at once.
void throwIllegalArgument(JNIEnv* env, const char* message);

// For a native that answers nothing: true when the text cannot be taken,
// with an exception naming the argument and the cause thrown to the client
// (NullPointerException for a null string, IllegalArgumentException
// otherwise); the native then returns at once.
bool refuse(JNIEnv* env, const JavaText& text, const char* argument, bool nullAllowed = false);
bool refuse(JNIEnv* env, const JavaText& first, const char* firstArgument, const JavaText& second,
            const char* secondArgument);

// A peer's handle through its getID, looked up on the listener's class of
// that kind; 0 for a null peer, a peer not of that class, or when the call
// fails.
jlong idOf(JNIEnv* env, jobject peer, jclass kind);
// The handles of the peers of a Java array, in order; null peers and those
// whose getID fails are left out.
std::vector<jlong> idsOf(JNIEnv* env, jobjectArray peers, jclass kind);

// The objects behind the peers of a Java array, in order; peers that give
// no handle of a live object, or of one of another library than the
// native's, are left out.
template <class T>
std::vector<T*> objectsOf(JNIEnv* env, jobjectArray peers, jclass kind) {
    std::vector<T*> objects;
    for (jlong id : idsOf(env, peers, kind))
        if (T* object = findObject<T>(id)) objects.push_back(object);
    return objects;
}

// A new java.util.Vector that peers are appended to.
class JavaVector {
public:
    explicit JavaVector(JNIEnv* env);
    // Null when the class, constructor, instance or add method is missing.
    jobject get() const { return addMethod != nullptr ? vector : nullptr; }
    // A null element (a peer that could not be made) is left out.
    void add(jobject element);

private:
    JNIEnv* env;
    jobject vector = nullptr;
    jmethodID addMethod = nullptr;
};

// The methods of a java.util.Vector argument that the natives read through.
struct VectorMethods {
    VectorMethods(JNIEnv* env, jobject vector);
    jmethodID size = nullptr;
    jmethodID elementAt = nullptr;
    jmethodID add = nullptr;
    jmethodID clear = nullptr;
    jmethodID construct = nullptr;
    jclass vectorClass = nullptr;  // local reference
};

// The objects behind the peers of a vector, in order; the same are left out.
template <class T>
std::vector<T*> objectsOf(JNIEnv* env, jobject vector, const VectorMethods& methods, jclass kind) {
    std::vector<T*> objects;
    if (vector == nullptr || methods.size == nullptr || methods.elementAt == nullptr) return objects;
    jint size = env->CallIntMethod(vector, methods.size);
    if (clearException(env)) return objects;
    for (jint i = 0; i < size; ++i) {
        jobject peer = env->CallObjectMethod(vector, methods.elementAt, i);
        if (clearException(env)) break;
        if (T* object = findObject<T>(idOf(env, peer, kind))) objects.push_back(object);
        env->DeleteLocalRef(peer);
    }
    return objects;
}

}  // namespace bridge
