#pragma once
// A compiled regular expression over PCRE2 and the result of one match. Wide texts are matched
// as 8-bit text (characters above 255 dropped); captured groups come back as wide texts.

#include "core/Array.h"
#include "core/StringA.h"
#include "core/StringW.h"

struct pcre2_real_code_8;

namespace Regex {

class CMatch {
public:
    // Start and end offset of one capturing group; -1, -1 for a group that took no part.
    struct GroupPosition {
        int start = -1;
        int end = -1;
        bool operator==(const GroupPosition& other) const { return start == other.start && end == other.end; }
    };

    CMatch();
    // count pairs of offsets from vector: the whole match, then the groups.
    CMatch(const char* subject, const int* vector, int count);
    virtual ~CMatch();
    CMatch(const CMatch& other) = default;
    CMatch& operator=(const CMatch& other) = default;

    void Clear();
    bool IsSuccessful() const { return m_bSuccessful; }
    int GetStart() const { return m_nStart; }
    // The offset of the last byte of the whole match.
    int GetEnd() const { return m_nEnd - 1; }
    // One past the last byte of the whole match.
    int GetEndOffset() const { return m_nEnd; }
    Utils::CStringW GetGroup() const;
    const Utils::CArray<Utils::CStringW>& GetSubGroups() const { return m_SubGroups; }
    const Utils::CArray<GroupPosition>& GetGroupPositions() const { return m_GroupPositions; }
    Utils::CStringW GetCombinedSubGroups() const;
    const Utils::CStringA& GetSubject() const { return m_sSubject; }

private:
    int m_nStart;
    int m_nEnd;
    bool m_bSuccessful;
    Utils::CStringA m_sSubject;
    Utils::CArray<Utils::CStringW> m_SubGroups;
    Utils::CArray<GroupPosition> m_GroupPositions;
};

class CRegex {
public:
    // Room for the whole match and nine groups; a match that sets more groups is unsuccessful.
    static constexpr int kMaxPairs = 10;
    // Bounds on one match, so that no pattern can keep its caller busy for long.
    static constexpr unsigned int kMatchLimit = 1000000;
    static constexpr unsigned int kHeapLimitKiB = 16 * 1024;

    CRegex();
    explicit CRegex(const char* pattern);
    explicit CRegex(const wchar_t* pattern);
    // A copy compiles nothing anew but owns a separate copy of the compiled pattern.
    CRegex(const CRegex& other);
    CRegex& operator=(const CRegex& other);
    CRegex(CRegex&& other) noexcept;
    CRegex& operator=(CRegex&& other) noexcept;
    virtual ~CRegex();

    bool Compile(const char* pattern);
    bool Compile(const wchar_t* pattern);
    void Cleanup();
    bool IsCompiled() const { return m_pCode != nullptr; }
    CMatch Match(const char* subject, int offset) const;
    CMatch Match(const wchar_t* subject, int offset) const;
    // The next match in the same subject after the end of match's whole match.
    bool NextMatch(CMatch& match) const;
    // Nothing to prepare with PCRE2's interpreter: true once a pattern is compiled.
    bool Study();
    Utils::CStringW GetLastError() const { return m_sLastError; }

private:
    void CopyFrom(const CRegex& other);

    pcre2_real_code_8* m_pCode;
    Utils::CStringW m_sLastError;
};

} // namespace Regex
