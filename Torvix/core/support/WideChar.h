#pragma once
// The core's own wide-character library: string and classification helpers, text-to-number
// conversions and the printf/scanf engines. wchar_t holds one UTF-32 code point.
//
// Everything lives in namespace Support so that it never collides with the C library.
// Conventions of the format engines (they differ from the C library on purpose):
//   - "%s" and "%ls" both take a wide string (const wchar_t*); "%c" takes an int character.
//   - "%ld"/"%lu"/"%lx" and "%D"/"%U"/"%O" take a 32-bit value; use "%lld"/"%llu"/"%llx" for 64 bits.
//   - "%f" is the only floating-point conversion; "%p" prints 0x and lower-case hex digits.
//   - An unsupported conversion character prints itself and takes no argument ("%z" prints "z").
//   - Input: "%d"/"%ld" store an int, "%hd" a short, "%lld" a 64-bit integer; strings are wide.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace Support {

// --- strings and memory (a null pointer never faults) ---
size_t wcslen(const wchar_t* s);
int wcscmp(const wchar_t* a, const wchar_t* b);
int wcsncmp(const wchar_t* a, const wchar_t* b, size_t n);
wchar_t* wcscpy(wchar_t* dst, const wchar_t* src);
// wcscpy that stops after len characters and reports the overrun on standard output; dst needs
// room for len + 1 characters.
wchar_t* twcscpy(wchar_t* dst, const wchar_t* src, int len);
wchar_t* wcsncpy(wchar_t* dst, const wchar_t* src, size_t n);
wchar_t* wcscat(wchar_t* dst, const wchar_t* src);
// An empty pattern is never found.
const wchar_t* wcsstr(const wchar_t* text, const wchar_t* pattern);
wchar_t* wcsstr(wchar_t* text, const wchar_t* pattern);
// Searching for 0 gives null.
const wchar_t* wcschr(const wchar_t* s, wchar_t c);
wchar_t* wcschr(wchar_t* s, wchar_t c);
// Searching for 0 gives the terminator.
const wchar_t* wcsrchr(const wchar_t* s, wchar_t c);
wchar_t* wcsrchr(wchar_t* s, wchar_t c);
wchar_t* wmemset(wchar_t* p, wchar_t c, size_t n);
wchar_t* wmemcpy(wchar_t* dst, const wchar_t* src, size_t n);
wchar_t* wmemmove(wchar_t* dst, const wchar_t* src, size_t n);

// --- classification and case mapping: codes 0 to 127 only ---
int iswdigit(wchar_t c);
int iswxdigit(wchar_t c);
int iswalpha(wchar_t c);
int iswalphanum(wchar_t c);
int iswlower(wchar_t c);
int iswupper(wchar_t c);
// Only tab, line feed, carriage return and space.
int iswspace(wchar_t c);
// 33-47, 58-64, 91-95, 123-126 (not the grave accent).
int iswpunct(wchar_t c);
wchar_t towupper(wchar_t c);
wchar_t towlower(wchar_t c);

// --- text to number ---
// No leading white space or '+'; base <= 0 detects "0x" (lower-case x) and "0". The value wraps
// at 32 bits, so the result is always within the 32-bit range.
long wcstol(const wchar_t* s, wchar_t** end, int base);
// Skips spaces and tabs, then sign, digits, fraction and exponent.
double wcstod(const wchar_t* s, wchar_t** end);
int _wtoi(const wchar_t* s);
long _wtol(const wchar_t* s);
double _wtof(const wchar_t* s);

// --- formatted output and input engines ---
// Output routine: receives count characters; returns 0 on success, anything else on failure.
using FioOutputRoutine = int (*)(const wchar_t* chars, int count, intptr_t arg);
// Input routine: returns the next character, or -1 at the end of the input.
using FioInputRoutine = int (*)(intptr_t arg);

// Returns the number of characters produced, or -1 when the output routine fails.
int fioFormatV(const wchar_t* format, va_list args, FioOutputRoutine output, intptr_t arg);
// Returns the number of conversions assigned, or -1 when none was assigned and the input ended.
// The character read ahead is stored through unget when it is given.
int fioScanV(const wchar_t* format, FioInputRoutine input, intptr_t arg, int* unget, va_list args);

// Output routines and input routine of the front ends (exposed for tests).
// printbuf: arg is a file descriptor; characters from 256 up are dropped.
int printbuf(const wchar_t* chars, int count, intptr_t fd);
// putbuf: arg points to a PutBufCursor.
struct PutBufCursor {
    wchar_t* pos;
    wchar_t* end; // one past the last position that may be written
};
int putbuf(const wchar_t* chars, int count, intptr_t cursor);
// getbuf: arg points to a const wchar_t* cursor.
int getbuf(intptr_t cursor);

// --- front ends ---
int wprintf(const wchar_t* format, ...);
int vwprintf(const wchar_t* format, va_list args);
// Writes at most size characters including the terminator (always terminated when size > 0);
// returns the count, or -1 when the output did not fit or an argument is null.
int swprintf(wchar_t* buffer, int size, const wchar_t* format, ...);
int vswprintf(wchar_t* buffer, int size, const wchar_t* format, va_list args);
int swscanf(const wchar_t* text, const wchar_t* format, ...);
// Formats through the platform's strftime (format narrowed to its low bytes); returns the count
// written, 0 for an empty format or when the result does not fit.
size_t wcsftime(wchar_t* buffer, size_t size, const wchar_t* format, const struct tm* time);

} // namespace Support
