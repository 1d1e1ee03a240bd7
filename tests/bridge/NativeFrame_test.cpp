/*
 * Checks how bridge::nativeFrame ends a native whose body returns or throws. Each case throws one
 * kind of exception through throwKind inside a frame, then looks at the answer, the captured log
 * and the Java exception left pending. The first test covers natives that return a value, the
 * second those that return nothing and choose by NoAnswer whether a refusal is raised in Java.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "JvmFixture.h"
#include "bridge/NativeFrame.h"
#include "support/LogCapture.h"

namespace {

// The class of the Java exception pending on env, cleared; empty for none.
std::string pendingClass(JNIEnv* env) {
    jthrowable pending = env->ExceptionOccurred();
    if (pending == nullptr) return "";
    // Cleared before the lookups below, since JNI allows few calls while an exception is pending;
    // the local reference keeps the object usable.
    env->ExceptionClear();
    jclass kind = env->GetObjectClass(pending);
    // getName is called on the class object itself, so its method is looked up in java.lang.Class
    // and not in the exception's class.
    jclass classClass = env->FindClass("java/lang/Class");
    jmethodID getName = env->GetMethodID(classClass, "getName", "()Ljava/lang/String;");
    auto name = static_cast<jstring>(env->CallObjectMethod(kind, getName));
    const char* chars = env->GetStringUTFChars(name, nullptr);
    std::string result(chars);
    env->ReleaseStringUTFChars(name, chars);
    env->DeleteLocalRef(name);
    env->DeleteLocalRef(classClass);
    env->DeleteLocalRef(kind);
    env->DeleteLocalRef(pending);
    return result;
}

enum class Thrown { refusedHandle, notStarted, standard, other };

void throwKind(JNIEnv* env, Thrown thrown) {
    switch (thrown) {
    case Thrown::refusedHandle: throw bridge::RefusedHandle(env, bridge::RefusedHandle::object);
    case Thrown::notStarted: throw bridge::NotStarted(env);
    case Thrown::standard: throw std::runtime_error("broken");
    // An int is no std::exception, so only a catch-all handler can stop it.
    case Thrown::other: throw 7;
    }
}

// Set while the body's hold lives.
struct Hold {
    // The parameter hides the member, but both refer to the caller's flag. The destructor clears
    // it on return and on unwinding alike.
    explicit Hold(bool& held) : held(held) { held = true; }
    ~Hold() { held = false; }
    bool& held;
};

TEST(NativeFrame, AnswersTheBodysValueOrItsFailureValueForWhateverItThrows) {
    JNIEnv* env = qwtest::jvmEnv();
    bool held = false;
    // The -1 is the answer kept for a failure, so 42 shows that the body's own value came through.
    EXPECT_EQ(bridge::nativeFrame(bridge::Row::none, jint{-1}, [&]() -> jint {
                  Hold hold(held);
                  return 42;
              }),
              42);
    EXPECT_FALSE(held);

    struct Case {
        Thrown thrown;
        const char* logged;
    };
    const Case cases[] = {
        {Thrown::refusedHandle, "refused, the handle names no live object"},
        {Thrown::notStarted, "refused, called before initEngine"},
        {Thrown::standard, "Trapped exception in NativeEngine:"},
        {Thrown::other, "Trapped exception in NativeEngine:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        qwtest::LogCapture log;
        // The line of the frame is the one logged for a trapped exception.
        const int frameLine = __LINE__ + 1;
        // This call must stay directly below frameLine, which is computed as its own line plus
        // one.
        jint answer = bridge::nativeFrame(bridge::Row::none, jint{-1}, [&]() -> jint {
            Hold hold(held);
            throwKind(env, c.thrown);
            return 42;
        });
        EXPECT_EQ(answer, -1);
        EXPECT_FALSE(held) << "the body's hold outlived the frame";
        // A native that answers something raises nothing in Java.
        EXPECT_EQ(pendingClass(env), "");
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        if (c.thrown == Thrown::standard || c.thrown == Thrown::other) {
            // The colon before and the newline after make the whole number match: a frame line of
            // 77 would not be found in a logged 772.
            EXPECT_NE(log.text().find("NativeEngine:" + std::to_string(frameLine) + "\n"), std::string::npos)
                << log.text();
        }
    }
}

TEST(NativeFrame, ANativeAnsweringNothingRaisesARefusalOnlyWhereItSaysSo) {
    JNIEnv* env = qwtest::jvmEnv();
    struct Case {
        bridge::NoAnswer form;
        Thrown thrown;
        const char* raised;  // the Java exception pending afterwards
    };
    // Even with raise, a standard exception leaves nothing pending in Java; only the two refusals
    // do.
    const Case cases[] = {
        {bridge::NoAnswer::raise, Thrown::refusedHandle, "java.lang.IllegalArgumentException"},
        {bridge::NoAnswer::raise, Thrown::notStarted, "java.lang.IllegalStateException"},
        {bridge::NoAnswer::raise, Thrown::standard, ""},
        {bridge::NoAnswer::logOnly, Thrown::refusedHandle, ""},
        {bridge::NoAnswer::logOnly, Thrown::notStarted, ""},
        {bridge::NoAnswer::logOnly, Thrown::other, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.thrown));
        qwtest::LogCapture log;
        bool ran = false;
        // The form stands where the failure value stood in the other test, and the body returns
        // nothing.
        bridge::nativeFrame(bridge::Row::none, c.form, [&] {
            ran = true;
            throwKind(env, c.thrown);
        });
        // Shows that the outcome comes from the body's throw and not from a frame that never ran
        // it.
        EXPECT_TRUE(ran);
        // Reading the class also clears the exception, so the next case starts with none pending.
        EXPECT_EQ(pendingClass(env), c.raised);
        EXPECT_FALSE(log.text().empty());
    }
}

}  // namespace
