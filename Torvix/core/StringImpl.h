#pragma once
// The storage and editing logic shared by CStringA and CStringW. Private to StringA.cpp and
// StringW.cpp: each supplies its character traits, and their members forward here.
//
// Traits supplies: Char, Length (unbounded text length), Compare (sign of the first difference),
// IsDigit, ToUpper and ToLower.

#include <climits>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/MemBuffer.h"

namespace Utils {
namespace StringImpl {

// Largest text a string accepts; keeps capacity arithmetic and block sizes inside int range.
constexpr int kMaxLength = INT_MAX / 8;

template <class S, class Traits>
struct Ops {
    using Char = typename Traits::Char;
    using UChar = std::make_unsigned_t<Char>;

    // ---- raw characters ----

    static int CapacityFor(int count)
    {
        if (count < 0)
            count = 0;
        return (count / S::kInlineSize + 1) * S::kInlineSize;
    }

    static int TextLength(const Char* text)
    {
        if (text == nullptr)
            return 0;
        size_t n = Traits::Length(text);
        return n > static_cast<size_t>(kMaxLength) ? kMaxLength : static_cast<int>(n);
    }

    // Length of text, stopping at its terminator or after max characters.
    static int BoundedLength(const Char* text, int max)
    {
        int n = 0;
        while (n < max && text[n] != 0)
            ++n;
        return n;
    }

    static Char* NewBlock(int capacity)
    {
        void* block = bufalloc(__FILE__, __LINE__, static_cast<unsigned int>(capacity) * sizeof(Char));
        if (block != nullptr)
            std::memset(block, 0, static_cast<size_t>(capacity) * sizeof(Char));
        return static_cast<Char*>(block);
    }

    static void FreeBlock(Char* block)
    {
        buffree(__FILE__, __LINE__, block);
    }

    static void CopyChars(Char* dst, const Char* src, int count)
    {
        if (count > 0)
            std::memmove(dst, src, static_cast<size_t>(count) * sizeof(Char));
    }

    // ---- storage ----

    static void Init(S& s)
    {
        std::memset(s.m_szInline, 0, sizeof(s.m_szInline));
        s.m_pBuffer = s.m_szInline;
        s.m_nCapacity = S::kInlineSize;
        s.m_nLength = 0;
    }

    static void Destroy(S& s)
    {
        FreeAnyAllocatedMemory(s);
        s.m_nCapacity = 0;
        s.m_nLength = 0;
    }

    static void FreeAnyAllocatedMemory(S& s)
    {
        if (s.m_pBuffer != nullptr && s.m_pBuffer != s.m_szInline)
            FreeBlock(s.m_pBuffer);
        s.m_pBuffer = nullptr;
    }

    static void SetSelfToEmpty(S& s)
    {
        if (s.m_pBuffer != s.m_szInline)
            FreeAnyAllocatedMemory(s);
        s.m_pBuffer = s.m_szInline;
        s.m_nCapacity = S::kInlineSize;
        s.m_nLength = 0;
        s.m_szInline[0] = 0;
    }

    static void Empty(S& s)
    {
        SetSelfToEmpty(s);
        std::memset(s.m_szInline, 0, sizeof(s.m_szInline));
    }

    // Empties the string and gives it room for count characters; false when memory ran out.
    static bool AllocateRequiredMemory(S& s, int count)
    {
        Empty(s);
        if (count > kMaxLength)
            return false;
        int capacity = CapacityFor(count);
        if (capacity == S::kInlineSize)
            return true;
        Char* block = NewBlock(capacity);
        if (block == nullptr)
            return false;
        s.m_pBuffer = block;
        s.m_nCapacity = capacity;
        return true;
    }

    // Without keep the text is gone afterwards; with keep the first count characters survive and the
    // buffer never shrinks. The length is left to the caller. False when memory ran out: the string
    // is then unchanged (keep) or empty (no keep).
    static bool SetSize(S& s, int count, bool keep)
    {
        if (count > kMaxLength)
            return false;
        int capacity = CapacityFor(count);
        if (!keep) {
            if (capacity == s.m_nCapacity) {
                std::memset(s.m_pBuffer, 0, static_cast<size_t>(s.m_nCapacity) * sizeof(Char));
                return true;
            }
            return AllocateRequiredMemory(s, count);
        }
        if (s.m_nCapacity >= capacity)
            return true;
        Char* block = NewBlock(capacity);
        if (block == nullptr)
            return false;
        int keepCount = count < s.m_nLength ? count : s.m_nLength;
        CopyChars(block, s.m_pBuffer, keepCount);
        block[keepCount] = 0;
        if (s.m_pBuffer == s.m_szInline)
            std::memset(s.m_szInline, 0, sizeof(s.m_szInline));
        else
            FreeBlock(s.m_pBuffer);
        s.m_pBuffer = block;
        s.m_nCapacity = capacity;
        return true;
    }

    // Room for count characters and the terminator, the text kept. Capacities are whole steps, so a
    // count below the capacity always fits: checked here, out of the growth path, for cheap appends.
    static bool IncreaseRequiredMemoryIfNeeded(S& s, int count)
    {
        return count < s.m_nCapacity || SetSize(s, count, true);
    }

    static bool PointsInside(const S& s, const Char* text)
    {
        return text != nullptr && s.m_pBuffer != nullptr && text >= s.m_pBuffer &&
               text < s.m_pBuffer + s.m_nCapacity;
    }

    // Puts exactly count characters (none of them aliasing the string) in place of the text.
    static S& Assign(S& s, const Char* text, int count)
    {
        if (!SetSize(s, count, false)) {
            SetSelfToEmpty(s);
            return s;
        }
        CopyChars(s.m_pBuffer, text, count);
        s.m_pBuffer[count] = 0;
        s.m_nLength = count;
        return s;
    }

    static void InternalCopy(S& s, const Char* text)
    {
        int length = TextLength(text);
        if (length == 0) {
            SetSelfToEmpty(s);
            return;
        }
        if (!AllocateRequiredMemory(s, length))
            return;
        CopyChars(s.m_pBuffer, text, length);
        s.m_pBuffer[length] = 0;
        s.m_nLength = length;
    }

    static S& AssignFrom(S& s, const S& other)
    {
        if (&other != &s)
            InternalCopy(s, other.m_pBuffer);
        return s;
    }

    static void AppendChars(S& s, const Char* text, int count)
    {
        if (text == nullptr || count <= 0)
            return;
        if (PointsInside(s, text)) {
            // Growing may free the very characters being appended.
            S copy(text, count);
            AppendChars(s, copy.m_pBuffer, copy.m_nLength);
            return;
        }
        if (count > kMaxLength - s.m_nLength)
            return;
        int newLength = s.m_nLength + count;
        if (!IncreaseRequiredMemoryIfNeeded(s, newLength))
            return;
        CopyChars(s.m_pBuffer + s.m_nLength, text, count);
        s.m_pBuffer[newLength] = 0;
        s.m_nLength = newLength;
    }

    // ---- copying ----

    static S& Copy(S& s, const Char* text)
    {
        if (text != nullptr && text == s.m_pBuffer)
            return s;
        return Copy(s, text, TextLength(text));
    }

    static S& Copy(S& s, const Char* text, int count)
    {
        if (text != nullptr && text == s.m_pBuffer)
            return s;
        if (text == nullptr || count <= 0) {
            SetSelfToEmpty(s);
            return s;
        }
        if (count > kMaxLength)
            count = kMaxLength;
        // A text that ends before count characters is taken up to its end.
        count = BoundedLength(text, count);
        if (PointsInside(s, text)) {
            S copy(text, count);
            return Copy(s, copy.m_pBuffer, copy.m_nLength);
        }
        return Assign(s, text, count);
    }

    static S& Copy(S& s, Char ch)
    {
        // The character 0 gives the empty string, so the length always matches the text.
        Char text[2] = {ch, 0};
        return Copy(s, text, ch == 0 ? 0 : 1);
    }

    // Exactly count characters, embedded 0 included.
    static S& CopyExact(S& s, const Char* data, int count)
    {
        if (data == nullptr || count <= 0 || count > kMaxLength) {
            SetSelfToEmpty(s);
            return s;
        }
        if (PointsInside(s, data)) {
            S copy;
            CopyExact(copy, data, count);
            return CopyExact(s, copy.m_pBuffer, count);
        }
        return Assign(s, data, count);
    }

    // ---- concatenation ----

    static S& Append(S& s, const Char* text)
    {
        AppendChars(s, text, TextLength(text));
        return s;
    }

    static S& Append(S& s, Char ch)
    {
        // Appending 0 would count a character that the text no longer shows.
        if (ch != 0)
            AppendChars(s, &ch, 1);
        return s;
    }

    static S& Append(S& s, const S& other)
    {
        return Append(s, other.m_pBuffer);
    }

    template <class T>
    static S Concat(const S& s, const T& tail)
    {
        S result(s);
        Append(result, tail);
        return result;
    }

    // ---- comparison ----

    // Puts the sign of the comparison in sign; false when either side has no buffer.
    static bool Compare(const Char* a, const Char* b, int& sign)
    {
        if (a == nullptr || b == nullptr)
            return false;
        sign = Traits::Compare(a, b);
        return true;
    }

    static bool Equal(const S& s, const Char* text)
    {
        int sign = 0;
        return Compare(s.m_pBuffer, text, sign) && sign == 0;
    }

    static bool Less(const S& a, const S& b)
    {
        int sign = 0;
        return Compare(a.m_pBuffer, b.m_pBuffer, sign) && sign < 0;
    }

    static bool Greater(const S& a, const S& b)
    {
        int sign = 0;
        return Compare(a.m_pBuffer, b.m_pBuffer, sign) && sign > 0;
    }

    // ---- access ----

    static Char* GetBuffer(S& s, int count)
    {
        if (count <= 0)
            return nullptr;
        if (count >= s.m_nCapacity) {
            if (!SetSize(s, count, true))
                return nullptr;
            s.m_nLength = count;
        }
        return s.m_pBuffer;
    }

    static void ReleaseBuffer(S& s, int count)
    {
        if (count <= 0)
            return;
        if (count >= s.m_nCapacity && !SetSize(s, count, true))
            return;
        s.m_nLength = count;
        s.m_pBuffer[count] = 0;
    }

    static Char GetAt(const S& s, int index)
    {
        if (s.m_pBuffer == nullptr || index < 0 || index >= s.m_nLength)
            return 0;
        return s.m_pBuffer[index];
    }

    static int SetAt(S& s, int index, Char ch)
    {
        if (s.m_pBuffer == nullptr || index < 0 || index >= s.m_nLength)
            return -1;
        s.m_pBuffer[index] = ch;
        return index;
    }

    // ---- search ----

    // First i >= start where the length characters of text stand; the caller has checked length.
    static int FindRun(const S& s, const Char* text, int length, int start)
    {
        for (int i = start; i + length <= s.m_nLength; ++i) {
            if (s.m_pBuffer[i] == text[0] &&
                std::memcmp(s.m_pBuffer + i, text, static_cast<size_t>(length) * sizeof(Char)) == 0)
                return i;
        }
        return -1;
    }

    static int FindChar(const S& s, Char ch, int start)
    {
        for (int i = start; i < s.m_nLength; ++i) {
            if (s.m_pBuffer[i] == ch)
                return i;
        }
        return -1;
    }

    static int ReverseFind(const S& s, Char ch)
    {
        if (ch == 0)
            return s.m_nLength;
        for (int i = s.m_nLength - 1; i >= 0; --i) {
            if (s.m_pBuffer[i] == ch)
                return i;
        }
        return -1;
    }

    static bool EndsWith(const S& s, const Char* text)
    {
        int length = TextLength(text);
        if (length == 0 || length > s.m_nLength)
            return false;
        return s.Find(text, s.m_nLength - length) == s.m_nLength - length;
    }

    // ---- substrings ----

    static S Left(const S& s, unsigned int count)
    {
        if (count >= static_cast<unsigned int>(s.m_nLength))
            return s;
        return S(s.m_pBuffer, static_cast<int>(count));
    }

    static S Right(const S& s, unsigned int count)
    {
        if (count >= static_cast<unsigned int>(s.m_nLength))
            return S();
        return S(s.m_pBuffer + count, s.m_nLength - static_cast<int>(count));
    }

    static S Left(const S& s, const Char* text)
    {
        int index = s.Find(text, 0);
        if (index < 0)
            return S();
        return S(s.m_pBuffer, index);
    }

    static S Right(const S& s, const Char* text)
    {
        if (s.m_nLength == 0)
            return S();
        int index = s.Find(text, 0);
        if (index < 0)
            return S();
        int from = index + TextLength(text);
        return S(s.m_pBuffer + from, s.m_nLength - from);
    }

    static S Mid(const S& s, int start, int count)
    {
        if (start >= s.m_nLength || count < 0)
            return S();
        if (start < 0)
            start = 0;
        if (count > s.m_nLength - start)
            count = s.m_nLength - start;
        return S(s.m_pBuffer + start, count);
    }

    static S ExtractData(const S& s, Char open, Char close)
    {
        S result;
        if (s.m_nLength == 0)
            return result;
        bool opened = false;
        for (int i = 0; i < s.m_nLength; ++i) {
            Char c = s.m_pBuffer[i];
            if (!opened) {
                if (c == open)
                    opened = true;
                else if (c == close)
                    return S();
            } else if (c == close) {
                return result;
            } else {
                Append(result, c);
            }
        }
        // No closing character after the opening one.
        return S();
    }

    static S StripNonNumeric(const S& s)
    {
        S result;
        for (int i = 0; i < s.m_nLength; ++i) {
            if (Traits::IsDigit(s.m_pBuffer[i]))
                Append(result, s.m_pBuffer[i]);
        }
        return result;
    }

    // ---- editing ----

    // Drops control characters and spaces at both ends.
    static void Trim(S& s)
    {
        int first = 0;
        while (first < s.m_nLength && static_cast<UChar>(s.m_pBuffer[first]) < 33)
            ++first;
        int last = s.m_nLength;
        while (last > first && static_cast<UChar>(s.m_pBuffer[last - 1]) < 33)
            --last;
        if (first == 0 && last == s.m_nLength)
            return;
        if (first == last) {
            SetSelfToEmpty(s);
            return;
        }
        S inner(s.m_pBuffer + first, last - first);
        s = inner;
    }

    static S& Trim(S& s, unsigned int count)
    {
        if (count >= static_cast<unsigned int>(s.m_nLength)) {
            SetSelfToEmpty(s);
            return s;
        }
        s.m_nLength -= static_cast<int>(count);
        s.m_pBuffer[s.m_nLength] = 0;
        return s;
    }

    static S& Replace(S& s, const Char* what, const Char* with)
    {
        int whatLength = TextLength(what);
        if (s.m_nLength == 0 || whatLength == 0)
            return s;
        if (PointsInside(s, what) || PointsInside(s, with)) {
            // The texts would move under us while the buffer changes.
            S whatCopy(what);
            S withCopy(with);
            return Replace(s, whatCopy.m_pBuffer, withCopy.m_pBuffer);
        }
        int withLength = TextLength(with);
        int index = s.Find(what, 0);
        while (index >= 0) {
            if (withLength - whatLength > kMaxLength - s.m_nLength)
                break;
            int newLength = s.m_nLength - whatLength + withLength;
            if (s.m_nCapacity < newLength + 1 && !SetSize(s, newLength, true))
                break;
            int tail = s.m_nLength - index - whatLength;
            CopyChars(s.m_pBuffer + index + withLength, s.m_pBuffer + index + whatLength, tail);
            CopyChars(s.m_pBuffer + index, with, withLength);
            s.m_nLength = newLength;
            s.m_pBuffer[s.m_nLength] = 0;
            int next = index + withLength;
            if (next >= s.m_nLength)
                break;
            index = s.Find(what, next);
        }
        return s;
    }

    static void Replace(S& s, Char what, Char with)
    {
        for (int i = 0; i < s.m_nLength; ++i) {
            if (s.m_pBuffer[i] == what)
                s.m_pBuffer[i] = with;
        }
    }

    static void Insert(S& s, int index, Char ch)
    {
        if (ch == 0)
            return;
        // A negative index counts as a large unsigned value and so appends.
        if (static_cast<unsigned int>(index) >= static_cast<unsigned int>(s.m_nLength)) {
            Append(s, ch);
            return;
        }
        if (s.m_nLength >= kMaxLength || !IncreaseRequiredMemoryIfNeeded(s, s.m_nLength + 1))
            return;
        CopyChars(s.m_pBuffer + index + 1, s.m_pBuffer + index, s.m_nLength - index);
        s.m_pBuffer[index] = ch;
        ++s.m_nLength;
        s.m_pBuffer[s.m_nLength] = 0;
    }

    static bool Delete(S& s, int start, int count)
    {
        if (s.m_pBuffer == nullptr || start < 0 || start >= s.m_nLength || count <= 0)
            return false;
        if (count > s.m_nLength - start)
            count = s.m_nLength - start;
        CopyChars(s.m_pBuffer + start, s.m_pBuffer + start + count, s.m_nLength - start - count);
        s.m_nLength -= count;
        s.m_pBuffer[s.m_nLength] = 0;
        return true;
    }

    static void Reverse(S& s)
    {
        for (int i = 0, j = s.m_nLength - 1; i < j; ++i, --j) {
            Char c = s.m_pBuffer[i];
            s.m_pBuffer[i] = s.m_pBuffer[j];
            s.m_pBuffer[j] = c;
        }
    }

    static void FillWith(S& s, Char ch)
    {
        for (int i = 0; i < s.m_nLength; ++i)
            s.m_pBuffer[i] = ch;
    }

    static void MakeUpper(S& s)
    {
        for (int i = 0; i < s.m_nLength; ++i)
            s.m_pBuffer[i] = Traits::ToUpper(s.m_pBuffer[i]);
    }

    static void MakeLower(S& s)
    {
        for (int i = 0; i < s.m_nLength; ++i)
            s.m_pBuffer[i] = Traits::ToLower(s.m_pBuffer[i]);
    }

    // ---- numbers ----

    // Digits, with one leading minus sign and dots between digits.
    static bool IsNumeric(const S& s)
    {
        if (s.m_nLength == 0)
            return false;
        for (int i = 0; i < s.m_nLength; ++i) {
            Char c = s.m_pBuffer[i];
            if (Traits::IsDigit(c))
                continue;
            if (c == '-' && i == 0 && s.m_nLength > 1)
                continue;
            if (c == '.' && i > 0 && i < s.m_nLength - 1)
                continue;
            return false;
        }
        return true;
    }
};

} // namespace StringImpl
} // namespace Utils
