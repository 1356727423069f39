#include "core/Address.h"

#include <arpa/inet.h>

#include <atomic>

#include "core/Logger.h"
#include "core/TextConversion.h"
#include "core/support/WideChar.h"

namespace Utils {

namespace {

// inet_addr's own error value doubles as 255.255.255.255, which therefore never counts as numeric.
bool IsNumericAddress(const CStringW& text)
{
    if (text.IsEmpty())
        return false;
    CStringA narrow = ConvertToSingleByte(text.GetBuffer());
    return inet_addr(narrow.GetBuffer()) != INADDR_NONE;
}

CStringW Lowered(const CStringW& text)
{
    CStringW result(text);
    result.MakeLower();
    return result;
}

bool IsKnownPrefix(const CStringW& prefix)
{
    return prefix == L"sip" || prefix == L"sips" || prefix == L"http" || prefix == L"https" || prefix == L"tel";
}

std::atomic<IOwnMacAddressSource*> g_macSource{nullptr};

} // namespace

// ---------------------------------------------------------------------------------------------
// CIPAddress

CIPAddress::CIPAddress() = default;

CIPAddress::CIPAddress(const CStringW& text)
{
    *this = text;
}

CIPAddress::CIPAddress(const CIPAddress& other) : m_strHost(other.m_strHost), m_strNumeric(other.m_strNumeric) {}

CIPAddress::~CIPAddress() = default;

CIPAddress& CIPAddress::operator=(const CIPAddress& other)
{
    if (&other != this) {
        m_strHost = other.m_strHost;
        m_strNumeric = other.m_strNumeric;
    }
    return *this;
}

CIPAddress& CIPAddress::operator=(const CStringW& text)
{
    CStringW copy(text);
    m_strHost = copy;
    if (IsNumericAddress(copy))
        m_strNumeric = copy;
    else
        m_strNumeric.Empty();
    return *this;
}

CIPAddress& CIPAddress::operator=(unsigned long address)
{
    unsigned int value = static_cast<unsigned int>(address);
    wchar_t buffer[50];
    buffer[0] = 0;
    Support::swprintf(buffer, 50, L"%u.%u.%u.%u", value & 0xFFu, (value >> 8) & 0xFFu, (value >> 16) & 0xFFu,
                      (value >> 24) & 0xFFu);
    m_strHost = buffer;
    m_strNumeric = buffer;
    return *this;
}

unsigned int CIPAddress::GetAddressInt() const
{
    if (m_strNumeric.IsEmpty() || m_strNumeric.Find(L'.') < 0)
        return 0xFFFFFFFFu;
    CStringA narrow = ConvertToSingleByte(m_strNumeric.GetBuffer());
    return ntohl(inet_addr(narrow.GetBuffer()));
}

void CIPAddress::Reset()
{
    m_strHost.Empty();
    m_strNumeric.Empty();
}

CIPAddress::operator CStringW() const
{
    return m_strNumeric.IsEmpty() ? m_strHost : m_strNumeric;
}

// ---------------------------------------------------------------------------------------------
// CTransportAddress

CTransportAddress::CTransportAddress() : m_nPort(0) {}

CTransportAddress::CTransportAddress(const CStringW& text, unsigned short port) : m_nPort(0)
{
    if (text.IsEmpty())
        return;
    m_Address = text;
    m_nPort = port;
}

CTransportAddress::CTransportAddress(const CStringW& text) : m_nPort(0)
{
    Parse(text);
}

CTransportAddress::CTransportAddress(const CTransportAddress& other) : m_Address(other.m_Address), m_nPort(other.m_nPort) {}

CTransportAddress::~CTransportAddress() = default;

CTransportAddress& CTransportAddress::operator=(const CTransportAddress& other)
{
    if (&other != this) {
        m_Address = other.m_Address;
        m_nPort = other.m_nPort;
    }
    return *this;
}

CTransportAddress& CTransportAddress::operator=(const CStringW& text)
{
    Parse(text);
    return *this;
}

void CTransportAddress::Parse(const CStringW& text)
{
    CStringW copy(text);
    int colon = copy.Find(L':');
    if (colon < 0) {
        m_Address = copy;
        m_nPort = 0;
        return;
    }
    m_Address = copy.Left(static_cast<unsigned int>(colon));
    CStringW portText = copy.Right(static_cast<unsigned int>(colon + 1));
    int port = Support::_wtoi(portText.GetBuffer());
    // A number outside the port range leaves the port as it was.
    if (port >= 0 && port <= 65535)
        m_nPort = static_cast<unsigned short>(port);
}

bool CTransportAddress::operator==(const CTransportAddress& other) const
{
    return m_Address.GetHostText() == other.m_Address.GetHostText() && m_nPort == other.m_nPort;
}

bool CTransportAddress::operator!=(const CTransportAddress& other) const
{
    return !(*this == other);
}

CTransportAddress::operator CStringW() const
{
    CStringW text = static_cast<CStringW>(m_Address);
    if (m_nPort != 0) {
        wchar_t buffer[50];
        buffer[0] = 0;
        Support::swprintf(buffer, 50, L":%d", static_cast<int>(m_nPort));
        text += buffer;
    }
    return text;
}

CStringA CTransportAddress::GetASCIIString() const
{
    CStringW text = static_cast<CStringW>(*this);
    return ConvertToSingleByte(text.GetBuffer());
}

void CTransportAddress::SetTransportAddress(const CStringW& text, unsigned short port)
{
    CTransportAddress temporary(text, port);
    *this = temporary;
}

CTransportAddress& CTransportAddress::Reset()
{
    m_Address.Reset();
    m_nPort = 0;
    return *this;
}

// ---------------------------------------------------------------------------------------------
// CURI

CURI::CURI() = default;

CURI::CURI(const CStringW& text) : m_strURI(text) {}

CURI::CURI(const wchar_t* text) : m_strURI(text) {}

CURI::CURI(const CURI& other) : m_strURI(other.m_strURI) {}

CURI::CURI(const CStringW& handle, const CStringW& domain)
{
    if (domain.IsEmpty())
        m_strURI = handle;
    else
        m_strURI = handle + L"@" + Lowered(domain);
}

CURI::CURI(const CStringW& prefix, const CStringW& handle, const CStringW& domain)
{
    if (domain.IsEmpty())
        m_strURI = handle;
    else if (prefix.IsEmpty())
        m_strURI = handle + L"@" + Lowered(domain);
    else
        m_strURI = Lowered(prefix) + L":" + handle + L"@" + Lowered(domain);
}

CURI::~CURI() = default;

CURI& CURI::operator=(const CURI& other)
{
    if (&other != this)
        m_strURI = other.m_strURI;
    return *this;
}

CURI& CURI::operator=(const CStringW& text)
{
    m_strURI = text;
    return *this;
}

bool CURI::operator==(const CStringW& text) const
{
    return m_strURI == text;
}

bool CURI::operator!=(const CStringW& text) const
{
    return !(m_strURI == text);
}

bool CURI::operator==(const CURI& other) const
{
    return m_strURI == other.m_strURI;
}

bool CURI::operator!=(const CURI& other) const
{
    return !(m_strURI == other.m_strURI);
}

CURI::operator const wchar_t*() const
{
    return m_strURI.GetBuffer();
}

CStringW CURI::GetDomain() const
{
    int at = m_strURI.Find(L'@');
    if (at < 0)
        return CStringW();
    return m_strURI.Right(static_cast<unsigned int>(at + 1));
}

CStringW CURI::GetPrefix() const
{
    int colon = m_strURI.Find(L':');
    if (colon < 0)
        return CStringW();
    CStringW prefix = m_strURI.Left(static_cast<unsigned int>(colon));
    return IsKnownPrefix(prefix) ? prefix : CStringW();
}

CStringW CURI::GetHandle() const
{
    int at = m_strURI.Find(L'@');
    CStringW handle = at < 0 ? m_strURI : m_strURI.Left(static_cast<unsigned int>(at));
    CStringW prefix = GetPrefix();
    if (!prefix.IsEmpty())
        handle = handle.Right(static_cast<unsigned int>(prefix.GetLength() + 1));
    return handle;
}

CStringW CURI::GetSipURI() const
{
    return CStringW(L"sip:") + GetHandle() + L"@" + GetDomain();
}

CStringW CURI::GetSipsURI() const
{
    return CStringW(L"sips:") + GetHandle() + L"@" + GetDomain();
}

CStringW CURI::GetTelURI() const
{
    CStringW handle = GetHandle();
    for (int i = 0; i < handle.GetLength(); ++i) {
        wchar_t c = handle[i];
        bool allowed = (c >= L'0' && c <= L'9') || c == L'*' || c == L'#' || c == L'+' || c == L'-';
        if (!allowed)
            return CStringW();
    }
    return CStringW(L"tel:") + handle + L"@" + GetDomain();
}

bool CURI::IsURI() const
{
    return m_strURI.Find(L'@') >= 0;
}

CStringW CURI::MakeLowerCase()
{
    CStringW domain = GetDomain();
    CStringW handle = GetHandle();
    CStringW prefix = GetPrefix();
    if (handle.IsEmpty() || domain.IsEmpty())
        return m_strURI;
    CStringW text = handle + L"@" + Lowered(domain);
    if (!prefix.IsEmpty())
        text = Lowered(prefix) + L":" + text;
    m_strURI = text;
    return m_strURI;
}

CStringW CURI::GetURIWithoutPrefix() const
{
    CStringW prefix = GetPrefix();
    if (prefix.IsEmpty())
        return m_strURI;
    CStringW marker = prefix + L":";
    return m_strURI.Right(marker.GetBuffer());
}

// ---------------------------------------------------------------------------------------------
// CAccount

CAccount::CAccount() = default;

CAccount::CAccount(const CAccount& other)
    : m_strLoginName(other.m_strLoginName),
      m_strUserName(other.m_strUserName),
      m_strPassword(other.m_strPassword),
      m_strAuthName(other.m_strAuthName),
      m_strDisplayName(other.m_strDisplayName)
{
}

CAccount::~CAccount() = default;

CAccount& CAccount::operator=(const CAccount& other)
{
    if (&other != this) {
        m_strLoginName = other.m_strLoginName;
        m_strUserName = other.m_strUserName;
        m_strPassword = other.m_strPassword;
        m_strAuthName = other.m_strAuthName;
        m_strDisplayName = other.m_strDisplayName;
    }
    return *this;
}

bool CAccount::operator==(const CAccount& other) const
{
    return &other == this || m_strUserName == other.m_strUserName;
}

bool CAccount::operator!=(const CAccount& other) const
{
    return !(*this == other);
}

bool CAccount::IsValid() const
{
    int length = m_strUserName.GetLength();
    if (length == 0)
        return false;
    int atCount = 0;
    for (int i = 0; i < length; ++i) {
        if (m_strUserName[i] == L'@')
            ++atCount;
    }
    if (atCount >= 2) {
        CLogger::Instance().Error(eLOG_CAT_CORE, L"Too many '@' signs in user name %ls.\n", m_strUserName.GetBuffer());
        return false;
    }
    if (m_strUserName[0] == L'@' || m_strUserName[length - 1] == L'@') {
        CLogger::Instance().Error(eLOG_CAT_CORE, L"User name %ls is starting or ending with '@'.\n",
                                  m_strUserName.GetBuffer());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// CUUID

bool CUUID::Get(CStringW& text, int form)
{
    if (form != kInstanceIdForm)
        return false;
    IOwnMacAddressSource* source = g_macSource.load();
    CStringW mac = source != nullptr ? source->GetOwnMacAddress() : CStringW();
    text = CStringW(kInstanceIdPrefix) + mac;
    return true;
}

void CUUID::SetMacAddressSource(IOwnMacAddressSource* source)
{
    g_macSource.store(source);
}

} // namespace Utils
