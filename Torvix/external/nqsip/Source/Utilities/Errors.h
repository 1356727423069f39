#pragma once
// Result words of the line library (32 bits: level, facility, sub-facility, code) and the
// process-wide registry of message tables, one table per facility.

#include <cstdint>

#include "external/nqsip/Source/Utilities/DataStructUtils.h"
#include "external/nqsip/Source/Utilities/ThreadSafeUtils.h"

namespace NQSIP {

// Every argument is masked to its field, so a wider value never leaks into another field.
constexpr uint32_t ComposeWord(uint32_t level, uint32_t facility, uint32_t subFacility, uint32_t code)
{
    return ((level & 0x3u) << 30) | ((facility & 0x3Fu) << 24) | ((subFacility & 0xFFu) << 16) | (code & 0xFFFFu);
}
constexpr uint32_t ConstructSuccess(uint32_t facility, uint32_t subFacility, uint32_t code)
{
    return ComposeWord(0, facility, subFacility, code);
}
constexpr uint32_t ConstructError(uint32_t facility, uint32_t subFacility, uint32_t code)
{
    return ComposeWord(1, facility, subFacility, code);
}
constexpr uint32_t ConstructWarning(uint32_t facility, uint32_t subFacility, uint32_t code)
{
    return ComposeWord(2, facility, subFacility, code);
}
constexpr uint32_t ConstructFatalError(uint32_t facility, uint32_t subFacility, uint32_t code)
{
    return ComposeWord(3, facility, subFacility, code);
}
constexpr uint32_t ExtractErrorLevel(uint32_t word) { return word >> 30; }
constexpr uint32_t ExtractFacilityCode(uint32_t word) { return (word >> 24) & 0x3Fu; }
constexpr uint32_t ExtractFacilitySubCode(uint32_t word) { return (word >> 16) & 0xFFu; }
constexpr uint32_t ExtractErrorCode(uint32_t word) { return word & 0xFFFFu; }
constexpr bool IsSuccess(uint32_t word) { return ExtractErrorLevel(word) == 0; }
constexpr bool IsError(uint32_t word) { return ExtractErrorLevel(word) == 1; }
constexpr bool IsWarning(uint32_t word) { return ExtractErrorLevel(word) == 2; }
constexpr bool IsFatalError(uint32_t word) { return ExtractErrorLevel(word) == 3; }

// The usual success word and the general failure.
constexpr uint32_t kSuccess = ConstructSuccess(1, 0, 0);
constexpr uint32_t kFailure = ConstructError(1, 0, 0);

// Facility numbers, module names, code names and table sizes, from the table file.
#define NQ_FACILITY_BEGIN(prefix, table, facility, module)                                                     \
    constexpr uint32_t k##prefix##Facility = facility;                                                       \
    constexpr const char* k##prefix##ModuleName = module;                                                    \
    extern const char* const table[];                                                                        \
    enum et##prefix##Error {
#define NQ_ERROR(prefix, name, text) e##prefix##_##name,
#define NQ_FACILITY_END(prefix)                                                                              \
    e##prefix##_Count                                                                                        \
    }                                                                                                        \
    ;                                                                                                        \
    inline uint32_t prefix##Error(et##prefix##Error code) { return ConstructError(k##prefix##Facility, 0, code); }
#include "external/nqsip/Source/Utilities/ErrorTables.def"
#undef NQ_FACILITY_BEGIN
#undef NQ_ERROR
#undef NQ_FACILITY_END

// One registered facility; its name and texts are the caller's constants, not copied.
class CModule : public CListElement {
public:
    CModule(const char* name, uint8_t facility, uint8_t subFacility, const char* const* messages, int count)
        : m_pName(name), m_facility(facility), m_subFacility(subFacility), m_ppMessages(messages),
          m_messageCount(count)
    {
    }
    // The key is a 16-bit value: facility in the low byte, sub-facility in the high byte.
    int Match(void* key, unsigned long keyLength) override;
    using CListElement::Match;
    const char* GetErrorString(int code) const;
    const char* GetName() const { return m_pName; }

private:
    const char* m_pName;
    uint8_t m_facility;
    uint8_t m_subFacility;
    const char* const* m_ppMessages;
    int m_messageCount;
};

class CError {
public:
    static CError* TheErrorObject;
    static void CreateInstance();
    static void DestroyInstance();

    ~CError();
    int RegisterModule(const char* name, uint8_t facility, uint8_t subFacility, const char* const* messages,
                       int count);
    const char* GetErrorString(uint32_t word);

private:
    CError() = default;
    CMutexList m_modules;
};

void CreateErrorObject();
void DestroyErrorObject();
int RegisterErrors(const char* name, uint8_t facility, uint8_t subFacility, const char* const* messages, int count);
// The text of a word; "N/A" when its facility or code has none; null before CreateErrorObject.
const char* GetErrorMessage(uint32_t word);
// A word's text for log lines, never null.
const char* ErrorText(uint32_t word);

} // namespace NQSIP
