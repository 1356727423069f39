#pragma once
// Watcherinfo documents: read from the NOTIFYs of the watcher-information subscription to the
// user's own presence, and written back with the pending watchers marked approved.

#include "core/Array.h"
#include "core/StringW.h"
#include "message/sipevents/SIPBaseEvent.h"

namespace SipEvents {

class CWatcher {
public:
    Utils::CStringW m_strId;
    Utils::CStringW m_strStatus;
    Utils::CStringW m_strEvent;
    Utils::CStringW m_strDisplayName;
    Utils::CStringW m_strURI;
};

class CWatcherList {
public:
    Utils::CArray<CWatcher> m_arrWatchers;
    Utils::CStringW m_strResource;
    Utils::CStringW m_strPackage;
};

class CWatcherInfoEvent : public CSIPBaseEvent {
public:
    CWatcherInfoEvent() = default;
    ~CWatcherInfoEvent() override = default;

    Utils::CStringW ConstructXML() override;
    bool ParseXML(Utils::CStringW body) override;

    bool SetSchema(Utils::CStringW schema);
    bool SetVersion(Utils::CStringW version);
    bool SetUpdateType(Utils::CStringW updateType);
    bool SetWatcherListResource(Utils::CStringW resource);
    bool SetWatcherListPackage(Utils::CStringW package);
    bool SetWatcherID(Utils::CStringW id);
    bool SetWatcherEvent(Utils::CStringW event);
    bool SetWatcherStatus(Utils::CStringW status);
    void SetWatcherDisplayName(Utils::CStringW displayName);
    bool SetWatcherURI(Utils::CStringW uri);
    void SetWatcher();
    void SetWatcherList();
    void ClearWatcher();
    void ClearWatcherList();

    Utils::CStringW GetSchema() const { return m_strSchema; }
    Utils::CStringW GetUpdateType() const { return m_strUpdateType; }
    int GetVersion() const { return m_nVersion; }
    const Utils::CArray<CWatcherList>& GetWatcherLists() const { return m_arrWatcherLists; }
    int GetNumberOfPendingWatchers() const { return m_nPendingWatchers; }

    Utils::CStringW GetWatcherListResource(unsigned int list) const;
    Utils::CStringW GetWatcherListPackage(unsigned int list) const;
    unsigned int GetWatcherVecSize(unsigned int list) const;
    Utils::CStringW GetWatcherID(unsigned int list, unsigned int watcher) const;
    Utils::CStringW GetWatcherStatus(unsigned int list, unsigned int watcher) const;
    Utils::CStringW GetWatcherEvent(unsigned int list, unsigned int watcher) const;
    Utils::CStringW GetWatcherDisplayName(unsigned int list, unsigned int watcher) const;
    Utils::CStringW GetWatcherURI(unsigned int list, unsigned int watcher) const;

private:
    const CWatcher* Watcher(unsigned int list, unsigned int watcher) const;
    bool Refuse(const wchar_t* item, const Utils::CStringW& body);

    // A document that never gave a version writes 0.
    int m_nVersion = 0;
    Utils::CStringW m_strUpdateType;
    Utils::CStringW m_strSchema;
    Utils::CArray<CWatcherList> m_arrWatcherLists;
    CWatcherList m_curWatcherList;
    CWatcher m_curWatcher;
    int m_nPendingWatchers = 0;
};

} // namespace SipEvents
