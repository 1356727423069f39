// Via: one per hop; the top one's branch keys the transaction.
#pragma once

#include <cstdint>

#include "com/kelvane/sip/headers/Header.h"
#include "com/kelvane/sip/headers/NetAddress.h"
#include "com/kelvane/sip/headers/Parameters.h"

namespace com::kelvane::sip {

class ViaHeader : public Header, public Parameters {
public:
    static void* operator new(std::size_t, void* aWhere) noexcept { return aWhere; }
    static void operator delete(void*, void*) noexcept {}

    explicit ViaHeader(RStore* aStore);

    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int Parse(Parser& aParser) override { return parse(aParser, true); }
    // The general reader alone, without the one-pass reader of the usual form: what
    // that one must give for every value it takes.
    int ParseGeneral(Parser& aParser) { return parse(aParser, false); }
    int MapParam(FastHash& aName, SubStr& aValue) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

    string8 getHost() const { return m_sentBy.getHost(); }
    long getPort() const { return m_sentBy.getPort(); }
    Transport getTransport() const { return m_sentBy.getTransport(); }
    NetAddress& getSentBy() { return m_sentBy; }
    int setSentBy(NetAddress& aAddress);
    int setBranch(char const* aBranch) { return SetHeader(aBranch, m_branch); }
    int setReceived(char const* aReceived) { return SetHeader(aReceived, m_received); }
    int setReaction(char const* aReaction) { return SetHeader(aReaction, m_reaction); }
    string8 getBranch() const { return string8(m_branch); }
    string8 getMAddr() const { return string8(m_maddr); }
    string8 getReceived() const { return string8(m_received); }
    string8 getReaction() const { return string8(m_reaction); }
    unsigned long getTtl() const { return m_ttl; }
    unsigned long getRport() const { return m_rport; }
    bool isRportAsked() const { return m_rportAsked; }
    bool hasAlias() const { return m_alias; }

    // The ";"-introduced parameters of one Via value.
    void ParseParams(Parser& aParser, RStoreBase* aStore);
    // Notes the transport read; one outside the table keeps its text. False without one.
    bool keepTransport(Transport aTransport, SubStr const& aText);
    // Notes the protocol version read; one other than 2.0 keeps its text.
    bool keepVersion(SubStr const& aText);
    // The transport as written when it is outside the table (null otherwise).
    string8 getTransportText() const { return string8(m_transportText); }

private:
    int parse(Parser& aParser, bool aPlain);
    // The usual form, sent-protocol, sent-by and at most a branch, a received and an
    // rport without a value, alone on its line, read in one pass; false, with nothing
    // read, for any other.
    bool readPlain(Parser& aParser);
    // False, with the header marked refused, when the mapped parameter was read before.
    bool noteParam(int aWhich);

    NetAddress m_sentBy;
    uint32_t m_ttl = 0;
    bool m_alias = false;
    uint8_t m_seenParams = 0;  // the mapped parameters read so far, one bit each
    rstring m_branch;
    rstring m_reaction;
    rstring m_maddr;
    rstring m_received;
    rstring m_transportText;
    rstring m_versionText;  // a version other than 2.0, as written
    uint32_t m_rport = 0;
    bool m_rportAsked = false;  // ";rport" without a value
    // Set by MapParam when a numeric parameter did not fit its field or a mapped one came twice.
    bool m_badNumber = false;
};

} // namespace com::kelvane::sip
