// The time part of an SDP body: a t= line with the r= lines that follow it and its z= line.
#pragma once

#include "com/kelvane/sip/base/Values.h"
#include "com/kelvane/sip/sdp/SdpField.h"

namespace com::kelvane::sip {

class TimeField : public Field {
public:
    int Parse(Parser& aParser);
    int Build(Builder& aBuilder) const;
    TimeField* CopyTo(RStoreBase* aStore) {
        Field::CopyTo(aStore);
        return this;
    }
    void setStartTime(long long aSeconds) { m_start = aSeconds; }
    void setStopTime(long long aSeconds) { m_stop = aSeconds; }
    long long getStartTime() const { return m_start; }
    long long getStopTime() const { return m_stop; }

private:
    long long m_start = 0;
    long long m_stop = 0;
    uint8_t m_typed = 0;
};

class RepeatField : public Field {
public:
    int Parse(Parser& aParser);
    int Build(Builder& aBuilder) const;
    RepeatField* CopyTo(RStoreBase* aStore);
    void ToWire();
    void FromWire();
    int addOffset(TypedTime& aTime);
    long getOffsetCount() const { return m_offsets.getCount(); }
    TypedTime* getOffset(long aIndex) const { return m_offsets.Item(aIndex); }
    TypedTime const& getInterval() const { return m_interval; }
    TypedTime const& getDuration() const { return m_duration; }

private:
    TypedTime m_interval;
    TypedTime m_duration;
    RStoreVector<TypedTime> m_offsets;
    uint8_t m_typed = 0;
};

class ZoneField : public Field {
public:
    // One adjustment pair; refused when the adjustment time is 0.
    int Parse(Parser& aParser);
    // The one z= line of a whole zone list; nothing for an empty list.
    static int Build(Builder& aBuilder, RStoreVector<ZoneField> const& aZones,
                     RStoreVector<ZoneField> const* aMore = nullptr);
    int Build(Builder& aBuilder) const;
    ZoneField* CopyTo(RStoreBase* aStore) { return TCopy<ZoneField>(aStore); }
    void setAdjustTime(TypedTime aTime) { m_adjust = aTime; }
    void setOffset(TypedTime aTime) { m_offset = aTime; }
    TypedTime const& getAdjustTime() const { return m_adjust; }
    TypedTime const& getOffset() const { return m_offset; }

private:
    int buildPair(Builder& aBuilder) const;
    TypedTime m_adjust;
    TypedTime m_offset;
    uint8_t m_typed = 0;
};

class TimeDescription : public RStoreData {
public:
    int Parse(Parser& aParser) { return m_time.Parse(aParser); }
    // With aMore, those zones join this description's z= line.
    int Build(Builder& aBuilder, RStoreVector<ZoneField> const* aMore = nullptr) const;
    RepeatField* createRepeat();
    ZoneField* createZone();
    ZoneField* addZone(TypedTime aAdjust, TypedTime aOffset);
    void setStore(RStoreBase* aStore) { m_time.Init(aStore, 't'); }
    RStoreBase* getStore() const { return m_time.getStore(); }
    TimeDescription* CopyTo(RStoreBase* aStore);
    void ToWire();
    void FromWire();

    TimeField& getTime() { return m_time; }
    long getRepeatCount() const { return m_repeats.getCount(); }
    RepeatField* getRepeat(long aIndex) const { return m_repeats.Item(aIndex); }
    long getZoneCount() const { return m_zones.getCount(); }
    ZoneField* getZone(long aIndex) const { return m_zones.Item(aIndex); }

private:
    TimeField m_time;
    RStoreVector<RepeatField> m_repeats;
    RStoreVector<ZoneField> m_zones;
};

} // namespace com::kelvane::sip
