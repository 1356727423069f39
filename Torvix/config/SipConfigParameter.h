/*
 * Holds one SIP server entry in which port and transport remember whether somebody chose them.
 * Parsing replaces host, port and transport but leaves the data source alone, while the setters
 * change one part at a time.
 */
#pragma once
// One SIP controller entry (host, port, transport, source) with its text form
// "host[:port][;transport=name]"; lists of entries join with ",".

#include "core/Array.h"
#include "core/StringW.h"
#include "core/net/DnsUtils.h" // etTransportType
#include "config/ConfigTypes.h"

namespace Config {

class CSipConfigParameter {
public:
    static const wchar_t* const m_sTRANSPORT_TYPE_TAG;
    // Ports above this are refused when parsing a text form.
    static constexpr int kMaxPort = 65535;

    CSipConfigParameter() = default;
    // The result of Parse is dropped here; use SetParameters where the caller must know that the
    // text was refused.
    explicit CSipConfigParameter(const Utils::CStringW& text) { Parse(text); }
    CSipConfigParameter(const CSipConfigParameter&) = default;
    CSipConfigParameter& operator=(const CSipConfigParameter&) = default;

    // Compares the host alone, so "pbx:5060" and "pbx:5070" count as equal.
    bool operator==(const CSipConfigParameter& other) const { return m_sProxyServer == other.m_sProxyServer; }
    bool operator!=(const CSipConfigParameter& other) const { return !(*this == other); }

    bool SetParameters(const Utils::CStringW& text) { return Parse(text); }
    bool Parse(Utils::CStringW text);

    // The host is stored as given, not parsed: "pbx:5070" passed here would keep its colon and
    // leave the port unchanged.
    bool SetProxyServer(const Utils::CStringW& host)
    {
        m_sProxyServer = host;
        return true;
    }
    bool SetTransportPort(int port);
    bool SetTransportType(etTransportType type);
    bool SetDataSource(etDataSource source)
    {
        m_eDataSource = source;
        return true;
    }

    const Utils::CStringW& GetProxyServer() const { return m_sProxyServer; }
    int GetTransportPort() const { return m_nTransportPort; }
    etTransportType GetTransportType() const { return m_eTransportType; }
    etDataSource GetDataSource() const { return m_eDataSource; }
    bool IsPortGiven() const { return m_bPortGiven; }
    bool IsTransportGiven() const { return m_bTransportGiven; }

    Utils::CStringW GetParameterString() const;
    static Utils::CStringW GetParameterString(const Utils::CArray<CSipConfigParameter>& entries);

    // Returns a string literal, which the caller must not free; an unknown type gives an empty
    // one.
    static const wchar_t* GetNameFromTransportType(int type);
    static int GetTransportTypeFromName(Utils::CStringW name);

private:
    Utils::CStringW m_sProxyServer;
    // These defaults match what Parse sets for a text without port or transport; keep the two in
    // step.
    etTransportType m_eTransportType = eTransportTLS;
    int m_nTransportPort = 5061;
    etDataSource m_eDataSource = eDEFAULT;
    bool m_bPortGiven = false;
    bool m_bTransportGiven = false;
};

} // namespace Config
