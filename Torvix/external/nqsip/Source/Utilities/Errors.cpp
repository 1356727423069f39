#include "external/nqsip/Source/Utilities/Errors.h"

#include <atomic>

namespace NQSIP {

#define NQ_FACILITY_BEGIN(prefix, table, facility, module) const char* const table[] = {
#define NQ_ERROR(prefix, name, text) text,
#define NQ_FACILITY_END(prefix) };
#include "external/nqsip/Source/Utilities/ErrorTables.def"
#undef NQ_FACILITY_BEGIN
#undef NQ_ERROR
#undef NQ_FACILITY_END

namespace {
// Published once; readers on other threads see a complete registry.
std::atomic<CError*> gRegistry{nullptr};
} // namespace

CError* CError::TheErrorObject = nullptr;

int CModule::Match(void* key, unsigned long)
{
    const uint16_t value = *static_cast<const uint16_t*>(key);
    return (value & 0xFF) == m_facility && (value >> 8) == m_subFacility ? 0 : 1;
}

const char* CModule::GetErrorString(int code) const
{
    if (code < 0 || code >= m_messageCount)
        return nullptr;
    return m_ppMessages[code];
}

void CError::CreateInstance()
{
    static Utils::CSyncLock createLock;
    Utils::CSyncAutoLock guard(createLock);
    if (gRegistry.load(std::memory_order_acquire) != nullptr)
        return;
    CError* registry = new CError;
    TheErrorObject = registry;
    gRegistry.store(registry, std::memory_order_release);
}

void CError::DestroyInstance()
{
    CError* registry = gRegistry.exchange(nullptr, std::memory_order_acq_rel);
    TheErrorObject = nullptr;
    delete registry;
}

CError::~CError()
{
    while (m_modules.GetListLength() > 0)
        delete static_cast<CModule*>(m_modules.Delete(0));
}

int CError::RegisterModule(const char* name, uint8_t facility, uint8_t subFacility, const char* const* messages,
                           int count)
{
    uint16_t key = static_cast<uint16_t>(facility | (subFacility << 8));
    // One lock hold for the test and the insertion, so two managers starting at once cannot
    // both register the same facility.
    m_modules.BeginIteration();
    int result = -1;
    if (m_modules.Lookup(&key, sizeof(key)) == nullptr) {
        m_modules.Insert(new CModule(name, facility, subFacility, messages, count), -1);
        result = 0;
    }
    m_modules.EndIteration();
    return result;
}

const char* CError::GetErrorString(uint32_t word)
{
    uint16_t key = static_cast<uint16_t>(ExtractFacilityCode(word) | (ExtractFacilitySubCode(word) << 8));
    CModule* module = static_cast<CModule*>(m_modules.Lookup(&key, sizeof(key)));
    const char* text = module != nullptr ? module->GetErrorString(static_cast<int>(ExtractErrorCode(word))) : nullptr;
    return text != nullptr ? text : "N/A";
}

void CreateErrorObject() { CError::CreateInstance(); }

void DestroyErrorObject() { CError::DestroyInstance(); }

int RegisterErrors(const char* name, uint8_t facility, uint8_t subFacility, const char* const* messages, int count)
{
    CError* registry = gRegistry.load(std::memory_order_acquire);
    if (registry == nullptr)
        return -1;
    return registry->RegisterModule(name, facility, subFacility, messages, count);
}

const char* GetErrorMessage(uint32_t word)
{
    CError* registry = gRegistry.load(std::memory_order_acquire);
    if (registry == nullptr)
        return nullptr;
    return registry->GetErrorString(word);
}

const char* ErrorText(uint32_t word)
{
    const char* text = GetErrorMessage(word);
    return text != nullptr ? text : "N/A";
}

} // namespace NQSIP
