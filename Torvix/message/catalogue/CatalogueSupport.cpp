#include "message/catalogue/CatalogueSupport.h"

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

Utils::CStringW CBaseMessage::SerializeForTrace()
{
    struct MaskScope {
        MaskScope() { ++t_MaskDepth; }
        ~MaskScope() { --t_MaskDepth; }
    } scope;
    return Serialize();
}

} // namespace Msg
