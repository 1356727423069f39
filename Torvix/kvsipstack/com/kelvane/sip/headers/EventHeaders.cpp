#include "com/kelvane/sip/headers/EventHeaders.h"

namespace com::kelvane::sip {

// ---- Event

int EventHeader::setEventType(char const* aText) {
    char const* t = Header::AllocateString(aText);
    if (aText && !t) return 0;
    m_package = t;
    return 1;
}

int EventHeader::Parse(Parser& aParser) {
    traceParse("EventHeader::Parse");
    if (aParser.ScanList(IDToken, '.') <= 0) return 0;
    m_package = keep(aParser.m_token);
    readParams(aParser, ';', 1);
    return 1;
}

int EventHeader::MapParam(FastHash& aName, SubStr& aValue) {
    if (!paramIs(aName, "id")) return 0;
    m_id = keep(aValue);
    return 1;
}

int EventHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    aBuilder.Append(m_package.c_str());
    if (!m_id.isNull()) aBuilder.AppendParameter("id", m_id);
    Parameters::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int EventHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<EventHeader*>(aFrom));
    return copyText(m_package) && copyText(m_id) && copyParams();
}

VBase* EventHeader::FromWire() {
    ParamHeader::FromWire();
    m_package.FromWire();
    m_id.FromWire();
    return static_cast<Header*>(this);
}

VBase* EventHeader::ToWire() {
    ParamHeader::ToWire();
    m_package.ToWire();
    m_id.ToWire();
    return static_cast<Header*>(this);
}

// ---- Subscription-State

int SubscriptionStateHeader::setReasonCode(char const* aText) {
    char const* t = Header::AllocateString(aText);
    if (aText && !t) return 0;
    m_reason = t;
    return 1;
}

int SubscriptionStateHeader::Parse(Parser& aParser) {
    traceParse("SubscriptionStateHeader::Parse");
    aParser.ScanWhitespace();
    aParser.ScanToken();
    m_state = aParser.m_token;
    readParams(aParser, ';', 1);
    // Some phones write a parameter's name once more before its value ("reason=reason=noresource"):
    // the value is the part after the second '='.
    while (aParser.IsMatch('=') && aParser.getSubStr().equalsNoCaseWhole(aParser.m_name.getString())) {
        aParser.NextChar();
        char const* start = aParser.getCharPtr();
        long n = 0;
        while (n < aParser.getCharsLeft() && (CharMap[(unsigned char)start[n]] & IDParam)) ++n;
        if (n == 0) break;
        SubStr value(start, n);
        aParser.NextChar(n);
        MapParam(aParser.m_name, value);
        if (!aParser.ScanSeparator(';') || !readParams(aParser, ';', 0)) break;
    }
    // Whatever else of the line cannot be read is passed over: the state alone says whether the
    // subscription goes on, and a NOTIFY that says it ended is still answered and taken.
    while (!aParser.AtEnd() && !aParser.IsCrLf()) aParser.NextChar();
    return 1;
}

int SubscriptionStateHeader::MapParam(FastHash& aName, SubStr& aValue) {
    unsigned long n = 0;
    if (paramIs(aName, "reason")) {
        m_reason = keep(aValue);
    } else if (paramIs(aName, "expires")) {
        m_expires = paramNumber(aValue, 0x7FFFFFFFul, n) ? (int32_t)n : -1;
    } else if (paramIs(aName, "retry-after")) {
        m_retryAfter = paramNumber(aValue, 0x7FFFFFFFul, n) ? (int32_t)n : -1;
    } else {
        return 0;
    }
    return 1;
}

int SubscriptionStateHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    if (m_state != SubscriptionState::UNKNOWN) aBuilder.Append(m_state.toString());
    if (!m_reason.isNull()) aBuilder.AppendParameter("reason", m_reason);
    if (m_expires != -1 && m_expires != 0) aBuilder.AppendParameterInt("expires", m_expires);
    if (m_retryAfter != -1 && m_retryAfter != 0) aBuilder.AppendParameterInt("retry-after", m_retryAfter);
    Parameters::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int SubscriptionStateHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<SubscriptionStateHeader*>(aFrom));
    return copyText(m_reason) && copyParams();
}

VBase* SubscriptionStateHeader::FromWire() {
    ParamHeader::FromWire();
    m_reason.FromWire();
    return static_cast<Header*>(this);
}

VBase* SubscriptionStateHeader::ToWire() {
    ParamHeader::ToWire();
    m_reason.ToWire();
    return static_cast<Header*>(this);
}

// ---- Reason

int ReasonHeader::Parse(Parser& aParser) {
    traceParse("ReasonHeader::Parse");
    return m_info.Parse(aParser, store());
}

int ReasonHeader::MapParam(FastHash& aName, SubStr& aValue) { return m_info.MapParam(aName, aValue, store()); }

int ReasonHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    m_info.Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int ReasonHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<ReasonHeader*>(aFrom));
    return m_info.CopyTo(store()) && copyParams();
}

VBase* ReasonHeader::FromWire() {
    ParamHeader::FromWire();
    m_info.FromWire();
    return static_cast<Header*>(this);
}

VBase* ReasonHeader::ToWire() {
    ParamHeader::ToWire();
    m_info.ToWire();
    return static_cast<Header*>(this);
}

// ---- Warning

int WarningHeader::Parse(Parser& aParser) {
    traceParse("WarningHeader::Parse");
    uint32_t code = aParser.ParseInteger();
    if (aParser.isOverflow() || code > 999) return 0;
    m_code = (int32_t)code;
    aParser.ScanWhitespace();
    // The agent is a host with an optional port, or a pseudonym: everything up to the
    // next white space; a control character (a NUL would cut the stored text) ends it too.
    aParser.TokStart();
    while (!aParser.AtEnd() && !aParser.IsWhitespace() && !aParser.IsCrLf() && aParser.getChar() != '"' &&
           aParser.getChar() != ',' && (unsigned char)aParser.getChar() > 0x20 && aParser.getChar() != 0x7f)
        aParser.NextChar();
    if (aParser.TokLength() <= 0) return 0;
    m_agent = Header::AllocateString(aParser.m_token);
    aParser.ScanWhitespace();
    if (aParser.IsQuoted()) {
        long start = aParser.getPosition();
        long n = aParser.ScanQuoted();
        // An empty or unterminated text fails.
        if (n <= 0 || aParser.getPosition() - start < n + 2 || aParser.getCharPtr()[-1] != '"') return 0;
        m_text = Header::AllocateString(aParser.m_token);
    }
    // A list element that does not read fails the header, as in the other lists, rather than
    // leaving a half-read warning behind.
    int tail = parseListTail(this, aParser);
    if (tail < 0) logMessage(0, "WarningHeader::Parse", "WarningHeader::Parse:failed to allocate Warning header");
    return tail > 0 ? 1 : 0;
}

int WarningHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    aBuilder.Append((long)m_code);
    aBuilder.Append(' ');
    aBuilder.Append(m_agent.c_str());
    // A warning read without text is written without one: an empty quoted text does not read back.
    if (m_text.c_str() && *m_text.c_str()) {
        aBuilder.Append(' ');
        aBuilder.AppendQuoted(m_text.c_str());
    }
    aBuilder.AppendCRLF();
    return 1;
}

int WarningHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<WarningHeader*>(aFrom));
    return m_agent.CopyTo(getStore()) && m_text.CopyTo(getStore());
}

VBase* WarningHeader::FromWire() {
    Header::FromWire();
    m_agent.FromWire();
    m_text.FromWire();
    return this;
}

VBase* WarningHeader::ToWire() {
    Header::ToWire();
    m_agent.ToWire();
    m_text.ToWire();
    return this;
}

} // namespace com::kelvane::sip
