// What every native of the desktop bridge has in common: handles, Java
// texts, the crash log line, pending Java exceptions and result vectors.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <type_traits>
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

// What a native throws when the client called it where it cannot run (its
// answer says why): its frame turns it into the native's failure result, or
// IllegalStateException where it answers nothing.
class RefusedCall : public std::exception {
public:
    RefusedCall(JNIEnv* env, const char* why) : env(env), why(why) {}
    const char* what() const noexcept override { return why; }
    JNIEnv* env;
    const char* why;
};

// The handler of every native, inside its frame's catch: a refused handle is logged
// as such, and raised as IllegalArgumentException where the native answers
// nothing; a call before initEngine the same, as IllegalStateException;
// anything else is logged as a trapped exception of that line.
// Outside a catch it only logs the line.
void trapped(int line, bool answersNothing);

// What a native does to the library, and so how it holds the engine lock:
// the first word of its frame, its row. Every hold the native takes follows
// from the row (ObjectHandles.h), so a native that changes the library
// cannot hold it shared, and one that says it reads cannot take it alone.
enum class Row {
    // Reaches no library nor any of its objects: settings, the client's own
    // lock, tag writers (which live by shares of their own).
    none,
    // Reads: its holds are shared and its objects are handed out const.
    reads,
    // Changes the library or an object of it (a list, a name, a field, a
    // playlist, a filter, a device): its holds are the lock alone, from the
    // lookup of its objects to the last change.
    changes,
    // Works between holds (files read or written, a network exchange, a mix
    // scoring): it reads in shared holds and changes in holds alone, each
    // short, and finds its objects again by identity after each gap.
    inPieces,
};

// The row of the native this thread is inside; none outside any. Rows nest:
// a native the client calls from a callback has its own, and the one before
// is back at its end.
Row currentRow();
const char* nameOf(Row row);

class RowScope {
public:
    explicit RowScope(Row row);
    ~RowScope();
    RowScope(const RowScope&) = delete;
    RowScope& operator=(const RowScope&) = delete;

private:
    Row previous;
};

// A hold the native's row does not allow (the lock taken alone in a row that
// reads, or at all in one that reaches no library): the native is wrong, and
// its frame logs it as a trapped exception.
class RowBroken : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Throws RowBroken unless the native's row is one of those given.
void requireRow(std::initializer_list<Row> allowed, const char* what);

// Whether the client answered a scanFile of this call with false (its stop),
// and the note of such an answer.
bool scanStopped();
void stopScanning();

// The listener's calls into the client that came while this thread held the
// engine lock, made now, with no hold (NativeListener.cpp): at the end of
// every native, and between the holds of one that works in pieces.
void deliverHeldCallbacks();

// The frame of every native: the body runs inside it, under the native's
// row, and whatever it throws is trapped (trapped, logged at the line of
// the frame) and turned into the native's failure form. What the body holds
// (a LibraryCall, the engine lock, an object) is its own local, so it is let
// go when the body ends, returned or thrown, before the native returns to
// the client; the listener's calls held back meanwhile are made then.
//
// The line is the caller's by __builtin_LINE (the source checks' parser
// has no std::source_location).
//
// A native that answers something gives its failure value:
//     return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean { ... });
template <class Failure, class Body>
auto nativeFrame(Row row, Failure failure, Body&& body,
                 int line = __builtin_LINE()) noexcept -> decltype(body()) {
    RowScope in(row);
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            std::forward<Body>(body)();
            deliverHeldCallbacks();
        } else {
            auto answer = std::forward<Body>(body)();
            deliverHeldCallbacks();
            return answer;
        }
    } catch (...) {
        trapped(line, false);
        deliverHeldCallbacks();
        return failure;
    }
}

// What a native that answers nothing does with a refused handle or a call
// before initEngine: raise it to the client as a Java exception, or only
// log it, as with anything else it traps.
enum class NoAnswer { raise, logOnly };

//     bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] { ... });
template <class Body>
void nativeFrame(Row row, NoAnswer form, Body&& body, int line = __builtin_LINE()) noexcept {
    RowScope in(row);
    try {
        std::forward<Body>(body)();
    } catch (...) {
        trapped(line, form == NoAnswer::raise);
    }
    deliverHeldCallbacks();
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
// fails. A call into the client: made with no hold of the engine lock.
jlong idOf(JNIEnv* env, jobject peer, jclass kind);
// The handles of the peers of a Java array, in order; null peers and those
// whose getID fails are left out.
std::vector<jlong> idsOf(JNIEnv* env, jobjectArray peers, jclass kind);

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

// The handles of the peers of a vector, in order, as idsOf: read with no
// hold of the engine lock, as the vector's methods and getID are the
// client's code.
std::vector<jlong> handlesOf(JNIEnv* env, jobject vector, const VectorMethods& methods, jclass kind);

}  // namespace bridge
