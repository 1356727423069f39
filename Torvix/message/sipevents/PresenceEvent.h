#pragma once
// XPIDF presence documents: built for the NOTIFYs that report the user's presence to a watcher,
// read from the presence bodies of watched users that use this format.

#include <atomic>

#include "core/Array.h"
#include "core/StringW.h"
#include "message/sipevents/SIPBaseEvent.h"

namespace SipEvents {

class CPresenceInfo {
public:
    Utils::CStringW m_strFarEndURI;
    Utils::CStringW m_strStatus;
    int m_nSubStatus = -1;
    float m_fPriority = 0.0f;
};

class CPresenceEvent : public CSIPBaseEvent {
public:
    // The atom ids of successive documents run 1 .. kMaxAtomId, then start again at 0.
    static constexpr int kMaxAtomId = 100000;

    CPresenceEvent() = default;
    CPresenceEvent(const CPresenceEvent&) = default;
    ~CPresenceEvent() override = default;

    Utils::CStringW ConstructXML() override;
    bool ParseXML(Utils::CStringW body) override;

    bool SetPresentity(Utils::CStringW presentity);
    bool SetFarEndURI(Utils::CStringW uri);
    void SetPriority(float priority) { m_curPresInfo.m_fPriority = priority; }
    void SetPresenceStatus(Msg::etPRESENCE_STATE state);
    void SetPresenceSubStatus(Msg::etPRESENCE_STATE state) { m_curPresInfo.m_nSubStatus = state; }
    void SetPresenceInfo() { m_presInfoVec.Add(m_curPresInfo); }

    int GetPresInfoVecSize() const { return static_cast<int>(m_presInfoVec.GetSize()); }
    Utils::CStringW GetPresentity() const { return m_strPresentity; }
    Utils::CStringW GetFarEndURI(int index) const;
    float GetPriority(int index) const;
    int GetPresenceStatus(int index) const;
    int GetPresenceSubStatus(int index) const;

    // The next atom id of the process; one counter for every thread that builds documents.
    static int NextAtomId();
    // Tests only: the id the next document starts from.
    static void SetAtomIdForTest(int lastId) { s_nAtomId.store(lastId); }

private:
    const CPresenceInfo* Entry(int index) const;

    Utils::CArray<CPresenceInfo> m_presInfoVec;
    Utils::CStringW m_strPresentity;
    CPresenceInfo m_curPresInfo;

    static std::atomic<int> s_nAtomId;
};

} // namespace SipEvents
