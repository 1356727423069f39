#pragma once
// Conversions between UTF-32 (the core's wide text), UTF-16 and UTF-8, and byte-by-byte
// widening and narrowing. Nothing here fails: text that cannot be decoded falls back to
// one character per byte.

#include <cstddef>
#include <cstdint>

#include "core/StringA.h"
#include "core/StringW.h"

namespace Utils {

typedef uint32_t UTF32;
typedef uint16_t UTF16;
typedef uint8_t UTF8;

enum etConversionResult {
    eCONVERSION_OK = 0,       // the whole source was converted
    eSOURCE_EXHAUSTED = 1,    // the source ends inside a character
    eTARGET_EXHAUSTED = 2,    // no room in the target for the next character
    eSOURCE_ILLEGAL = 3       // the source holds an illegal value
};

enum etConversionFlags {
    eSTRICT_CONVERSION = 0,
    eLENIENT_CONVERSION = 1
};

// Trailing bytes announced by each first byte, the value removed after summing a sequence
// (by trailing bytes), and the marker bits of a first byte (by sequence length).
extern const char trailingBytesForUTF8[256];
extern const UTF32 offsetsFromUTF8[6];
extern const UTF8 firstByteMark[7];

// Each converter advances *sourceStart and *targetStart past what it converted; on an early
// stop the source position stands at the offending character (or the start of an incomplete one).
etConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd,
                                       UTF16** targetStart, UTF16* targetEnd, etConversionFlags flags);
etConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd,
                                       UTF32** targetStart, UTF32* targetEnd, etConversionFlags flags);
etConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd,
                                      UTF8** targetStart, UTF8* targetEnd, etConversionFlags flags);
etConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd,
                                      UTF16** targetStart, UTF16* targetEnd, etConversionFlags flags);
etConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd,
                                      UTF8** targetStart, UTF8* targetEnd, etConversionFlags flags);
etConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                      UTF32** targetStart, UTF32* targetEnd, etConversionFlags flags);

// Whether length bytes form one legal UTF-8 sequence (no overlong forms, surrogates or values
// above U+10FFFF).
bool isLegalUTF8(const UTF8* source, int length);
// Whether the sequence that the first byte announces fits before sourceEnd and is legal.
bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd);

CStringW UTF16ToString(const unsigned short* units, unsigned int count);
CStringA UnicodeToUTF8(const wchar_t* text);
CStringA UnicodeToUTF8(const char* text);
CStringW UTF8ToUnicode(const char* bytes, int count);
CStringW UTF8ToUnicode(const char* text);
// For a wide text that carries UTF-8 bytes one per character.
CStringW UTF8ToUnicode(const wchar_t* text);
// The whole text as UTF-8, or false when any byte sequence is not (never decoded in part, never
// one character per byte).
bool DecodeUTF8Strictly(const char* bytes, size_t length, CStringW& text);
CStringW ConvertToUnicode(const char* text);
CStringW ConvertToUnicode(const wchar_t* text);
// Keeps the low byte of every character up to 255 and leaves out every other character.
CStringA ConvertToSingleByte(const wchar_t* text);
CStringA ConvertToSingleByte(const char* text);
// False when any character is above 128.
bool IsASCII(const wchar_t* text);

} // namespace Utils
