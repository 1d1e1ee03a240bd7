// The Unicode Consortium's reference conversions between UTF-8, UTF-16 and
// UTF-32, under their plain C names (the shared library offers them so). The
// engine calls them through the wrappers in WideText.h, always lenient.
#pragma once

#include "foundation/Export.h"

extern "C" {

typedef unsigned int UTF32;
typedef unsigned short UTF16;
typedef unsigned char UTF8;

typedef enum {
    conversionOK = 0,     // conversion successful
    sourceExhausted = 1,  // the source ends inside a character
    targetExhausted = 2,  // no room in the target
    sourceIllegal = 3     // an illegal sequence or value in the source
} ConversionResult;

typedef enum {
    strictConversion = 0,
    lenientConversion = 1  // illegal values become U+FFFD
} ConversionFlags;

// Each takes the address of the source pointer, the source end, the address of
// the target pointer and the target end, advances both pointers past what it
// converted and returns the result.
QW_EXPORT ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd, UTF16** targetStart,
                                               UTF16* targetEnd, ConversionFlags flags);
QW_EXPORT ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd, UTF32** targetStart,
                                               UTF32* targetEnd, ConversionFlags flags);
QW_EXPORT ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                              UTF8* targetEnd, ConversionFlags flags);
QW_EXPORT ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd, UTF16** targetStart,
                                              UTF16* targetEnd, ConversionFlags flags);
QW_EXPORT ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd, UTF8** targetStart,
                                              UTF8* targetEnd, ConversionFlags flags);
QW_EXPORT ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd, UTF32** targetStart,
                                              UTF32* targetEnd, ConversionFlags flags);

// True when the sequence at source (its length taken from the lead byte) lies
// before sourceEnd and is legal UTF-8.
QW_EXPORT unsigned char isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd);

}  // extern "C"
