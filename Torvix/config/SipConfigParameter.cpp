/*
 * Turns the text of one SIP server entry into host, port and transport, and back again. Parse cuts
 * the text from the right: first the transport tag, then the port, and what remains is the host.
 * Two flags record whether port and transport were named or merely defaulted, and the text form
 * leaves out the defaulted ones.
 */
#include "config/SipConfigParameter.h"

#include <cwchar>

namespace Config {

const wchar_t* const CSipConfigParameter::m_sTRANSPORT_TYPE_TAG = L";transport=";

namespace {

// Gives an empty string when nothing follows the tag or colon, so Mid is not asked for a start at
// or past the end.
Utils::CStringW Tail(const Utils::CStringW& text, int from)
{
    return from >= text.GetLength() ? Utils::CStringW() : text.Mid(from, text.GetLength() - from);
}

} // namespace

bool CSipConfigParameter::Parse(Utils::CStringW text)
{
    // The tag is searched in a lower-case copy, so ";Transport=TCP" matches too, while the host is
    // cut from the text as written.
    Utils::CStringW lower = text;
    lower.MakeLower();
    bool result = true;
    m_eTransportType = eTransportTLS;
    m_bTransportGiven = false;

    const int tag = lower.Find(m_sTRANSPORT_TYPE_TAG);
    if (tag >= 0) {
        Utils::CStringW name = Tail(text, tag + static_cast<int>(wcslen(m_sTRANSPORT_TYPE_TAG)));
        name.Trim();
        const int type = GetTransportTypeFromName(name);
        if (type < 0) {
            result = false;
        } else {
            m_eTransportType = static_cast<etTransportType>(type);
            m_bTransportGiven = true;
        }
        text = text.Left(static_cast<unsigned int>(tag));
    }

    // The default port depends on the transport, so this must come after the tag is read:
    // "pbx;transport=udp" gets 5060, plain "pbx" gets 5061.
    m_nTransportPort = m_eTransportType == eTransportTLS ? 5061 : 5060;
    m_bPortGiven = false;
    text.Trim();
    // An IPv6 literal keeps its brackets and every colon inside them; a port follows them.
    const bool bracketed = text.GetLength() > 0 && text.GetBuffer()[0] == L'[';
    const int close = bracketed ? text.Find(L']') : -1;
    // An IPv6 address without its closing bracket names no server.
    if (bracketed && close < 0)
        result = false;
    // For "[::1]:5070" the bracket closes at 4 and the search starts at 5, so the host stays
    // "[::1]" and the port is 5070.
    const int colon = text.Find(L':', close >= 0 ? close + 1 : 0);
    if (colon >= 0) {
        Utils::CStringW portText = Tail(text, colon + 1);
        portText.Trim();
        // Longer digit strings would not fit an int; they are no port either way.
        const int port = portText.GetLength() > 5 ? -1 : portText.ToInt();
        // A refused port leaves the default in place, and the text is still cut at the colon so
        // the host comes out without it.
        if (port < 1 || port > kMaxPort) {
            result = false;
        } else {
            m_nTransportPort = port;
            m_bPortGiven = true;
        }
        text = text.Left(static_cast<unsigned int>(colon));
    }
    text.Trim();
    m_sProxyServer = text;
    return result;
}

bool CSipConfigParameter::SetTransportPort(int port)
{
    if (port < 0)
        return false;
    m_nTransportPort = port;
    m_bPortGiven = true;
    return true;
}

bool CSipConfigParameter::SetTransportType(etTransportType type)
{
    if (type < eTransportUDP || type > eTransportTLS)
        return false;
    m_eTransportType = type;
    m_bTransportGiven = true;
    // A port that was set or parsed survives a change of transport; a defaulted one moves with it.
    if (!m_bPortGiven)
        m_nTransportPort = type == eTransportTLS ? 5061 : 5060;
    return true;
}

Utils::CStringW CSipConfigParameter::GetParameterString() const
{
    Utils::CStringW text = m_sProxyServer;
    if (m_bPortGiven) {
        Utils::CStringW port;
        port.Format(L":%d", m_nTransportPort);
        text += port;
    }
    if (m_bTransportGiven) {
        text += m_sTRANSPORT_TYPE_TAG;
        text += GetNameFromTransportType(m_eTransportType);
    }
    return text;
}

// An empty list gives an empty string; a comma goes between entries, not after the last.
Utils::CStringW CSipConfigParameter::GetParameterString(const Utils::CArray<CSipConfigParameter>& entries)
{
    Utils::CStringW text;
    for (unsigned int i = 0; i < entries.GetSize(); ++i) {
        if (i > 0)
            text += L",";
        text += entries[i].GetParameterString();
    }
    return text;
}

const wchar_t* CSipConfigParameter::GetNameFromTransportType(int type)
{
    switch (type) {
    case eTransportUDP: return L"udp";
    case eTransportTCP: return L"tcp";
    case eTransportTLS: return L"tls";
    case eTransportAuto: return L"auto";
    default: return L"";
    }
}

int CSipConfigParameter::GetTransportTypeFromName(Utils::CStringW name)
{
    name.MakeLower();
    if (name == L"udp")
        return eTransportUDP;
    if (name == L"tcp")
        return eTransportTCP;
    if (name == L"tls")
        return eTransportTLS;
    if (name == L"auto")
        return eTransportAuto;
    return -1;
}

} // namespace Config
