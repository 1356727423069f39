#include "com/kelvane/sip/headers/TimeHeaders.h"

namespace com::kelvane::sip {

int DeltaSecondsHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    aBuilder.Append((unsigned long)m_seconds);
    aBuilder.AppendCRLF();
    return 1;
}

int DeltaSecondsHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    return TCopy(static_cast<DeltaSecondsHeader*>(aFrom));
}

// A delta past 2^32-1 reads as 3600 (RFC 3261 section 20.19), neither wrapped nor refused: a
// registrar that grants it still signs the user in.
int ExpiresHeader::Parse(Parser& aParser) {
    traceParse("ExpiresHeader::Parse");
    aParser.ScanWhitespace();
    if (!aParser.IsDigit()) {
        logMessage(0, "ExpiresHeader::Parse", "Expires header RFC 2543 not supported, Only delta-time supported");
        return 0;
    }
    m_seconds = aParser.ParseInteger();
    if (aParser.isOverflow()) m_seconds = kOverlongExpires;
    return 1;
}

int MinExpiresHeader::Parse(Parser& aParser) {
    traceParse("MinExpiresHeader::Parse");
    m_seconds = aParser.ParseInteger();
    return aParser.isOverflow() ? 0 : 1;
}

int MinSEHeader::Parse(Parser& aParser) {
    traceParse("MinSEHeader::Parse");
    m_seconds = aParser.ParseInteger();
    if (aParser.isOverflow()) return 0;
    readParams(aParser, ';', 1);
    return 1;
}

int MinSEHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    aBuilder.Append((unsigned long)m_seconds);
    Parameters::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int MinSEHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<MinSEHeader*>(aFrom));
    return copyParams();
}

int SessionExpiresHeader::Parse(Parser& aParser) {
    traceParse("SessionExpiresHeader::Parse");
    m_seconds = aParser.ParseInteger();
    if (aParser.isOverflow()) return 0;
    readParams(aParser, ';', 1);
    return 1;
}

int SessionExpiresHeader::MapParam(FastHash& aName, SubStr& aValue) {
    if (!paramIs(aName, "refresher")) return 0;
    m_refresher = aValue;
    return 1;
}

int SessionExpiresHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    aBuilder.Append((unsigned long)m_seconds);
    if (m_refresher != Refresher::NONE) aBuilder.AppendParameter("refresher", m_refresher.toString());
    Parameters::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int SessionExpiresHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<SessionExpiresHeader*>(aFrom));
    return copyParams();
}

int RetryAfterHeader::Parse(Parser& aParser) {
    traceParse("RetryAfterHeader::Parse");
    uint32_t n = aParser.ParseInteger();
    if (aParser.isOverflow() || n > 0x7FFFFFFFu) {
        logMessage(0, "RetryAfterHeader::Parse", "Expected a non-negative integer for retry time");
        return 0;
    }
    m_retry = (int32_t)n;
    aParser.ScanWhitespace();
    if (aParser.IsMatch('(')) {
        if (aParser.ScanComment() > 0) m_comment = keep(aParser.m_token);
    }
    readParams(aParser, ';', 1);
    return m_badDuration ? 0 : 1;
}

int RetryAfterHeader::MapParam(FastHash& aName, SubStr& aValue) {
    if (!paramIs(aName, "duration")) return 0;
    unsigned long n = 0;
    if (paramNumber(aValue, 0x7FFFFFFFul, n))
        m_duration = (int32_t)n;
    else
        m_badDuration = !aValue.isEmpty();
    return 1;
}

int RetryAfterHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    aBuilder.Append((long)m_retry);
    if (!m_comment.isNull()) {
        aBuilder.Append(" (");
        aBuilder.Append(m_comment.c_str());
        aBuilder.Append(')');
    }
    if (m_duration) aBuilder.AppendParameterInt("duration", m_duration);
    Parameters::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int RetryAfterHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<RetryAfterHeader*>(aFrom));
    return copyText(m_comment) && copyParams();
}

VBase* RetryAfterHeader::FromWire() {
    ParamHeader::FromWire();
    m_comment.FromWire();
    return static_cast<Header*>(this);
}

VBase* RetryAfterHeader::ToWire() {
    ParamHeader::ToWire();
    m_comment.ToWire();
    return static_cast<Header*>(this);
}

int TimestampHeader::Parse(Parser& aParser) {
    traceParse("TimestampHeader::Parse");
    aParser.ScanWhitespace();
    m_time = aParser.ParseFloat();
    aParser.ScanWhitespace();
    m_delay = (float)aParser.ParseFloat();
    return 1;
}

int TimestampHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    aBuilder.Append(m_time, 3);
    if (m_delay != 0) {
        aBuilder.Append(' ');
        aBuilder.Append((double)m_delay, 2);
    }
    aBuilder.AppendCRLF();
    return 1;
}

int TimestampHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    return TCopy(static_cast<TimestampHeader*>(aFrom));
}

} // namespace com::kelvane::sip
