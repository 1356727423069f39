#include "manager/ztf/BaseFeature.h"

#include <ctime>
#include <cwchar>
#include <string>

#include "core/Address.h"
#include "core/Logger.h"
#include "core/StringA.h"
#include "core/TextConversion.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "manager/signal/ISignalInterface.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

constexpr int kLogCategory = 5; // ZTF

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
const wchar_t* Text(const Utils::CStringW& text)
{
    return text.GetBuffer() != nullptr ? static_cast<const wchar_t*>(text) : L"";
}

// Characters that may stand in a URI parameter name or value as they are.
bool IsParameterChar(wchar_t c)
{
    if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'))
        return true;
    for (const wchar_t* allowed = L"-_.!~*'()[]/:&+$"; *allowed != 0; ++allowed)
        if (c == *allowed)
            return true;
    return false;
}

// A typed destination or a NOTIFY's parameter must not add parameters, headers or line breaks to
// the INVITE: everything outside the parameter characters is percent-escaped as UTF-8.
Utils::CStringW EscapeParameter(const Utils::CStringW& text)
{
    std::wstring out;
    for (int i = 0; i < text.GetLength(); ++i) {
        wchar_t c = text[i];
        if (IsParameterChar(c)) {
            out += c;
            continue;
        }
        wchar_t single[2] = {c, 0};
        Utils::CStringA bytes = Utils::UnicodeToUTF8(single);
        for (int b = 0; b < bytes.GetLength(); ++b) {
            auto byte = static_cast<unsigned char>(bytes[b]);
            static const wchar_t kHex[] = L"0123456789ABCDEF";
            out += L'%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return Utils::CStringW(out.c_str());
}

} // namespace

CBaseFeature::CBaseFeature()
    : m_nSessionId(-1),
      m_bStateFromAction(true),
      m_nInvocationTime(0),
      m_eSource(eFeatureSourceNone),
      m_pObserver(nullptr),
      m_pSignalInterface(nullptr)
{
    m_sState = L"off";
}

CBaseFeature::CBaseFeature(const CBaseFeature& other) : CBaseFeature() { *this = other; }

CBaseFeature& CBaseFeature::operator=(const CBaseFeature& other)
{
    if (&other == this)
        return *this;
    Msg::CZTFFeature::operator=(other);
    m_nSessionId = other.m_nSessionId;
    m_sUserURI = other.m_sUserURI;
    m_nInvocationTime = other.m_nInvocationTime;
    m_bStateFromAction = other.m_bStateFromAction;
    m_eSource = other.m_eSource;
    m_pObserver = other.m_pObserver;
    return *this;
}

bool CBaseFeature::Initialize(ISignalInterface* signalInterface)
{
    m_pSignalInterface = signalInterface;
    return true;
}

void CBaseFeature::SetFnu(Utils::CStringW text)
{
    static const wchar_t kPrefix[] = L"kelvane-zj-fnu=";
    int at = text.Find(kPrefix);
    if (at >= 0)
        text = text.Mid(at + static_cast<int>(wcslen(kPrefix)), text.GetLength());
    m_sFnu = text;
    Log().DebugH(kLogCategory, L"SetFnu(): FNU is set to %ls.\n", Text(text));
}

Msg::CZTFFeatureAttribute* CBaseFeature::FindAttribute(Utils::CStringW name)
{
    for (unsigned int i = 0; i < m_AttributeList.GetSize(); ++i)
        if (m_AttributeList[i].name == name)
            return &m_AttributeList[i];
    return nullptr;
}

Utils::CStringW CBaseFeature::GetAttributeValue(Utils::CStringW name)
{
    const Msg::CZTFFeatureAttribute* attribute = FindAttribute(name);
    return attribute != nullptr ? attribute->value : Utils::CStringW();
}

Utils::CStringW CBaseFeature::GetDestinationAttributeValue()
{
    if (const Msg::CZTFFeatureAttribute* extension = FindAttribute(kFeatureExtensionAttribute))
        return extension->value;
    return GetAttributeValue(kFeatureDestinationAttribute);
}

void CBaseFeature::SetAttributeValue(Utils::CStringW name, Utils::CStringW value)
{
    if (Msg::CZTFFeatureAttribute* attribute = FindAttribute(name)) {
        attribute->value = value;
        return;
    }
    Msg::CZTFFeatureAttribute attribute;
    attribute.name = name;
    attribute.value = value;
    m_AttributeList.Add(attribute);
}

Utils::CStringW CBaseFeature::SerializeAttribute(Msg::CZTFFeatureAttribute& attribute)
{
    if (attribute.value.IsEmpty())
        return EscapeParameter(attribute.name);
    if (attribute.name == kFeatureDestinationAttribute || attribute.name == kFeatureExtensionAttribute) {
        Utils::CStringW handle = Utils::CURI(attribute.value).GetHandle();
        if (!handle.IsEmpty())
            attribute.value = handle;
    }
    return EscapeParameter(attribute.name) + L"=" + EscapeParameter(attribute.value);
}

Utils::CStringW CBaseFeature::SerializeAttributeList()
{
    Utils::CStringW text;
    for (unsigned int i = 0; i < m_AttributeList.GetSize(); ++i)
        text += L";" + SerializeAttribute(m_AttributeList[i]);
    return text;
}

bool CBaseFeature::PrepareURI()
{
    Utils::CStringW base = m_sUserURI + L";" + kFeatureFnuParameter + L"=" + EscapeParameter(m_sFnu);
    Msg::CZTFFeatureAttribute* action = FindAttribute(kFeatureActionAttribute);
    // Switching a feature off carries only the action.
    if (action != nullptr && action->value == L"off")
        m_sFeatureURI = base + L";" + SerializeAttribute(*action);
    else
        m_sFeatureURI = base + SerializeAttributeList();
    Log().DebugH(kLogCategory, L"Prepared URI: %ls\n", Text(m_sFeatureURI));
    return true;
}

eReturnCode CBaseFeature::Invoke(const Utils::CArray<Msg::CZTFFeatureAttribute>& attributes)
{
    m_AttributeList = attributes;
    return Invoke();
}

eReturnCode CBaseFeature::Invoke()
{
    Log().DebugH(kLogCategory, L"Invoke(). FNU: %ls, state= %ls.\n", Text(m_sFnu), Text(m_sState));
    // The manager always hands a signal interface over first; without one nothing can be placed.
    if (m_pSignalInterface == nullptr)
        return eRC_FAILED;
    PrepareURI();
    m_nSessionId = m_pSignalInterface->InvokeFeature(m_sFeatureURI);
    if (m_nSessionId < 0)
        return eRC_FAILED;
    m_nInvocationTime = static_cast<int>(Now());
    return eRC_IN_PROGRESS;
}

int CBaseFeature::CancelInvoke()
{
    Log().DebugH(kLogCategory, L"CancelInvoke(). FNU: %ls, state= %ls.\n", Text(m_sFnu), Text(m_sState));
    if (m_nSessionId < 0 || m_pSignalInterface == nullptr)
        return eRC_FAILED;
    int result = m_pSignalInterface->EndSession(static_cast<unsigned int>(m_nSessionId), false);
    m_nSessionId = -1;
    if (m_sState == L"pending")
        m_sState = L"off";
    return result;
}

bool CBaseFeature::HasFeatureInvocationTimedout()
{
    if (m_nInvocationTime == 0)
        return false;
    int timeout = -1;
    if (Config::CConfigurationManager* config = Config::CConfigurationManager::Instance())
        timeout = config->GetIntParameter(Config::eZTFFeatureTimeoutValue, -1);
    if (static_cast<int>(Now()) - m_nInvocationTime < timeout)
        return false;
    Log().DebugH(kLogCategory, L"Invocation for '%ls' timed out.\n", Text(m_sFnu));
    m_nInvocationTime = 0;
    return true;
}

std::time_t CBaseFeature::Now() const { return std::time(nullptr); }

void CBaseFeature::OnSignalingEvent(Msg::CSignalLineEvent* event)
{
    if (event == nullptr)
        return;
    Log().DebugH(kLogCategory, L"OnSignalingEvent(). Event type= %d\n", event->messageType);
    switch (event->messageType) {
    case 771:
    case 774: {
        if (!m_bStateFromAction)
            m_sState = L"off";
        else if (const Msg::CZTFFeatureAttribute* action = FindAttribute(kFeatureActionAttribute))
            m_sState = action->value;
        else
            m_sState = L"off";
        m_nInvocationTime = 0;
        if (m_pObserver != nullptr)
            m_pObserver->FeatureInvocationSuccessful(m_sFnu, m_sState, m_sAddress, -1);
        if (!m_bCreatesSession) {
            if (m_pSignalInterface != nullptr && m_nSessionId >= 0)
                m_pSignalInterface->EndSession(static_cast<unsigned int>(m_nSessionId), false);
            m_nSessionId = -1;
        }
        break;
    }
    case 773:
        m_sState = L"pending";
        if (m_pObserver != nullptr)
            m_pObserver->FeatureInvocationInProgress(m_sFnu, m_sState, m_sAddress);
        break;
    case 775:
    case 776:
        Log().DebugH(kLogCategory, L"Disconnect event: Resetting the session ID.\n");
        m_nSessionId = -1;
        m_nInvocationTime = 0;
        break;
    case 778: {
        auto* error = dynamic_cast<Msg::CSignalRemoteErrorEvent*>(event);
        Log().Error(kLogCategory, L"Feature Invocation failed. Error code= %d. \n",
                    error != nullptr ? error->responseCode : -1);
        m_sState = L"off";
        if (m_pObserver != nullptr)
            m_pObserver->FeatureInvocationFailed(m_sFnu, m_sState, m_sAddress, eRC_FAILED, -1);
        m_nSessionId = -1;
        m_nInvocationTime = 0;
        break;
    }
    default:
        break;
    }
}

} // namespace Control
