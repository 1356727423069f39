#include "com/kelvane/sip/sdp/TimeDescription.h"

#include <initializer_list>

#include "com/kelvane/sip/builder/Builder.h"

namespace com::kelvane::sip {

namespace {
// A repeat or zone time: refused when it is missing or too large to be written back in
// seconds (beyond some thirty thousand years).
bool readTime(Parser& aParser, TypedTime& aTime) {
    if (!aTime.Parse(aParser)) return false;
    long long v = aTime.getValue();
    if (v > 1000000000000LL || v < -1000000000000LL) {
        aTime = TypedTime();
        return false;
    }
    return true;
}
} // namespace

int TimeField::Parse(Parser& aParser) {
    TypedTime::ParseTypedTime(aParser, m_start);
    TypedTime::ParseTypedTime(aParser, m_stop);
    // A time too large to be written back as the same number is not kept.
    bool sane = true;
    for (long long* t : {&m_start, &m_stop})
        if (*t > 1000000000000LL * 86400 || *t < -1000000000000LL * 86400) {
            *t = 0;
            sane = false;
        }
    return sane && m_start <= m_stop ? 1 : 0;
}

int TimeField::Build(Builder& aBuilder) const {
    aBuilder.Append("t=", 2);
    if (m_typed) TypedTime::BuildTypedTime(aBuilder, m_start);
    else aBuilder.Append((long)m_start);
    aBuilder.Append(' ');
    if (m_typed) return TypedTime::BuildTypedTime(aBuilder, m_stop);
    return aBuilder.Append((long)m_stop);
}

// ---- repeat

int RepeatField::Parse(Parser& aParser) {
    if (!readTime(aParser, m_interval)) m_interval = TypedTime();
    if (!readTime(aParser, m_duration)) m_duration = TypedTime();
    for (;;) {
        TypedTime t;
        if (!readTime(aParser, t)) break;
        addOffset(t);
    }
    return 1;
}

int RepeatField::addOffset(TypedTime& aTime) {
    TypedTime* t = m_offsets.Allocate(getStore(), (long)sizeof(TypedTime));
    if (!t) {
        logMessage(0, "RepeatField::addOffset", "Cannot add time Offsets");
        return 0;
    }
    *t = aTime;
    return 1;
}

int RepeatField::Build(Builder& aBuilder) const {
    aBuilder.Append("r=", 2);
    m_interval.Build(aBuilder, m_typed);
    aBuilder.Append(' ');
    m_duration.Build(aBuilder, m_typed);
    for (long i = 0; i < m_offsets.getCount(); ++i) {
        aBuilder.Append(' ');
        m_offsets.Item(i)->Build(aBuilder, m_typed);
    }
    return aBuilder.AppendCRLF();
}

RepeatField* RepeatField::CopyTo(RStoreBase* aStore) {
    RepeatField* c = TCopy<RepeatField>(aStore);
    if (!c || !c->m_offsets.CopyTo(aStore)) return nullptr;
    return c;
}

void RepeatField::ToWire() {
    Field::ToWire();
    m_offsets.ToWire();
}

void RepeatField::FromWire() {
    Field::FromWire();
    m_offsets.FromWire();
}

// ---- zone

int ZoneField::Parse(Parser& aParser) {
    if (!readTime(aParser, m_adjust)) m_adjust = TypedTime();
    if (!readTime(aParser, m_offset)) m_offset = TypedTime();
    return m_adjust.getTime() != 0 ? 1 : 0;
}

int ZoneField::buildPair(Builder& aBuilder) const {
    m_adjust.Build(aBuilder, m_typed);
    aBuilder.Append(' ');
    return m_offset.Build(aBuilder, m_typed);
}

int ZoneField::Build(Builder& aBuilder) const {
    aBuilder.Append("z=", 2);
    buildPair(aBuilder);
    return aBuilder.AppendCRLF();
}

int ZoneField::Build(Builder& aBuilder, RStoreVector<ZoneField> const& aZones, RStoreVector<ZoneField> const* aMore) {
    long more = aMore ? aMore->getCount() : 0;
    if (aZones.getCount() + more <= 0) return 1;
    aBuilder.Append("z=", 2);
    for (long i = 0; i < aZones.getCount() + more; ++i) {
        if (i > 0) aBuilder.Append(' ');
        (i < aZones.getCount() ? aZones.Item(i) : aMore->Item(i - aZones.getCount()))->buildPair(aBuilder);
    }
    return aBuilder.AppendCRLF();
}

// ---- time description

int TimeDescription::Build(Builder& aBuilder, RStoreVector<ZoneField> const* aMore) const {
    m_time.Build(aBuilder);
    aBuilder.AppendCRLF();
    for (long i = 0; i < m_repeats.getCount(); ++i) m_repeats.Item(i)->Build(aBuilder);
    return ZoneField::Build(aBuilder, m_zones, aMore);
}

RepeatField* TimeDescription::createRepeat() {
    RepeatField* r = m_repeats.Allocate(getStore(), (long)sizeof(RepeatField));
    if (r) r->Init(getStore(), 'r');
    return r;
}

ZoneField* TimeDescription::createZone() {
    ZoneField* z = m_zones.Allocate(getStore(), (long)sizeof(ZoneField));
    if (z) z->Init(getStore(), 'z');
    return z;
}

ZoneField* TimeDescription::addZone(TypedTime aAdjust, TypedTime aOffset) {
    ZoneField* z = createZone();
    if (z) {
        z->setAdjustTime(aAdjust);
        z->setOffset(aOffset);
    }
    return z;
}

TimeDescription* TimeDescription::CopyTo(RStoreBase* aStore) {
    if (!aStore) return nullptr;
    void* p = aStore->Allocate((long)sizeof(TimeDescription));
    if (!p) return nullptr;
    std::memcpy(p, (void const*)this, sizeof(TimeDescription));
    TimeDescription* c = static_cast<TimeDescription*>(p);
    c->m_time.CopyTo(aStore);
    if (!c->m_repeats.CopyTo(aStore) || !c->m_zones.CopyTo(aStore)) return nullptr;
    return c;
}

void TimeDescription::ToWire() {
    for (long i = 0; i < m_repeats.getCount(); ++i) m_repeats.Item(i)->ToWire();
    for (long i = 0; i < m_zones.getCount(); ++i) m_zones.Item(i)->Field::ToWire();
    m_repeats.ToWire();
    m_zones.ToWire();
    m_time.ToWire();
}

void TimeDescription::FromWire() {
    m_time.FromWire();
    m_repeats.FromWire();
    m_zones.FromWire();
    for (long i = 0; i < m_repeats.getCount(); ++i) m_repeats.Item(i)->FromWire();
    for (long i = 0; i < m_zones.getCount(); ++i) m_zones.Item(i)->Field::FromWire();
}

} // namespace com::kelvane::sip
