// Java string conversions for the desktop bridge. Header-only so that only
// code built against the Java Native Interface headers sees <jni.h>.
#pragma once

#include <jni.h>

#include "foundation/WideText.h"

// A new[] wide copy of the Java string; pairs are joined into one character.
inline wchar_t* _GetStringChars(JNIEnv* env, jstring text) {
    const jchar* units = env->GetStringChars(text, nullptr);
    jsize length = env->GetStringLength(text);
    wchar_t* copy = unitsToWide(reinterpret_cast<const uint16_t*>(units), units ? static_cast<int>(length) : 0);
    if (units) env->ReleaseStringChars(text, units);
    return copy;
}

// Ends the life of a copy made by _GetStringChars.
inline void _ReleaseStringChars(JNIEnv*, jstring, const wchar_t* chars) { delete[] chars; }

// A Java string of the wide text; characters above U+FFFF become surrogate pairs.
inline jstring _NewString(JNIEnv* env, const wchar_t* text) {
    std::vector<uint16_t> units = wideToUnits(text);
    return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
}
