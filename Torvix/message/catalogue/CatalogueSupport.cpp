#include "message/catalogue/CatalogueSupport.h"

#include <cwchar>

#include "message/BaseMessages.h"

namespace Msg {

namespace {
thread_local int t_MaskDepth = 0;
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
