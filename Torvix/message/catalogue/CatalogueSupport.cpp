#include "message/catalogue/CatalogueSupport.h"

#include <atomic>
#include <cwchar>

#include "message/BaseMessages.h"

namespace Msg {

namespace {
thread_local int t_MaskDepth = 0;
thread_local int t_SecretValueDepth = 0;
std::atomic<SecretNameCheck> g_SecretName{nullptr};
std::atomic<SecretIdCheck> g_SecretId{nullptr};
}

void SetSecretParameterChecks(SecretNameCheck byName, SecretIdCheck byId)
{
    g_SecretName.store(byName);
    g_SecretId.store(byId);
}

bool IsSecretParameter(const Utils::CStringW& name)
{
    SecretNameCheck check = g_SecretName.load();
    return check != nullptr && check(name);
}

bool IsSecretParameter(int id)
{
    SecretIdCheck check = g_SecretId.load();
    return check != nullptr && check(id);
}

CSecretValueScope::CSecretValueScope(bool secret) : m_bSecret(secret && t_MaskDepth > 0)
{
    if (m_bSecret)
        ++t_SecretValueDepth;
}

CSecretValueScope::~CSecretValueScope()
{
    if (m_bSecret)
        --t_SecretValueDepth;
}

Utils::CStringW MaskedValue(const Utils::CStringW& text)
{
    if (t_SecretValueDepth > 0 && !text.IsEmpty())
        return Utils::CStringW(L"********");
    return text;
}

bool SecretsMasked()
{
    return t_MaskDepth > 0;
}

Utils::CStringW MaskedSecret(const Utils::CStringW& text)
{
    if (t_MaskDepth > 0 && !text.IsEmpty())
        return Utils::CStringW(L"********");
    return text;
}

namespace {

// The element's text as a 64-bit number, with the wcstol rules; empty is reported apart.
bool LenientNumber(const XML::CMarkup& document, long long& value)
{
    const Utils::CStringW text = document.GetData();
    if (text.IsEmpty() || text.GetBuffer() == nullptr)
        return false;
    value = std::wcstoll(text.GetBuffer(), nullptr, 10);
    return true;
}

} // namespace

int32_t ReadLenientInt(const XML::CMarkup& document)
{
    long long value = 0;
    if (!LenientNumber(document, value))
        return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
}

uint32_t ReadLenientUnsigned(const XML::CMarkup& document)
{
    long long value = 0;
    if (!LenientNumber(document, value))
        return 0;
    return static_cast<uint32_t>(static_cast<unsigned long long>(value));
}

Utils::CStringW CBaseMessage::SerializeForTrace()
{
    struct MaskScope {
        MaskScope() { ++t_MaskDepth; }
        ~MaskScope() { --t_MaskDepth; }
    } scope;
    return Serialize();
}

} // namespace Msg
