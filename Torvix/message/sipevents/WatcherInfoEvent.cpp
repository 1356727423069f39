#include "message/sipevents/WatcherInfoEvent.h"

#include "core/Logger.h"
#include "core/Markup.h"

namespace SipEvents {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

} // namespace

bool CWatcherInfoEvent::SetSchema(Utils::CStringW schema)
{
    m_strSchema = schema;
    return true;
}

bool CWatcherInfoEvent::SetVersion(Utils::CStringW version)
{
    if (version.IsEmpty())
        return false;
    m_nVersion = LeadingInt(version);
    return true;
}

bool CWatcherInfoEvent::SetUpdateType(Utils::CStringW updateType)
{
    if (updateType != L"partial" && updateType != L"full")
        return false;
    m_strUpdateType = updateType;
    return true;
}

namespace {

bool SetIfNotEmpty(Utils::CStringW& field, const Utils::CStringW& value)
{
    if (value.IsEmpty())
        return false;
    field = value;
    return true;
}

} // namespace

bool CWatcherInfoEvent::SetWatcherListResource(Utils::CStringW resource)
{
    return SetIfNotEmpty(m_curWatcherList.m_strResource, resource);
}
bool CWatcherInfoEvent::SetWatcherListPackage(Utils::CStringW package)
{
    return SetIfNotEmpty(m_curWatcherList.m_strPackage, package);
}
bool CWatcherInfoEvent::SetWatcherID(Utils::CStringW id) { return SetIfNotEmpty(m_curWatcher.m_strId, id); }
bool CWatcherInfoEvent::SetWatcherEvent(Utils::CStringW event) { return SetIfNotEmpty(m_curWatcher.m_strEvent, event); }
bool CWatcherInfoEvent::SetWatcherStatus(Utils::CStringW status)
{
    return SetIfNotEmpty(m_curWatcher.m_strStatus, status);
}
void CWatcherInfoEvent::SetWatcherDisplayName(Utils::CStringW displayName) { m_curWatcher.m_strDisplayName = displayName; }
bool CWatcherInfoEvent::SetWatcherURI(Utils::CStringW uri) { return SetIfNotEmpty(m_curWatcher.m_strURI, uri); }

void CWatcherInfoEvent::SetWatcher()
{
    m_curWatcherList.m_arrWatchers.Add(m_curWatcher);
    ClearWatcher();
}

void CWatcherInfoEvent::SetWatcherList()
{
    m_arrWatcherLists.Add(m_curWatcherList);
    ClearWatcherList();
}

void CWatcherInfoEvent::ClearWatcher() { m_curWatcher = CWatcher(); }

void CWatcherInfoEvent::ClearWatcherList()
{
    m_curWatcherList.m_arrWatchers.RemoveAll();
    m_curWatcherList.m_strPackage = Utils::CStringW();
    m_curWatcherList.m_strResource = Utils::CStringW();
}

const CWatcher* CWatcherInfoEvent::Watcher(unsigned int list, unsigned int watcher) const
{
    if (list >= m_arrWatcherLists.GetSize())
        return nullptr;
    const CWatcherList& watchers = m_arrWatcherLists[list];
    if (watcher >= watchers.m_arrWatchers.GetSize())
        return nullptr;
    return &watchers.m_arrWatchers[watcher];
}

Utils::CStringW CWatcherInfoEvent::GetWatcherListResource(unsigned int list) const
{
    return list < m_arrWatcherLists.GetSize() ? m_arrWatcherLists[list].m_strResource : Utils::CStringW();
}
Utils::CStringW CWatcherInfoEvent::GetWatcherListPackage(unsigned int list) const
{
    return list < m_arrWatcherLists.GetSize() ? m_arrWatcherLists[list].m_strPackage : Utils::CStringW();
}
unsigned int CWatcherInfoEvent::GetWatcherVecSize(unsigned int list) const
{
    return list < m_arrWatcherLists.GetSize() ? m_arrWatcherLists[list].m_arrWatchers.GetSize() : 0;
}
Utils::CStringW CWatcherInfoEvent::GetWatcherID(unsigned int list, unsigned int watcher) const
{
    const CWatcher* w = Watcher(list, watcher);
    return w ? w->m_strId : Utils::CStringW();
}
Utils::CStringW CWatcherInfoEvent::GetWatcherStatus(unsigned int list, unsigned int watcher) const
{
    const CWatcher* w = Watcher(list, watcher);
    return w ? w->m_strStatus : Utils::CStringW();
}
Utils::CStringW CWatcherInfoEvent::GetWatcherEvent(unsigned int list, unsigned int watcher) const
{
    const CWatcher* w = Watcher(list, watcher);
    return w ? w->m_strEvent : Utils::CStringW();
}
Utils::CStringW CWatcherInfoEvent::GetWatcherDisplayName(unsigned int list, unsigned int watcher) const
{
    const CWatcher* w = Watcher(list, watcher);
    return w ? w->m_strDisplayName : Utils::CStringW();
}
Utils::CStringW CWatcherInfoEvent::GetWatcherURI(unsigned int list, unsigned int watcher) const
{
    const CWatcher* w = Watcher(list, watcher);
    return w ? w->m_strURI : Utils::CStringW();
}

bool CWatcherInfoEvent::Refuse(const wchar_t* item, const Utils::CStringW& body)
{
    SetLastError((Utils::CStringW(item) + L" not found in XML\n " + body).GetBuffer(), nullptr);
    Log().Trace(kLogCategory, 7, L"CWatcherInfoEvent::parseXML: %ls not found in %ls\n", item, body.GetBuffer());
    return false;
}

bool CWatcherInfoEvent::ParseXML(Utils::CStringW body)
{
    Log().Trace(kLogCategory, 7, L"CWatcherInfoEvent::parseXML: Parsing %ls\n", body.GetBuffer());
    XML::CMarkup xml;
    if (!xml.SetDoc(body)) {
        Utils::CStringW error = ReaderError(xml);
        SetLastError(error.GetBuffer(), nullptr);
        Log().Trace(kLogCategory, 7, L"CWatcherInfoEvent::parseXML: xml.SetDoc failed: %ls\n", error.GetBuffer());
        return false;
    }
    xml.ResetPos();
    if (!xml.FindElem(L"watcherinfo")) {
        SetLastError(L"WATCHERINFO Element not found in XML\n %ls", body.GetBuffer());
        Log().Trace(kLogCategory, 7, L"CWatcherInfoEvent::parseXML: WATCHERINFO Element not found: %ls\n",
                    xml.GetError().GetBuffer());
        return false;
    }
    SetSchema(xml.GetAttrib(L"xmlns"));
    if (!SetVersion(xml.GetAttrib(L"version")))
        return Refuse(L"VERSION", body);
    if (!SetUpdateType(xml.GetAttrib(L"state")))
        return Refuse(L"STATE", body);

    CRecordBudget budget;
    xml.IntoElem();
    while (xml.FindElem(L"watcher-list")) {
        if (!budget.Take())
            break;
        if (!SetWatcherListResource(xml.GetAttrib(L"resource")))
            return Refuse(L"RESOURCE", body);
        if (!SetWatcherListPackage(xml.GetAttrib(L"package")))
            return Refuse(L"PACKAGE", body);
        xml.IntoElem();
        while (xml.FindElem(L"watcher")) {
            if (!budget.Take())
                break;
            if (!SetWatcherID(xml.GetAttrib(L"id")))
                return Refuse(L"ID", body);
            if (!SetWatcherEvent(xml.GetAttrib(L"event")))
                return Refuse(L"EVENT", body);
            if (!SetWatcherStatus(xml.GetAttrib(L"status")))
                return Refuse(L"STATUS", body);
            SetWatcherDisplayName(xml.GetAttrib(L"display-name"));
            if (!SetWatcherURI(xml.GetData()))
                return Refuse(L"URI", body);
            SetWatcher();
        }
        xml.OutOfElem();
        if (budget.Count() > kMaxRecordsPerBody)
            break;
        SetWatcherList();
    }
    if (budget.Count() > kMaxRecordsPerBody) {
        // A body over the bound yields nothing: no partial list of watchers to approve.
        m_arrWatcherLists.RemoveAll();
        ClearWatcherList();
        ClearWatcher();
        SetLastError(kTooManyRecordsError, body.GetBuffer());
        LogTooManyRecords(L"CWatcherInfoEvent::ParseXML");
        return false;
    }
    return true;
}

Utils::CStringW CWatcherInfoEvent::ConstructXML()
{
    XML::CMarkup xml;
    xml.AddElem(L"watcherinfo");
    xml.AddAttrib(L"xmlns", m_strSchema);
    xml.AddAttrib(L"version", m_nVersion);
    xml.AddAttrib(L"state", L"partial");
    xml.IntoElem();
    for (unsigned int l = 0; l < m_arrWatcherLists.GetSize(); ++l) {
        const CWatcherList& list = m_arrWatcherLists[l];
        xml.AddElem(L"watcher-list");
        xml.AddAttrib(L"resource", list.m_strResource);
        xml.AddAttrib(L"package", list.m_strPackage);
        xml.IntoElem();
        for (unsigned int w = 0; w < list.m_arrWatchers.GetSize(); ++w) {
            const CWatcher& watcher = list.m_arrWatchers[w];
            if (watcher.m_strStatus != L"pending")
                continue;
            ++m_nPendingWatchers;
            xml.AddElem(L"watcher", watcher.m_strURI);
            xml.AddAttrib(L"id", watcher.m_strId);
            xml.AddAttrib(L"event", L"approved");
            xml.AddAttrib(L"status", watcher.m_strStatus);
        }
        xml.OutOfElem();
    }
    return Utils::CStringW(L"<?xml version=\"1.0\"?>") + xml.GetDoc();
}

} // namespace SipEvents
