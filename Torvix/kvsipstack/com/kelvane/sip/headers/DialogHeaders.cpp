/*
 * Reads, writes and copies Replaces, Join and History-Info. Replaces and Join share one base that
 * holds the call id and tags and does the building and copying; each adds its own Parse and
 * MapParam. History-Info splits its URI into fields and keeps the part after '?' as raw text until
 * parseReasons is called to turn it into records, which Build then writes in place of that text.
 * Strings and records live in the header's store, so Copy must make new ones in the target's
 * store.
 */
#include "com/kelvane/sip/headers/DialogHeaders.h"

#include <new>

namespace com::kelvane::sip {

int DialogRefHeader::set(rstring& aField, char const* aText) {
    char const* t = Header::AllocateString(aText);
    // Null text clears the field; a failed allocation returns 0 and keeps the old value.
    if (aText && !t) return 0;
    aField = t;
    return 1;
}

int DialogRefHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    aBuilder.Append(m_callId.c_str());
    if (present(m_toTag)) aBuilder.AppendParameter("to-tag", m_toTag);
    if (present(m_fromTag)) aBuilder.AppendParameter("from-tag", m_fromTag);
    // A bare flag, written with no value. JoinHeader's MapParam never sets m_earlyOnly, so this
    // matters for Replaces.
    if (m_earlyOnly) aBuilder.AppendParameter("early-only", nullptr);
    Parameters::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

// The type check comes before the cast, so Replaces and Join cannot be copied into each other.
// TCopy brings m_earlyOnly along; the texts are then copied one by one, and any failure makes the
// result 0.
int DialogRefHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<DialogRefHeader*>(aFrom));
    return copyParams() && copyText(m_toTag) && copyText(m_fromTag) && copyText(m_callId);
}

VBase* DialogRefHeader::FromWire() {
    ParamHeader::FromWire();
    m_callId.FromWire();
    m_toTag.FromWire();
    m_fromTag.FromWire();
    return static_cast<Header*>(this);
}

VBase* DialogRefHeader::ToWire() {
    ParamHeader::ToWire();
    m_callId.ToWire();
    m_toTag.ToWire();
    m_fromTag.ToWire();
    return static_cast<Header*>(this);
}

int ReplacesHeader::Parse(Parser& aParser) {
    traceParse("ReplacesHeader::Parse");
    aParser.ScanWhitespace();
    // The id may be one word or words joined by '@'. For "a1@h;to-tag=7;from-tag=8" it is "a1@h",
    // and the tags become 7 and 8 through MapParam.
    if (aParser.ScanList(IDWord, '@') <= 0) return 0;
    m_callId = keep(aParser.m_token);
    aParser.ScanWhitespace();
    readParams(aParser, ';', 1);
    return 1;
}

int ReplacesHeader::MapParam(FastHash& aName, SubStr& aValue) {
    if (paramStarts(aName, "to-tag")) m_toTag = keep(aValue);
    else if (paramStarts(aName, "from-tag")) m_fromTag = keep(aValue);
    else if (paramStarts(aName, "early-only")) m_earlyOnly = true;
    else return 0;
    return 1;
}

int JoinHeader::Parse(Parser& aParser) {
    traceParse("JoinHeader::Parse");
    SubStr id;
    aParser.ParseCallId(id);
    if (id.isEmpty()) return 0;
    m_callId = keep(id);
    aParser.ScanWhitespace();
    // The ';' has just been consumed here, hence the 0; callers that leave the separator unread
    // pass 1.
    if (aParser.ScanChar(';')) readParams(aParser, ';', 0);
    return 1;
}

// Unlike Replaces, early-only is not taken here and returns 0.
int JoinHeader::MapParam(FastHash& aName, SubStr& aValue) {
    if (paramStarts(aName, "to-tag")) m_toTag = keep(aValue);
    else if (paramStarts(aName, "from-tag")) m_fromTag = keep(aValue);
    else return 0;
    return 1;
}

// ---- History-Info

namespace {
// Copies the raw text from the current position up to one of the stop characters or
// the line end.
SubStr rawUpTo(Parser& aParser, char const* aStops) {
    SubStr out;
    // TokStart and TokLength bracket the loop so that m_token covers the characters passed. The
    // stop character stays unread for the caller's next ScanChar, and the result is empty if the
    // text begins with one.
    aParser.TokStart();
    while (!aParser.AtEnd() && !aParser.IsCrLf() && !aParser.IsMemberOf(aStops)) aParser.NextChar();
    aParser.TokLength();
    out = aParser.m_token;
    return out;
}
} // namespace

// After the host, ":5070;a=b?Reason=x>;index=1" gives port 5070, m_uriParams "a=b", m_uriHeaders
// "Reason=x" and m_index "1". Entries after this one are left to parseListTail.
int HistoryInfoHeader::Parse(Parser& aParser) {
    traceParse("HistoryInfoHeader::Parse");
    SubStr name;
    if (aParser.ParseDisplayName(name)) {
        m_displayName = keep(name);
        aParser.ScanWhitespace();
    }
    if (aParser.ScanChar('<')) {
        m_scheme = Scheme::UNKNOWN;
        SubStr user, password, host;
        Scheme scheme;
        aParser.ParseUserHost(user, password, host, scheme);
        m_scheme = scheme;
        aParser.ScanWhitespace();
        if (aParser.ScanChar(':')) {
            uint32_t port = aParser.ParseInteger();
            // Checked before narrowing to 16 bits: 65536 would otherwise become 0, which Build
            // takes as no port.
            if (aParser.isOverflow() || port > 0xFFFF) return 0;
            m_port = (uint16_t)port;
        }
        if (aParser.ScanChar(';')) m_uriParams = keep(rawUpTo(aParser, "?>"));
        // Stops at '>' but not at '?', so several entries joined by '?' stay together in the text
        // for parseReasons to split.
        if (aParser.ScanChar('?')) m_uriHeaders = keep(rawUpTo(aParser, ">"));
        if (!aParser.ScanChar('>')) {
            logMessage(0, "HistoryInfoHeader::Parse", "HistoryInfoHeader::Parse:Expected closing '>' on this Address.");
            return 0;
        }
        m_host = keep(host);
        // An empty user is stored as null because Build decides by null whether to write the user
        // and its '@'.
        m_user = user.isEmpty() ? nullptr : keep(user);
        readParams(aParser, ';', 1);
    }
    int r = parseListTail(this, aParser);
    if (r < 0) {
        logMessage(0, "HistoryInfoHeader::Parse", "HistoryInfoHeader::Parse:list failed memory allocation in message.");
        return 0;
    }
    return r;
}

int HistoryInfoHeader::MapParam(FastHash& aName, SubStr& aValue) {
    if (!paramStarts(aName, "index")) return 0;
    m_index = keep(aValue);
    return 1;
}

// Appends records to those already held, so it is meant to be called once per parsed header. No
// header part gives 1 with no records, and reading stops without error at the first name that is
// not "reason". On failure the records read before it remain.
int HistoryInfoHeader::parseReasons() {
    if (!present(m_uriHeaders)) return 1;
    Parser p(m_uriHeaders.c_str());
    do {
        p.ScanWhitespace();
        if (!p.IsMatchNoCase("reason")) break;
        if (!p.ScanChar('=')) {
            logMessage(0, "HistoryInfoHeader::parseReasons", "Reason info headers missing '=' after header name");
            return 0;
        }
        // The records live in one array in the store; a full array grows by copying.
        if (m_reasonCount >= MAX_REASONS) return 0;
        ReasonInfo* grown = (ReasonInfo*)store()->Allocate((long)sizeof(ReasonInfo) * (m_reasonCount + 1));
        if (!grown) return 0;
        for (int i = 0; i < m_reasonCount; ++i) new (&grown[i]) ReasonInfo(m_reasons.getPtr()[i]);
        // The new record goes one past the current count, and the count rises only after its Parse
        // succeeds. A half-read record therefore stays out of reach of getReason and Build.
        new (&grown[m_reasonCount]) ReasonInfo(store());
        m_reasons = grown;
        if (!grown[m_reasonCount].Parse(p, store())) return 0;
        ++m_reasonCount;
        p.ScanWhitespace();
    } while (p.ScanChar('?'));
    return 1;
}

int HistoryInfoHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    if (!m_displayName.isNull()) {
        aBuilder.AppendQuoted(m_displayName);
        aBuilder.Append(' ');
    }
    aBuilder.Append('<');
    if (m_scheme != Scheme::UNKNOWN) {
        aBuilder.Append(m_scheme.toString());
        aBuilder.Append(':');
    }
    if (!m_user.isNull()) {
        aBuilder.Append(m_user.c_str());
        aBuilder.Append('@');
    }
    aBuilder.Append(m_host.c_str());
    // Port 0 means none was given, so no ':' is written.
    if (m_port) {
        aBuilder.Append(':');
        aBuilder.Append((long)m_port);
    }
    if (!m_uriParams.isNull()) {
        aBuilder.Append(';');
        aBuilder.Append(m_uriParams.c_str());
    }
    // The raw text and the records are alternatives; writing both would repeat the reasons
    // parseReasons took from that text.
    if (m_reasonCount == 0) {
        if (!m_uriHeaders.isNull()) {
            aBuilder.Append('?');
            aBuilder.Append(m_uriHeaders.c_str());
        }
    } else {
        for (int i = 0; i < m_reasonCount; ++i) {
            aBuilder.Append(i == 0 ? "?Reason=" : "?Reason=");
            m_reasons.getPtr()[i].Build(aBuilder);
        }
    }
    aBuilder.Append('>');
    if (present(m_index)) aBuilder.AppendParameter("index", m_index);
    aBuilder.AppendCRLF();
    return 1;
}

int HistoryInfoHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<HistoryInfoHeader*>(aFrom));
    if (!(copyParams() && copyText(m_user) && copyText(m_displayName) && copyText(m_host) && copyText(m_index) &&
          copyText(m_uriParams) && copyText(m_uriHeaders)))
        return 0;
    // After TCopy, m_reasons still leads to the source's records. They are copied into a new array
    // in this store, then each record's own content follows through CopyTo, and the pointer is
    // switched once all have succeeded.
    if (m_reasonCount > 0) {
        ReasonInfo* copy = (ReasonInfo*)store()->Allocate((long)sizeof(ReasonInfo) * m_reasonCount);
        if (!copy) return 0;
        for (int i = 0; i < m_reasonCount; ++i) {
            new (&copy[i]) ReasonInfo(m_reasons.getPtr()[i]);
            if (!copy[i].CopyTo(store())) return 0;
        }
        m_reasons = copy;
    }
    return 1;
}

VBase* HistoryInfoHeader::FromWire() {
    ParamHeader::FromWire();
    for (rstring* t : {&m_displayName, &m_user, &m_host, &m_uriParams, &m_uriHeaders, &m_index}) t->FromWire();
    // The array pointer has to be converted before the loop can follow it to the records.
    m_reasons.FromWire();
    for (int i = 0; i < m_reasonCount; ++i) m_reasons.getPtr()[i].FromWire();
    return static_cast<Header*>(this);
}

VBase* HistoryInfoHeader::ToWire() {
    ParamHeader::ToWire();
    for (rstring* t : {&m_displayName, &m_user, &m_host, &m_uriParams, &m_uriHeaders, &m_index}) t->ToWire();
    // The reverse order of FromWire: the records are reached through m_reasons, so they are
    // converted while that pointer is still usable.
    for (int i = 0; i < m_reasonCount; ++i) m_reasons.getPtr()[i].ToWire();
    m_reasons.ToWire();
    return static_cast<Header*>(this);
}

} // namespace com::kelvane::sip
