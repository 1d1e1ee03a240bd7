/*
 * Checks text crossing between Java's UTF-16 strings and wide strings in both directions, and then
 * what a native refuses of a string argument. Cases that Java text could hold but a plain literal
 * could not are built with NewString from raw units, so broken surrogate pairs reach the
 * conversion as they are. Each case releases its wide copy first and its local reference last.
 */
#include <gtest/gtest.h>

#include <string>

#include "JvmFixture.h"
#include "bridge/JniText.h"
#include "bridge/NativeFrame.h"

namespace {

// Java's own view of a string: its UTF-16 units.
std::u16string javaUnits(JNIEnv* env, jstring text) {
    // These units need not end in a NUL, so the length comes from GetStringLength, and they are
    // copied out before the release ends their life.
    const jchar* units = env->GetStringChars(text, nullptr);
    std::u16string out(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(env->GetStringLength(text)));
    env->ReleaseStringChars(text, units);
    return out;
}

TEST(JniText, RoundTripsThroughJavaStrings) {
    JNIEnv* env = qwtest::jvmEnv();
    const std::wstring cases[] = {L"", L"plain", L"Caf\u00E9 \u20AC", std::wstring(L"smile \U0001F600 end")};
    for (const std::wstring& text : cases) {
        jstring java = wideToJava(env, text.c_str());
        ASSERT_NE(java, nullptr);
        wchar_t* back = javaToWide(env, java);
        EXPECT_EQ(std::wstring(back), text);
        // freeWideCopy takes the string along with the copy, so the local reference must still be
        // alive here.
        freeWideCopy(env, java, back);
        env->DeleteLocalRef(java);
    }
}

TEST(JniText, CharactersAboveBmpBecomeSurrogatePairsInJava) {
    JNIEnv* env = qwtest::jvmEnv();
    jstring java = wideToJava(env, L"\U0001F600");
    // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00.
    EXPECT_EQ(javaUnits(env, java), u"\xD83D\xDE00");
    // Java's own length counts both units.
    EXPECT_EQ(env->GetStringLength(java), 2);
    env->DeleteLocalRef(java);
}

TEST(JniText, JavaTextJoinsPairsAndReplacesLoneSurrogates) {
    JNIEnv* env = qwtest::jvmEnv();
    struct Case {
        std::u16string units;
        std::wstring text;
    };
    // A literal is split before a b because the hex escape would otherwise take that letter as
    // another digit. In the fourth row the second 0xD83D has no low half after it and is replaced,
    // while the third joins 0xDE00.
    const Case cases[] = {
        {u"a\xD83D\xDE00" u"b", L"a\U0001F600b"},
        {u"a\xDC00" u"b", L"a\uFFFDb"},              // a low half alone
        {u"cut\xD83D", L"cut\uFFFD"},            // a string cut inside a pair
        {u"\xD83Dx\xD83D\xD83D\xDE00", L"\uFFFDx\uFFFD\U0001F600"},
        {u"\xDE00\xD83D", L"\uFFFD\uFFFD"},       // the halves in the wrong order
    };
    for (const Case& c : cases) {
        jstring java =
            env->NewString(reinterpret_cast<const jchar*>(c.units.data()), static_cast<jsize>(c.units.size()));
        wchar_t* text = javaToWide(env, java);
        EXPECT_EQ(std::wstring(text), c.text);
        freeWideCopy(env, java, text);
        env->DeleteLocalRef(java);
    }
}

// What a native refuses of a string argument depends on what it stands for:
// a lone surrogate is refused only where the string names a file.
TEST(JniText, JavaTextRefusesWhatItsUseCannotTake) {
    JNIEnv* env = qwtest::jvmEnv();
    using bridge::TextUse;
    // When isNull is set the units are ignored. Text with a NUL inside is given its length of 3,
    // or it would end at the a.
    struct Case {
        std::u16string units;
        bool isNull;
        TextUse use;
        const char* refusal;  // null: taken
    } cases[] = {
        {u"plain", false, TextUse::text, nullptr},
        {u"plain", false, TextUse::fileName, nullptr},
        {u"pair \xD834\xDD1E", false, TextUse::fileName, nullptr},
        {u"cut \xD834", false, TextUse::text, nullptr},
        {u"cut \xD834", false, TextUse::fileName, "holds a lone surrogate"},
        {u"\xDD1E low", false, TextUse::fileName, "holds a lone surrogate"},
        {std::u16string(u"a\0b", 3), false, TextUse::text, "holds a NUL character"},
        {std::u16string(u"a\0b", 3), false, TextUse::fileName, "holds a NUL character"},
        {u"", true, TextUse::text, "is null"},
        {u"", true, TextUse::fileName, "is null"},
    };
    for (const Case& c : cases) {
        jstring java = c.isNull ? nullptr
                                : env->NewString(reinterpret_cast<const jchar*>(c.units.data()),
                                                 static_cast<jsize>(c.units.size()));
        {
            bridge::JavaText text(env, java, c.use);
            const char* refusal = text.refusal();
            // Two null pointers compare equal here, so a taken string is checked by the same line.
            EXPECT_STREQ(refusal, c.refusal) << static_cast<int>(c.use);
            // Passing true lets a null string through and changes no other answer: the "is null"
            // rows now give null, the NUL character rows are still refused.
            EXPECT_EQ(text.refusal(true) == nullptr, c.refusal == nullptr || c.isNull);
        }
        if (java != nullptr) env->DeleteLocalRef(java);
    }
}

}  // namespace
