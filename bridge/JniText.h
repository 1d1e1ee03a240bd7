// Java string conversions for the desktop bridge. Header-only so that only
// code built against the Java Native Interface headers sees <jni.h>.
#pragma once

#include <jni.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "foundation/WideText.h"

// A new[] wide copy of the Java string; pairs are joined into one character
// and a lone surrogate (a string cut inside a pair) becomes U+FFFD, so that
// every writer gets text it can encode. The copy ends at a NUL the string
// holds; heldNul, when given, tells whether it held one, and
// heldLoneSurrogate whether a half stood alone (a caller naming a file with
// it refuses the text: U+FFFD would name another file).
inline wchar_t* javaToWide(JNIEnv* env, jstring text, bool* heldNul = nullptr,
                          bool* heldLoneSurrogate = nullptr) {
    std::vector<uint16_t> checked;
    if (const jchar* units = env->GetStringChars(text, nullptr)) {
        checked.assign(units, units + env->GetStringLength(text));
        env->ReleaseStringChars(text, units);
    }
    if (heldNul != nullptr) *heldNul = std::find(checked.begin(), checked.end(), 0) != checked.end();
    const size_t length = checked.size();
    auto isHigh = [](uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
    auto isLow = [](uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
    bool lone = false;
    for (size_t i = 0; i < length; ++i) {
        if (isHigh(checked[i]) && i + 1 < length && isLow(checked[i + 1])) {
            ++i;
        } else if (isHigh(checked[i]) || isLow(checked[i])) {
            checked[i] = 0xFFFD;
            lone = true;
        }
    }
    if (heldLoneSurrogate != nullptr) *heldLoneSurrogate = lone;
    return unitsToWide(checked.data(), static_cast<int>(length));
}

// Ends the life of a copy made by javaToWide.
inline void freeWideCopy(JNIEnv*, jstring, const wchar_t* chars) { delete[] chars; }

// A Java string of the wide text; characters above U+FFFF become surrogate pairs.
inline jstring wideToJava(JNIEnv* env, const wchar_t* text) {
    std::vector<uint16_t> units = wideToUnits(text);
    return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
}
