// Host, port and transport: the host part of every SIP URI and the sent-by of a Via.
#pragma once

#include <cstdint>

#include "com/kelvane/sip/base/RStore.h"
#include "com/kelvane/sip/base/Types.h"

namespace com::kelvane::sip {

class Builder;
class Parser;
struct HostRun;

class NetAddress : public SipBase {
public:
    enum Type { NOT_PARSED = 0, IPV4 = 1, IPV6 = 2, DOMAIN = 3 };

    NetAddress() = default;
    explicit NetAddress(RStoreBase* aStore) : m_store(aStore) {}
    NetAddress(char const* aHost, long aPort, Transport aTransport, RStoreBase* aStore);
    NetAddress(NetAddress const& aOther);
    NetAddress& operator=(NetAddress const& aOther);

    int Copy(NetAddress const& aOther);
    int CopyTo(RStoreBase* aStore);
    void Clear();

    int setHost(char const* aHost);
    int setHost(SubStr const& aHost);
    int setHost(char const* aHost, Type aType);
    int setHost(char const* aHost, long aPort, Transport aTransport);
    int setHost(char const* aHost, long aPort, Transport aTransport, Type aType);
    void setPort(long aPort) { m_port = (uint16_t)aPort; }
    void setTransport(Transport aTransport) { m_transport = aTransport; }
    void setHostType(Type aType) { m_hostType = (uint16_t)aType; }
    void setApplicationData(void* aData) { m_appData = aData; }
    void setStore(RStoreBase* aStore) { m_store = aStore; }

    string8 getHost() const { return string8(m_host); }
    long getPort() const { return m_port; }
    Transport getTransport() const { return m_transport; }
    Type getHostType() const { return (Type)m_hostType; }
    void* getApplicationData() const { return m_appData; }
    RStoreBase* getStore() const { return m_store; }

    char const* allocateString(char const* aText);
    char const* allocateString(SubStr const& aText) {
        RStoreBase* store = m_store.getPtr();
        if (store && !aText.isNull()) return store->AllocateString(aText);
        return allocateUnstored(aText);
    }

    // Host and optional port. A port that does not fit in 16 bits is a parse error.
    int Parse(Parser& aParser, int aSdpMode = 0);
    int Parse(SubStr const& aText);
    // Host and optional port; aKnown, when it starts at the current position, is the
    // host run already measured there.
    int ParseHostPort(Parser& aParser, HostRun const* aKnown);
    // Finds the host; its text is left in the parser's token.
    int parseName(Parser& aParser, int aSdpMode);
    Type parseType(Parser& aParser);
    int Build(Builder& aBuilder) const;

    void ToWire() {
        m_host.ToWire();
        m_store.ToWire();
    }
    void FromWire() {
        m_host.FromWire();
        m_store.FromWire();
        m_appData = nullptr;
    }

protected:
    // allocateString without a store (or of a null slice).
    char const* allocateUnstored(SubStr const& aText);
    // Any host form, also an IPv6 reference and the SDP address form.
    int parseSlow(Parser& aParser, int aSdpMode);

    rstring m_host;
    RPtr<RStoreBase> m_store;
    Transport m_transport;
    void* m_appData = nullptr;
    uint16_t m_hostType = 0;
    uint16_t m_port = 0;
};

} // namespace com::kelvane::sip
