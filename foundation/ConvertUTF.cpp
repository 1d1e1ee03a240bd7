// Conversions between UTF-32, UTF-16 and UTF-8 following the Unicode
// Consortium's reference routines: same tables, same result codes, same
// treatment of illegal input in strict and lenient mode.
#include "foundation/ConvertUTF.h"

namespace {

// A surrogate pair carries the character minus halfBase as 20 bits, ten in each half. U+1F600
// minus 0x10000 is 0xF600; its upper ten bits 0x3D give 0xD83D and its lower ten bits 0x200 give
// 0xDE00.
constexpr int halfShift = 10;
constexpr UTF32 halfBase = 0x0010000UL;
constexpr UTF32 halfMask = 0x3FFUL;

constexpr UTF32 replacementChar = 0x0000FFFD;
constexpr UTF32 maxBmp = 0x0000FFFF;
constexpr UTF32 maxUtf16 = 0x0010FFFF;
constexpr UTF32 maxLegalUtf32 = 0x0010FFFF;
constexpr UTF32 surrogateHighStart = 0xD800;
constexpr UTF32 surrogateHighEnd = 0xDBFF;
constexpr UTF32 surrogateLowStart = 0xDC00;
constexpr UTF32 surrogateLowEnd = 0xDFFF;

// Number of trailing bytes that follow a lead byte; 4 and 5 mark the old
// five- and six-byte forms, which are illegal.
constexpr char trailingBytesForUTF8[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Subtracted after summing the bytes of a sequence, removing the lead and
// continuation marks in one step.
constexpr UTF32 offsetsFromUTF8[6] = {0x00000000UL, 0x00003080UL, 0x000E2080UL,
                                      0x03C82080UL, 0xFA082080UL, 0x82082080UL};

// Marks of the first byte of a sequence of the given length.
constexpr UTF8 firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

// One range test is enough because the low surrogates start right after the last high one, 0xDBFF.
bool isSurrogate(UTF32 ch) { return ch >= surrogateHighStart && ch <= surrogateLowEnd; }

// Legality of one sequence of 1-4 bytes: continuation bytes 0x80-0xBF, no
// overlong forms, no surrogates, nothing above U+10FFFF.
bool isLegalUTF8(const UTF8* source, int length) {
    UTF8 a;
    // The checks run from the last byte back to the first. Each case falls through to the next
    // shorter length, so on reaching case 2 the variable a ends up holding the second byte, which
    // the inner switch needs.
    const UTF8* srcptr = source + length;
    switch (length) {
        // Lengths 5 and 6 from the old forms end here.
        default:
            return false;
        case 4:
            if ((a = (*--srcptr)) < 0x80 || a > 0xBF) return false;
            [[fallthrough]];
        case 3:
            if ((a = (*--srcptr)) < 0x80 || a > 0xBF) return false;
            [[fallthrough]];
        case 2:
            if ((a = (*--srcptr)) < 0x80 || a > 0xBF) return false;
            // Some lead bytes narrow the range of the second byte: after 0xE0 and 0xF0 a smaller
            // value would be an overlong form, after 0xED a larger one would encode a surrogate,
            // and after 0xF4 a larger one would exceed U+10FFFF.
            switch (*source) {
                case 0xE0: if (a < 0xA0) return false; break;
                case 0xED: if (a > 0x9F) return false; break;
                case 0xF0: if (a < 0x90) return false; break;
                case 0xF4: if (a > 0x8F) return false; break;
                default: break;
            }
            [[fallthrough]];
        case 1:
            // Refuses a stray continuation byte, which the length table counts as a sequence of
            // one, and the leads 0xC0 and 0xC1, which could only start overlong forms of ASCII.
            if (*source >= 0x80 && *source < 0xC2) return false;
    }
    // The leads 0xF5 to 0xF7 have a length of 4 in the table but would encode values above
    // U+10FFFF.
    if (*source > 0xF4) return false;
    return true;
}

// Reads one UTF-16 character, joining a pair. Returns conversionOK or the
// failure; on failure source is left at the start of the character.
ConversionResult readUTF16(const UTF16*& source, const UTF16* sourceEnd, ConversionFlags flags, UTF32& ch) {
    // The caller must make sure that source is before sourceEnd, as the first unit is read without
    // a check.
    ch = *source++;
    if (ch >= surrogateHighStart && ch <= surrogateHighEnd) {
        if (source < sourceEnd) {
            UTF32 ch2 = *source;
            if (ch2 >= surrogateLowStart && ch2 <= surrogateLowEnd) {
                // Reverses the split into halves: 0xD83D and 0xDE00 give 0x3D << 10, which is
                // 0xF400, plus 0x200 plus 0x10000, so 0x1F600.
                ch = ((ch - surrogateHighStart) << halfShift) + (ch2 - surrogateLowStart) + halfBase;
                ++source;
            } else if (flags == strictConversion) {
                // In lenient mode the high surrogate is returned as it stands, and the unit after
                // it stays unread to be taken as the next character.
                --source;
                return sourceIllegal;
            }
        } else {
            // A high surrogate as the last unit is reported in both modes, since its partner may
            // arrive with the next piece of input. Source stays on it so that the caller can carry
            // it over.
            --source;
            return sourceExhausted;
        }
    } else if (flags == strictConversion && ch >= surrogateLowStart && ch <= surrogateLowEnd) {
        --source;
        return sourceIllegal;
    }
    return conversionOK;
}

// Writes ch as bytesToWrite UTF-8 bytes ending just before target.
void writeUTF8(UTF8* target, UTF32 ch, int bytesToWrite) {
    constexpr UTF32 byteMask = 0xBF;
    constexpr UTF32 byteMark = 0x80;
    // Writes from the last byte to the first, taking six bits at a time from the low end. For
    // U+20AC in three bytes this stores 0xAC, then 0x82, and the remaining 2 joined with the mark
    // 0xE0 gives 0xE2. The lead mark is looked up by the full length, which stays unchanged
    // through the fallthrough.
    switch (bytesToWrite) {
        case 4:
            *--target = static_cast<UTF8>((ch | byteMark) & byteMask);
            ch >>= 6;
            [[fallthrough]];
        case 3:
            *--target = static_cast<UTF8>((ch | byteMark) & byteMask);
            ch >>= 6;
            [[fallthrough]];
        case 2:
            *--target = static_cast<UTF8>((ch | byteMark) & byteMask);
            ch >>= 6;
            [[fallthrough]];
        case 1:
            *--target = static_cast<UTF8>(ch | firstByteMark[bytesToWrite]);
    }
}

// Reads one sequence whose legality has been checked.
UTF32 readUTF8(const UTF8*& source, int extraBytesToRead) {
    // Adds the bytes with their marks still in place, shifting by six bits between them, and
    // removes all marks with one subtraction. For 0xE2 0x82 0xAC the sum is 0xE412C, and minus
    // 0xE2080 that leaves 0x20AC. Source ends just after the sequence, so a caller that cannot
    // store the result has to step back by extraBytesToRead + 1.
    UTF32 ch = 0;
    for (int i = 0; i < extraBytesToRead; ++i) {
        ch += *source++;
        ch <<= 6;
    }
    ch += *source++;
    return ch - offsetsFromUTF8[extraBytesToRead];
}

}  // namespace

extern "C" {

// As in the other converters, both ends are exclusive, and the two start pointers are moved on
// return, also after a failure, to show how much was read and written. No terminator is added.
ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd, UTF16** targetStart,
                                     UTF16* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const UTF32* source = *sourceStart;
    UTF16* target = *targetStart;
    while (source < sourceEnd) {
        // Tested before the read, so source still points at the character that did not fit.
        if (target >= targetEnd) {
            result = targetExhausted;
            break;
        }
        UTF32 ch = *source++;
        if (ch <= maxBmp) {
            // A surrogate value is no character in UTF-32. Strict mode stops on it, lenient mode
            // stores U+FFFD instead.
            if (isSurrogate(ch)) {
                if (flags == strictConversion) {
                    --source;
                    result = sourceIllegal;
                    break;
                }
                *target++ = static_cast<UTF16>(replacementChar);
            } else {
                *target++ = static_cast<UTF16>(ch);
            }
        } else if (ch > maxLegalUtf32) {
            if (flags == strictConversion) result = sourceIllegal;
            else *target++ = static_cast<UTF16>(replacementChar);
        } else {
            // A pair needs two free units. With only one left nothing is written, so the output
            // never ends in half a pair, and the character is read again on the next call.
            if (target + 1 >= targetEnd) {
                --source;
                result = targetExhausted;
                break;
            }
            ch -= halfBase;
            *target++ = static_cast<UTF16>((ch >> halfShift) + surrogateHighStart);
            *target++ = static_cast<UTF16>((ch & halfMask) + surrogateLowStart);
        }
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

// Each pair becomes one unit, so a target with as many units as the source is always large enough.
// In lenient mode a lone surrogate is stored unchanged rather than replaced.
ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd, UTF32** targetStart,
                                     UTF32* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const UTF16* source = *sourceStart;
    UTF32* target = *targetStart;
    while (source < sourceEnd) {
        // Remembers the start of the character because readUTF16 may advance by one or two units,
        // and a full target must undo exactly that.
        const UTF16* oldSource = source;
        UTF32 ch;
        result = readUTF16(source, sourceEnd, flags, ch);
        if (result != conversionOK) break;
        if (target >= targetEnd) {
            source = oldSource;
            result = targetExhausted;
            break;
        }
        *target++ = ch;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

// Three bytes of target for each source unit are enough: a single unit takes at most three, and a
// pair takes four for its two units. In lenient mode a lone surrogate is written as a three-byte
// sequence, which the UTF-8 readers here refuse.
ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const UTF16* source = *sourceStart;
    UTF8* target = *targetStart;
    while (source < sourceEnd) {
        const UTF16* oldSource = source;
        UTF32 ch;
        result = readUTF16(source, sourceEnd, flags, ch);
        if (result != conversionOK) break;
        int bytesToWrite;
        // The limits follow from the payload of each length: 7, 11, 16 and 21 bits. So U+00E9
        // takes two bytes, U+20AC three and U+1F600 four.
        if (ch < 0x80) bytesToWrite = 1;
        else if (ch < 0x800) bytesToWrite = 2;
        else if (ch < 0x10000) bytesToWrite = 3;
        else if (ch < 0x110000) bytesToWrite = 4;
        else {
            bytesToWrite = 3;
            ch = replacementChar;
        }
        // Compares the remaining space instead of advancing the pointer first, so target never
        // passes targetEnd and no partial sequence is written.
        if (targetEnd - target < bytesToWrite) {
            source = oldSource;
            result = targetExhausted;
            break;
        }
        // Moved past the sequence first, because writeUTF8 fills in the bytes backwards from this
        // point.
        target += bytesToWrite;
        writeUTF8(target, ch, bytesToWrite);
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

// A malformed sequence stops the conversion in both modes, as the legality check does not look at
// flags. One target unit for each source byte is enough, since even a four-byte sequence gives
// only two units.
ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd, UTF16** targetStart,
                                    UTF16* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const UTF8* source = *sourceStart;
    UTF16* target = *targetStart;
    while (source < sourceEnd) {
        int extraBytesToRead = trailingBytesForUTF8[*source];
        // The sequence needs extraBytesToRead + 1 bytes, hence the >=: a three-byte lead with two
        // bytes left is incomplete. This must come before the legality check, which would read
        // past sourceEnd. Source stays on the lead byte, so input that arrives in pieces can be
        // continued from there.
        if (extraBytesToRead >= sourceEnd - source) {
            result = sourceExhausted;
            break;
        }
        if (!isLegalUTF8(source, extraBytesToRead + 1)) {
            result = sourceIllegal;
            break;
        }
        UTF32 ch = readUTF8(source, extraBytesToRead);
        if (target >= targetEnd) {
            // readUTF8 has already moved past the sequence; stepping back over the lead and its
            // trailing bytes lets the next call read it again.
            source -= (extraBytesToRead + 1);
            result = targetExhausted;
            break;
        }
        if (ch <= maxBmp) {
            if (isSurrogate(ch)) {
                if (flags == strictConversion) {
                    source -= (extraBytesToRead + 1);
                    result = sourceIllegal;
                    break;
                }
                *target++ = static_cast<UTF16>(replacementChar);
            } else {
                *target++ = static_cast<UTF16>(ch);
            }
        } else if (ch > maxUtf16) {
            if (flags == strictConversion) {
                result = sourceIllegal;
                source -= (extraBytesToRead + 1);
                break;
            }
            *target++ = static_cast<UTF16>(replacementChar);
        } else {
            // Both halves must fit, otherwise the whole four-byte sequence is left for the next
            // call.
            if (target + 1 >= targetEnd) {
                source -= (extraBytesToRead + 1);
                result = targetExhausted;
                break;
            }
            ch -= halfBase;
            *target++ = static_cast<UTF16>((ch >> halfShift) + surrogateHighStart);
            *target++ = static_cast<UTF16>((ch & halfMask) + surrogateLowStart);
        }
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

// Four bytes of target for each source unit cover the longest form.
ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const UTF32* source = *sourceStart;
    UTF8* target = *targetStart;
    while (source < sourceEnd) {
        UTF32 ch = *source++;
        // Only strict mode refuses surrogates here. In lenient mode they fall into the three-byte
        // range below and are encoded like other values.
        if (flags == strictConversion && isSurrogate(ch)) {
            --source;
            result = sourceIllegal;
            break;
        }
        int bytesToWrite;
        if (ch < 0x80) bytesToWrite = 1;
        else if (ch < 0x800) bytesToWrite = 2;
        else if (ch < 0x10000) bytesToWrite = 3;
        else if (ch <= maxLegalUtf32) bytesToWrite = 4;
        else {
            // A value above U+10FFFF is written as U+FFFD, three bytes long, and the loop goes on
            // in both modes. The result stays sourceIllegal after later good characters, so a
            // caller can receive this code although the whole source was converted.
            bytesToWrite = 3;
            ch = replacementChar;
            result = sourceIllegal;
        }
        if (targetEnd - target < bytesToWrite) {
            // One step back is enough, since each UTF-32 character is a single unit.
            --source;
            result = targetExhausted;
            break;
        }
        target += bytesToWrite;
        writeUTF8(target, ch, bytesToWrite);
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

// Each sequence gives one unit, so a target with as many units as the source has bytes cannot run
// out. Malformed input ends the loop with source on its lead byte, whatever the flags.
ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd, UTF32** targetStart,
                                    UTF32* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const UTF8* source = *sourceStart;
    UTF32* target = *targetStart;
    while (source < sourceEnd) {
        int extraBytesToRead = trailingBytesForUTF8[*source];
        // Keeps both the legality check and readUTF8 within the input, as neither of them knows
        // sourceEnd.
        if (extraBytesToRead >= sourceEnd - source) {
            result = sourceExhausted;
            break;
        }
        if (!isLegalUTF8(source, extraBytesToRead + 1)) {
            result = sourceIllegal;
            break;
        }
        UTF32 ch = readUTF8(source, extraBytesToRead);
        if (target >= targetEnd) {
            // Undoes the advance made by readUTF8, so the character is not lost when the target is
            // full.
            source -= (extraBytesToRead + 1);
            result = targetExhausted;
            break;
        }
        if (ch <= maxLegalUtf32) {
            if (isSurrogate(ch)) {
                if (flags == strictConversion) {
                    source -= (extraBytesToRead + 1);
                    result = sourceIllegal;
                    break;
                }
                *target++ = replacementChar;
            } else {
                *target++ = ch;
            }
        } else {
            result = sourceIllegal;
            *target++ = replacementChar;
        }
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

// Judges only the first sequence and ignores what follows it. The lead byte is read before the
// length is compared with sourceEnd, so at least one byte must be readable at source.
unsigned char isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd) {
    int length = trailingBytesForUTF8[*source] + 1;
    // A sequence cut off by sourceEnd counts as not legal here, while the converters report it
    // separately as sourceExhausted.
    if (length > sourceEnd - source) return false;
    return isLegalUTF8(source, length);
}

}  // extern "C"
