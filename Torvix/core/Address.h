#pragma once
// Small value types passed around by value: IPv4 address texts, transport addresses (address and
// port), SIP/SIPS/TEL/HTTP URIs, the user's account and the device's instance identifier.
// None of them takes a lock: an object belongs to one thread at a time.

#include "core/StringA.h"
#include "core/StringW.h"

namespace Utils {

// An IPv4 address held as text: a host name or a dotted address. The numeric text is the same
// text when inet_addr accepts it, else empty.
class CIPAddress {
public:
    CIPAddress();
    CIPAddress(const CStringW& text);
    CIPAddress(const CIPAddress& other);
    ~CIPAddress();

    CIPAddress& operator=(const CIPAddress& other);
    CIPAddress& operator=(const CStringW& text);
    // The in-memory value of a network-order in_addr: the first octet in the lowest byte.
    CIPAddress& operator=(unsigned long address);

    // The address with the first octet in the most significant byte; 0xFFFFFFFF (-1) when the
    // text is no dotted numeric address.
    unsigned int GetAddressInt() const;
    void Reset();
    bool IsEmpty() const { return m_strHost.IsEmpty(); }
    const CStringW& GetHostText() const { return m_strHost; }
    const CStringW& GetNumericText() const { return m_strNumeric; }
    // The numeric text, else the host text.
    operator CStringW() const;

private:
    CStringW m_strHost;
    CStringW m_strNumeric;
};

// An address and a port (0 for none); the transport kind travels separately as the socket type.
class CTransportAddress {
public:
    CTransportAddress();
    // An empty text gives an empty address and port 0 whatever port is given.
    CTransportAddress(const CStringW& text, unsigned short port);
    // "address" or "address:port".
    CTransportAddress(const CStringW& text);
    CTransportAddress(const CTransportAddress& other);
    ~CTransportAddress();

    CTransportAddress& operator=(const CTransportAddress& other);
    CTransportAddress& operator=(const CStringW& text);
    // Host texts compared exactly, and the ports.
    bool operator==(const CTransportAddress& other) const;
    bool operator!=(const CTransportAddress& other) const;

    // The address's text, then ":" and the port when the port is not 0.
    operator CStringW() const;
    CStringA GetASCIIString() const;
    void SetTransportAddress(const CStringW& text, unsigned short port);
    CTransportAddress& Reset();

    const CIPAddress& GetAddress() const { return m_Address; }
    CIPAddress& GetAddress() { return m_Address; }
    unsigned short GetPort() const { return m_nPort; }
    void SetPort(unsigned short port) { m_nPort = port; }

private:
    void Parse(const CStringW& text);

    CIPAddress m_Address;
    unsigned short m_nPort;
};

// A URI held as one text: "handle@domain", "prefix:handle@domain" or a handle alone.
// The known prefixes are "sip", "sips", "http", "https" and "tel", case-sensitively.
class CURI {
public:
    CURI();
    CURI(const CStringW& text);
    CURI(const wchar_t* text);
    CURI(const CURI& other);
    // The domain is lower-cased; an empty domain gives the handle alone.
    CURI(const CStringW& handle, const CStringW& domain);
    // The prefix and the domain are lower-cased; an empty domain gives the handle alone.
    CURI(const CStringW& prefix, const CStringW& handle, const CStringW& domain);
    virtual ~CURI();

    virtual CURI& operator=(const CURI& other);
    virtual CURI& operator=(const CStringW& text);
    virtual bool operator==(const CStringW& text) const;
    virtual bool operator!=(const CStringW& text) const;
    virtual bool operator==(const CURI& other) const;
    virtual bool operator!=(const CURI& other) const;
    // Valid while the URI is unchanged.
    virtual operator const wchar_t*() const;

    // Exact comparisons with a plain text (keeps `uri == L"..."` unambiguous).
    bool operator==(const wchar_t* text) const { return m_strURI == text; }
    bool operator!=(const wchar_t* text) const { return !(m_strURI == text); }

    CStringW GetURI() const { return m_strURI; }
    CStringW GetDomain() const;
    CStringW GetPrefix() const;
    CStringW GetHandle() const;
    CStringW GetSipURI() const;
    CStringW GetSipsURI() const;
    // Empty unless the handle holds only digits, '*', '#', '+' and '-'.
    CStringW GetTelURI() const;
    bool IsURI() const;
    // Lower-cases prefix and domain, keeps the handle; returns the new text.
    CStringW MakeLowerCase();
    CStringW GetURIWithoutPrefix() const;

private:
    CStringW m_strURI;
};

// The user's account. Only the user name takes part in equality and validity.
class CAccount {
public:
    CAccount();
    CAccount(const CAccount& other);
    ~CAccount();

    CAccount& operator=(const CAccount& other);
    bool operator==(const CAccount& other) const;
    bool operator!=(const CAccount& other) const;
    // A non-empty user name with at most one '@', not at either end.
    bool IsValid() const;

    CStringW m_strLoginName;
    CStringW m_strUserName;
    CStringW m_strPassword;
    CStringW m_strAuthName;
    CStringW m_strDisplayName;
};

// Where the instance identifier reads the device's MAC address (configuration parameter
// OwnMacAddress); the configuration layer installs its reader at start-up.
class IOwnMacAddressSource {
public:
    virtual ~IOwnMacAddressSource() = default;
    virtual CStringW GetOwnMacAddress() = 0;
};

// The device's instance identifier: fixed per device, neither random nor time-based.
class CUUID {
public:
    static constexpr int kInstanceIdForm = 1;
    static constexpr const wchar_t* kInstanceIdPrefix = L"00000000-0000-1000-8000-";

    // Form 1 fills text with the prefix and the MAC address and gives true; any other form
    // leaves text alone and gives false.
    static bool Get(CStringW& text, int form);
    // Not owned; null reads the MAC address as empty.
    static void SetMacAddressSource(IOwnMacAddressSource* source);
};

} // namespace Utils
