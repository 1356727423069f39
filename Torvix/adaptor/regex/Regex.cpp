#define PCRE2_CODE_UNIT_WIDTH 8
#include "adaptor/regex/Regex.h"

#include <pcre2.h>

#include <memory>
#include <string>

#include "core/LateLibrary.h"
#include "core/TextConversion.h"

namespace Regex {

namespace {

// PCRE2's functions, from its library loaded at the first pattern compiled: a process that
// compiles none never maps it.
struct SPcre2 {
    // Named as the header names them; decltype reads their declarations without linking them.
    decltype(&::pcre2_compile) compile;
    decltype(&::pcre2_code_copy) codeCopy;
    decltype(&::pcre2_code_free) codeFree;
    decltype(&::pcre2_get_error_message) errorMessage;
    decltype(&::pcre2_match) match;
    decltype(&::pcre2_match_data_create) matchDataCreate;
    decltype(&::pcre2_match_data_free) matchDataFree;
    decltype(&::pcre2_get_ovector_pointer) ovector;
    decltype(&::pcre2_match_context_create) contextCreate;
    decltype(&::pcre2_match_context_free) contextFree;
    decltype(&::pcre2_set_match_limit) setMatchLimit;
    decltype(&::pcre2_set_heap_limit) setHeapLimit;
};

Utils::CLateLibrary& Library()
{
    static Utils::CLateLibrary library("libpcre2-8.so.0");
    return library;
}

// Null when the library or one of its functions is missing; error then says why.
const SPcre2* Pcre2(std::string* error = nullptr)
{
    static std::string failed;
    static const SPcre2* const functions = [] {
        static SPcre2 found;
        Utils::CLateLibrary& pcre2 = Library();
        const bool all = pcre2.FindInto(found.compile, ORS_LATE_NAME(pcre2_compile), &failed) &&
                         pcre2.FindInto(found.codeCopy, ORS_LATE_NAME(pcre2_code_copy), &failed) &&
                         pcre2.FindInto(found.codeFree, ORS_LATE_NAME(pcre2_code_free), &failed) &&
                         pcre2.FindInto(found.errorMessage, ORS_LATE_NAME(pcre2_get_error_message), &failed) &&
                         pcre2.FindInto(found.match, ORS_LATE_NAME(pcre2_match), &failed) &&
                         pcre2.FindInto(found.matchDataCreate, ORS_LATE_NAME(pcre2_match_data_create), &failed) &&
                         pcre2.FindInto(found.matchDataFree, ORS_LATE_NAME(pcre2_match_data_free), &failed) &&
                         pcre2.FindInto(found.ovector, ORS_LATE_NAME(pcre2_get_ovector_pointer), &failed) &&
                         pcre2.FindInto(found.contextCreate, ORS_LATE_NAME(pcre2_match_context_create), &failed) &&
                         pcre2.FindInto(found.contextFree, ORS_LATE_NAME(pcre2_match_context_free), &failed) &&
                         pcre2.FindInto(found.setMatchLimit, ORS_LATE_NAME(pcre2_set_match_limit), &failed) &&
                         pcre2.FindInto(found.setHeapLimit, ORS_LATE_NAME(pcre2_set_heap_limit), &failed);
        return all ? &found : nullptr;
    }();
    if (functions == nullptr && error != nullptr)
        *error = failed;
    return functions;
}

// One match context with the limits, shared by every match of the process; PCRE2 only reads it.
// Asked for only once a pattern is compiled, so the library is loaded by then.
pcre2_match_context* LimitedContext()
{
    struct Free {
        void operator()(pcre2_match_context* context) const { Pcre2()->contextFree(context); }
    };
    static const std::unique_ptr<pcre2_match_context, Free> context = [] {
        const SPcre2* pcre2 = Pcre2();
        std::unique_ptr<pcre2_match_context, Free> made(pcre2->contextCreate(nullptr));
        if (made) {
            pcre2->setMatchLimit(made.get(), CRegex::kMatchLimit);
            pcre2->setHeapLimit(made.get(), CRegex::kHeapLimitKiB);
        }
        return made;
    }();
    return context.get();
}

int OffsetOf(PCRE2_SIZE value) { return value == PCRE2_UNSET ? -1 : static_cast<int>(value); }

} // namespace

// ---- CMatch --------------------------------------------------------------------------------

CMatch::CMatch() : m_nStart(-1), m_nEnd(0), m_bSuccessful(false) {}

CMatch::CMatch(const char* subject, const int* vector, int count)
    : m_nStart(-1), m_nEnd(0), m_bSuccessful(true), m_sSubject(subject)
{
    if (vector == nullptr || count <= 0)
        return;
    m_nStart = vector[0];
    m_nEnd = vector[1];
    for (int i = 1; i < count; ++i) {
        GroupPosition position{vector[2 * i], vector[2 * i + 1]};
        m_GroupPositions.Add(position);
        if (position.start >= 0 && position.end >= position.start)
            m_SubGroups.Add(Utils::ConvertToUnicode(m_sSubject.Mid(position.start, position.end - position.start)));
        else
            m_SubGroups.Add(Utils::CStringW());
    }
}

CMatch::~CMatch() = default;

void CMatch::Clear()
{
    m_nStart = -1;
    m_nEnd = 0;
    m_bSuccessful = false;
    m_SubGroups.RemoveAll();
}

Utils::CStringW CMatch::GetGroup() const
{
    if (m_nStart < 0 || m_nEnd <= 0)
        return Utils::CStringW();
    return Utils::ConvertToUnicode(m_sSubject.Mid(m_nStart, m_nEnd - m_nStart));
}

Utils::CStringW CMatch::GetCombinedSubGroups() const
{
    Utils::CSyncAutoLock guard(m_SubGroups.Lock());
    Utils::CStringW combined;
    for (unsigned int i = 0; i < m_SubGroups.GetSize(); ++i)
        combined += m_SubGroups[i];
    return combined;
}

// ---- CRegex --------------------------------------------------------------------------------

CRegex::CRegex() : m_pCode(nullptr) {}

CRegex::CRegex(const char* pattern) : m_pCode(nullptr) { Compile(pattern); }

CRegex::CRegex(const wchar_t* pattern) : m_pCode(nullptr) { Compile(pattern); }

CRegex::CRegex(const CRegex& other) : m_pCode(nullptr) { CopyFrom(other); }

CRegex& CRegex::operator=(const CRegex& other)
{
    if (&other != this) {
        Cleanup();
        CopyFrom(other);
    }
    return *this;
}

CRegex::CRegex(CRegex&& other) noexcept : m_pCode(other.m_pCode), m_sLastError(other.m_sLastError)
{
    other.m_pCode = nullptr;
}

CRegex& CRegex::operator=(CRegex&& other) noexcept
{
    if (&other != this) {
        Cleanup();
        m_pCode = other.m_pCode;
        m_sLastError = other.m_sLastError;
        other.m_pCode = nullptr;
    }
    return *this;
}

CRegex::~CRegex() { Cleanup(); }

void CRegex::CopyFrom(const CRegex& other)
{
    // Each object frees its own compiled pattern, so a copy never shares the source's.
    m_pCode = other.m_pCode != nullptr ? Pcre2()->codeCopy(other.m_pCode) : nullptr;
    m_sLastError = other.m_sLastError;
}

bool CRegex::Compile(const char* pattern)
{
    Cleanup();
    std::string missing;
    const SPcre2* pcre2 = Pcre2(&missing);
    if (pcre2 == nullptr) {
        m_sLastError.Format(L"Error compiling pattern: %ls",
                            static_cast<const wchar_t*>(Utils::ConvertToUnicode(missing.c_str())));
        return false;
    }
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    m_pCode = pcre2->compile(reinterpret_cast<PCRE2_SPTR>(pattern != nullptr ? pattern : ""), PCRE2_ZERO_TERMINATED,
                             0, &errorCode, &errorOffset, nullptr);
    if (m_pCode != nullptr)
        return true;
    PCRE2_UCHAR text[256];
    if (pcre2->errorMessage(errorCode, text, sizeof(text)) < 0)
        text[0] = 0;
    m_sLastError.Format(L"Error compiling pattern at offset %d: %ls", static_cast<int>(errorOffset),
                        static_cast<const wchar_t*>(Utils::ConvertToUnicode(reinterpret_cast<const char*>(text))));
    return false;
}

bool CRegex::Compile(const wchar_t* pattern)
{
    return Compile(static_cast<const char*>(Utils::ConvertToSingleByte(pattern != nullptr ? pattern : L"")));
}

void CRegex::Cleanup()
{
    // A pattern was compiled, so the library is loaded; without one nothing loads it.
    if (m_pCode != nullptr)
        Pcre2()->codeFree(m_pCode);
    m_pCode = nullptr;
    m_sLastError.Empty();
}

CMatch CRegex::Match(const char* subject, int offset) const
{
    if (m_pCode == nullptr || subject == nullptr || offset < 0)
        return CMatch();
    const SPcre2* pcre2 = Pcre2();
    pcre2_match_data* data = pcre2->matchDataCreate(kMaxPairs, nullptr);
    if (data == nullptr)
        return CMatch();
    const Utils::CStringA text(subject);
    int result = pcre2->match(m_pCode, reinterpret_cast<PCRE2_SPTR>(static_cast<const char*>(text)),
                             static_cast<PCRE2_SIZE>(text.GetLength()), static_cast<PCRE2_SIZE>(offset), 0, data,
                             LimitedContext());
    CMatch match;
    if (result > 0) {
        const PCRE2_SIZE* offsets = pcre2->ovector(data);
        int vector[2 * kMaxPairs];
        for (int i = 0; i < 2 * result; ++i)
            vector[i] = OffsetOf(offsets[i]);
        match = CMatch(text, vector, result);
    }
    pcre2->matchDataFree(data);
    return match;
}

CMatch CRegex::Match(const wchar_t* subject, int offset) const
{
    return Match(static_cast<const char*>(Utils::ConvertToSingleByte(subject != nullptr ? subject : L"")), offset);
}

bool CRegex::NextMatch(CMatch& match) const
{
    // After an empty match the search moves on by one byte, so that it always ends.
    int offset = match.GetEndOffset();
    if (match.GetStart() == offset)
        ++offset;
    if (!match.IsSuccessful() || offset > match.GetSubject().GetLength()) {
        match = CMatch();
        return false;
    }
    match = Match(static_cast<const char*>(match.GetSubject()), offset);
    return match.IsSuccessful();
}

bool CRegex::Study()
{
    if (m_pCode != nullptr)
        return true;
    m_sLastError = L"Error studying pattern: no compiled pattern";
    return false;
}

} // namespace Regex
