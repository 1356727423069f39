/*
 * Keeps a list of cached objects in memory and mirrors it in an XML index file. The first lookup,
 * store or removal loads the index, and m_bLoaded keeps later ones from reading it again; each
 * store writes the whole list back. An entry is identified by its local path when it has one,
 * otherwise by its URL. The public operations take m_lock and call helpers that may take it again,
 * so the lock must be re-entrant.
 */
#include "adaptor/http/HTTPCache.h"

#include <cerrno>
#include <string>

#include "core/File.h"
#include "core/Logger.h"
#include "core/TextConversion.h"
#include "config/ConfigurationManager.h"

namespace {
// The index is read whole; a larger file is not an index this client wrote.
constexpr size_t kMaxIndexBytes = 4 * 1024 * 1024;
} // namespace

CHTTPCache* CHTTPCache::Instance()
{
    // Built on the first call, which is also when the constructor asks the configuration for the
    // data folder.
    static CHTTPCache cache;
    return &cache;
}

CHTTPCache::CHTTPCache()
    : m_sCachePath(Config::CConfigurationManager::Instance()->GetApplicationDataPath() + L"httpcache.xml")
{
}

Utils::CStringW CHTTPCache::GetCachePath() const
{
    Utils::CSyncAutoLock guard(m_lock);
    return m_sCachePath;
}

void CHTTPCache::SetCachePath(const wchar_t* path)
{
    // Only the path changes: entries already in memory stay, and the next save writes them to the
    // new place.
    Utils::CSyncAutoLock guard(m_lock);
    m_sCachePath = path;
}

void CHTTPCache::Clear()
{
    Utils::CSyncAutoLock guard(m_lock);
    // m_bLoaded is left as it is, so once the index has been read a later lookup finds an empty
    // list and does not read the file again.
    m_objects.RemoveAll();
}

int CHTTPCache::GetCount() const
{
    Utils::CSyncAutoLock guard(m_lock);
    return static_cast<int>(m_objects.GetSize());
}

bool CHTTPCache::GetObject(CachedObject& entry)
{
    Utils::CSyncAutoLock guard(m_lock);
    if (!m_bLoaded)
        LoadCacheData();
    int index;
    if (entry.localPath.IsEmpty()) {
        index = FindObjectByURL(entry.url);
    } else {
        index = FindObjectByPath(entry.localPath);
        // A path match alone is not enough: if the file at that path was stored for another URL,
        // its validators belong to another resource, so the lookup counts as a miss.
        if (index >= 0 && m_objects[static_cast<unsigned int>(index)].url != entry.url)
            index = -1;
    }
    if (index < 0)
        return false;
    // The caller's entry is overwritten only on a hit; after a miss it still holds what was asked
    // for.
    entry = m_objects[static_cast<unsigned int>(index)];
    return true;
}

void CHTTPCache::AddObject(const CachedObject& entry)
{
    Utils::CSyncAutoLock guard(m_lock);
    if (!m_bLoaded)
        LoadCacheData();
    // An entry without a modification time is not stored, and one already held for the same object
    // stays unchanged.
    if (!entry.modifiedTime.IsSet())
        return;
    const int index = FindObject(entry);
    // Replacing in place keeps one entry per key; a second one would never be found, since the
    // searches return the first match.
    if (index >= 0)
        m_objects.SetAt(entry, static_cast<unsigned int>(index));
    else
        m_objects.Add(entry);
    SaveCacheData();
}

void CHTTPCache::RemoveObject(const CachedObject& entry)
{
    Utils::CSyncAutoLock guard(m_lock);
    if (!m_bLoaded)
        LoadCacheData();
    const int index = FindObject(entry);
    if (index >= 0)
        m_objects.RemoveAt(static_cast<unsigned int>(index));
}

// Takes no lock itself; the callers in this file hold m_lock, and the index returned is valid only
// while they keep it.
int CHTTPCache::FindObject(const CachedObject& entry) const
{
    return entry.localPath.IsEmpty() ? FindObjectByURL(entry.url) : FindObjectByPath(entry.localPath);
}

int CHTTPCache::FindObjectByPath(const wchar_t* path) const
{
    for (unsigned int i = 0; i < m_objects.GetSize(); ++i)
        if (m_objects[i].localPath == path)
            return static_cast<int>(i);
    return -1;
}

int CHTTPCache::FindObjectByURL(const wchar_t* url) const
{
    for (unsigned int i = 0; i < m_objects.GetSize(); ++i)
        if (m_objects[i].url == url)
            return static_cast<int>(i);
    return -1;
}

void CHTTPCache::LoadCacheData()
{
    Utils::CSyncAutoLock guard(m_lock);
    const Utils::CStringA path = Utils::UnicodeToUTF8(m_sCachePath.GetBuffer());
    std::string bytes;
    if (Utils::ReadFileBounded(path.GetBuffer(), kMaxIndexBytes, bytes) != Utils::eFILE_READ_OK) {
        // Set on failure too, so a missing or unreadable index is tried once and the cache goes on
        // with what it has in memory.
        m_bLoaded = true;
        return;
    }
    XML::CMarkup reader;
    // An index that is not whole is not used: its entries would send validators for bodies that
    // may not be the ones stored.
    if (!reader.SetDocStrict(bytes.data(), bytes.size()) || !reader.FindElem()) {
        Utils::CLogger::Instance().Error(Utils::CLogger::CategoryStringToEnum(L"HTTP"),
                                         L"HTTP cache: the index %ls is damaged (%ls); not used.\n",
                                         m_sCachePath.GetBuffer(), reader.GetError().GetBuffer());
        m_bLoaded = true;
        return;
    }
    // Emptied only after the document has proved whole, so loading again does not double the
    // entries and a damaged file does not wipe them.
    m_objects.RemoveAll();
    reader.IntoElem();
    while (reader.FindElem())
        ParseEntry(reader);
    m_bLoaded = true;
}

// Expects the reader on one entry's element and leaves it there, so that the loop in LoadCacheData
// can go on to the next sibling. Children may stand in any order, unknown names are skipped, and a
// missing one leaves its field at the default.
void CHTTPCache::ParseEntry(XML::CMarkup& reader)
{
    CachedObject entry;
    reader.IntoElem();
    while (reader.FindElem()) {
        const Utils::CStringW name = reader.GetTagName();
        if (name == L"url")
            entry.url = reader.GetData();
        else if (name == L"localPath")
            entry.localPath = reader.GetData();
        else if (name == L"entityTag")
            entry.entityTag = reader.GetData();
        else if (name == L"modifiedTime")
            entry.modifiedTime.Parse(reader.GetData());
    }
    reader.OutOfElem();
    m_objects.Add(entry);
}

void CHTTPCache::SaveCacheData()
{
    Utils::CSyncAutoLock guard(m_lock);
    XML::CMarkup writer;
    writer.AddElem(L"objects");
    writer.IntoElem();
    for (unsigned int i = 0; i < m_objects.GetSize(); ++i) {
        const CachedObject& entry = m_objects[i];
        writer.AddElem(L"object");
        writer.IntoElem();
        writer.AddElem(L"url", entry.url);
        writer.AddElem(L"localPath", entry.localPath);
        writer.AddElem(L"entityTag", entry.entityTag);
        // Written in UTC with a closing Z, as in 2024-03-05T10:00:00Z, so the text does not depend
        // on the local time zone.
        writer.AddElem(L"modifiedTime", entry.modifiedTime.FormatUTC(L"%Y-%m-%dT%H:%M:%SZ"));
        writer.OutOfElem();
    }
    writer.OutOfElem();
    // Replaced whole: a link planted at the name is replaced, not followed, and a crash leaves the
    // old index or the new one.
    if (!Utils::WriteFileAtomically(m_sCachePath, writer.GetDoc()))
        Utils::CLogger::Instance().Error(Utils::CLogger::CategoryStringToEnum(L"HTTP"),
                                         L"HTTP cache: the index %ls could not be written (errno %d).\n",
                                         m_sCachePath.GetBuffer(), errno);
}
