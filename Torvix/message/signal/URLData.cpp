/*
 * Gives the URI records and their list value semantics, with every list operation passing through
 * m_List, which does its own locking.
 */
#include "message/signal/URLData.h"

namespace Msg {

bool CURLData::operator==(const CURLData& other) const
{
    return url == other.url && displayText == other.displayText && headerParams == other.headerParams &&
           isFocus == other.isFocus;
}

CURLDataList::CURLDataList() = default;

// Assignment does the copying, so both ways of copying a list share one path.
CURLDataList::CURLDataList(const CURLDataList& other)
{
    *this = other;
}

CURLDataList::~CURLDataList() = default;

CURLDataList& CURLDataList::operator=(const CURLDataList& other)
{
    if (this != &other)
        m_List = other.m_List;
    return *this;
}

bool CURLDataList::operator==(const CURLDataList& other) const
{
    if (this == &other)
        return true;
    // A list belongs to one event on one thread; each call below takes the array's own lock.
    unsigned int size = m_List.GetSize();
    // Equal sizes make each index below valid in both lists; indexing past the end would append.
    if (size != other.m_List.GetSize())
        return false;
    for (unsigned int i = 0; i < size; ++i) {
        if (m_List[i] != other.m_List[i])
            return false;
    }
    return true;
}

void CURLDataList::AddURLDataElement(const CURLData& element)
{
    m_List.Add(element);
}

void CURLDataList::RemoveAll()
{
    m_List.RemoveAll();
}

unsigned int CURLDataList::GetSize() const
{
    return m_List.GetSize();
}

const CURLData* CURLDataList::GetAt(unsigned int index) const
{
    // Held from the bounds check through the indexing, so the size cannot change between them.
    Utils::CSyncAutoLock guard(m_List.Lock());
    if (index >= m_List.GetSize())
        return nullptr;
    return &m_List[index];
}

} // namespace Msg
