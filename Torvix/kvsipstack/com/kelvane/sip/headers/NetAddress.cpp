#include "com/kelvane/sip/headers/NetAddress.h"

#include <arpa/inet.h>

#include <cstring>

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/parser/Parser.h"

namespace com::kelvane::sip {

namespace {
bool isIPv6Text(SubStr const& aText) {
    long n = aText.length();
    if (n < 2 || n > 45 || !aText.getStart()) return false;
    char text[46];
    std::memcpy(text, aText.getStart(), (size_t)n);
    text[n] = 0;
    unsigned char address[16];
    return ::inet_pton(AF_INET6, text, address) == 1;
}
} // namespace

NetAddress::NetAddress(char const* aHost, long aPort, Transport aTransport, RStoreBase* aStore)
    : m_store(aStore), m_transport(aTransport), m_port((uint16_t)aPort) {
    m_host = allocateString(aHost);
}

NetAddress::NetAddress(NetAddress const& aOther)
    : SipBase(),
      m_host(aOther.m_host),
      m_store(nullptr),
      m_transport(aOther.m_transport),
      m_appData(aOther.m_appData),
      m_hostType(aOther.m_hostType),
      m_port(aOther.m_port) {}

NetAddress& NetAddress::operator=(NetAddress const& aOther) {
    if (this == &aOther) return *this;
    m_host = m_store.getPtr() ? allocateString(aOther.m_host.c_str()) : aOther.m_host.c_str();
    m_port = aOther.m_port;
    m_transport = aOther.m_transport;
    m_hostType = aOther.m_hostType;
    m_appData = aOther.m_appData;
    return *this;
}

int NetAddress::Copy(NetAddress const& aOther) {
    m_port = aOther.m_port;
    m_transport = aOther.m_transport;
    m_appData = aOther.m_appData;
    m_hostType = aOther.m_hostType;
    m_host = aOther.m_host.c_str();
    if (m_host.c_str() && m_store.getPtr()) {
        char const* copy = m_store->AllocateString(m_host.c_str());
        m_host = copy;
        return copy ? 1 : 0;
    }
    return 1;
}

int NetAddress::CopyTo(RStoreBase* aStore) { return m_host.CopyTo(aStore); }

void NetAddress::Clear() {
    m_host = nullptr;
    m_port = 0;
    m_appData = nullptr;
    m_hostType = 0;
    m_transport = Transport();
}

char const* NetAddress::allocateString(char const* aText) {
    if (!aText) return nullptr;
    if (m_store.getPtr()) return m_store->AllocateString(aText);
    return aText;
}

char const* NetAddress::allocateUnstored(SubStr const& aText) {
    if (aText.isNull()) return nullptr;
    // Without a store the slice is used in place; whether a NUL follows it cannot be
    // checked without reading past the slice, so the caller is always warned.
    logMessage(0, "NetAddress::allocateString",
               "Attempting to store a non-null terminated sub-string without a RStoreBase set.");
    return aText.getStart();
}

int NetAddress::setHost(char const* aHost) {
    m_host = allocateString(aHost);
    return aHost == nullptr || m_host.c_str() != nullptr;
}

int NetAddress::setHost(SubStr const& aHost) {
    m_host = allocateString(aHost);
    return aHost.isNull() || m_host.c_str() != nullptr;
}

int NetAddress::setHost(char const* aHost, Type aType) {
    m_hostType = (uint16_t)aType;
    return setHost(aHost);
}

int NetAddress::setHost(char const* aHost, long aPort, Transport aTransport) {
    m_port = (uint16_t)aPort;
    m_transport = aTransport;
    return setHost(aHost);
}

int NetAddress::setHost(char const* aHost, long aPort, Transport aTransport, Type aType) {
    m_hostType = (uint16_t)aType;
    return setHost(aHost, aPort, aTransport);
}

int NetAddress::parseName(Parser& aParser, int aSdpMode) {
    aParser.ScanWhitespace();
    m_hostType = 0;
    aParser.TokStart();
    long start = aParser.getPosition();
    if (aSdpMode) {
        bool colon = false;
        while (!aParser.AtEnd() && !aParser.IsCrLf()) {
            if (aParser.getChar() == ':') colon = true;
            aParser.NextChar();
        }
        if (colon) {
            m_hostType = IPV6;
            aParser.TokLength();
            return 1;
        }
        aParser.Backup(start);
        aParser.TokStart();
    } else if (aParser.getChar() == '[' && !aParser.AtEnd()) {
        aParser.NextChar();
        m_hostType = IPV6;
        aParser.TokStart();
        // The reference never runs past the end of its line or value.
        while (!aParser.AtEnd() && !aParser.IsMemberOf("]\r\n \t;,>?"))
            aParser.NextChar();
        aParser.TokLength();
        // The reference holds an IPv6 address and is closed: anything else is no host.
        if (!aParser.ScanChar(']') || !isIPv6Text(aParser.getSubStr())) {
            logMessage(0, "Missing", "Closing ']' on Host IPv6 reference address");
            aParser.setBroken();
            m_hostType = 0;
            return 0;
        }
        return 1;
    }
    if (aParser.getChar() == '-' && !aParser.AtEnd()) return 0;
    bool named = false;
    long n = Parser::hostRun(aParser.getCharPtr(), aParser.getCharsLeft(), named);
    if (n > 0) aParser.NextChar(n);
    long len = aParser.TokLength();
    m_hostType = (uint16_t)(named ? DOMAIN : IPV4);
    if (len == 0) m_hostType = 0;
    return len > 0 ? 1 : 0;
}

int NetAddress::parseSlow(Parser& aParser, int aSdpMode) {
    if (!parseName(aParser, aSdpMode)) return 0;
    m_host = allocateString(aParser.getSubStr());
    if (aParser.ScanChar(':')) {
        uint32_t port = aParser.ParseInteger();
        if (aParser.isOverflow() || port > 0xFFFF) {
            logMessage(0, "NetAddress::Parse", "port out of range");
            aParser.setBroken();
            return 0;  // a port that does not fit is an error, never a wrapped value
        }
        m_port = (uint16_t)port;
    }
    return 1;
}

int NetAddress::Parse(Parser& aParser, int aSdpMode) {
    return aSdpMode ? parseSlow(aParser, aSdpMode) : ParseHostPort(aParser, nullptr);
}

int NetAddress::ParseHostPort(Parser& aParser, HostRun const* aKnown) {
    aParser.ScanWhitespace();
    char const* s = aParser.cur();
    long left = aParser.left();
    // An IPv6 reference, and a name that starts with '-' (refused), take the general path.
    if (left > 0 && (*s == '[' || *s == '-')) return parseSlow(aParser, 0);
    bool named = false;
    long n;
    if (aKnown && aKnown->at == s) {
        n = aKnown->length;
        named = aKnown->named;
    } else {
        n = Parser::hostRun(s, left, named);
    }
    aParser.setToken(s, n);
    if (n == 0) {
        m_hostType = 0;
        return 0;
    }
    m_hostType = (uint16_t)(named ? DOMAIN : IPV4);
    m_host = allocateString(SubStr(s, n));
    if (n < left && s[n] == ':') {
        aParser.moveTo(s + n + 1);
        uint32_t port = aParser.ParseInteger();
        if (aParser.isOverflow() || port > 0xFFFF) {
            logMessage(0, "NetAddress::Parse", "port out of range");
            aParser.setBroken();
            return 0;  // a port that does not fit is an error, never a wrapped value
        }
        m_port = (uint16_t)port;
    } else {
        aParser.moveTo(s + n);
    }
    return 1;
}

int NetAddress::Parse(SubStr const& aText) {
    Parser p(aText);
    return Parse(p, 0);
}

NetAddress::Type NetAddress::parseType(Parser& aParser) {
    parseName(aParser, 0);
    return (Type)m_hostType;
}

int NetAddress::Build(Builder& aBuilder) const {
    char const* host = m_host.c_str();
    if (host) {
        if (m_hostType == IPV6 && host[0] != '[') {
            aBuilder.Append('[');
            aBuilder.Append(host);
            aBuilder.Append(']');
        } else {
            aBuilder.Append(host);
        }
    }
    if (m_port) {
        aBuilder.Append(':');
        aBuilder.Append((unsigned long)m_port);
    }
    return 1;
}

} // namespace com::kelvane::sip
