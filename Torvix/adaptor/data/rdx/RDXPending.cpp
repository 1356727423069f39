// The access-list and contact sides of the adaptor are not built yet. Until they are, each
// answers "not supported" and changes nothing, so the managers that hold the adaptor through
// its interfaces fall back as for any such source.

#include "adaptor/data/rdx/RDXDataAdaptor.h"

namespace RDX {

eReturnCode CRDXDataAdaptor::ServeACL() { return eRC_METHOD_NOT_SUPPORTED; }

eReturnCode CRDXDataAdaptor::GetContacts(Utils::CArray<Msg::CContact>&, int, int) { return eRC_METHOD_NOT_SUPPORTED; }
eReturnCode CRDXDataAdaptor::AddContact(Msg::CContact&) { return eRC_METHOD_NOT_SUPPORTED; }
eReturnCode CRDXDataAdaptor::UpdateContact(Msg::CContact&) { return eRC_METHOD_NOT_SUPPORTED; }
eReturnCode CRDXDataAdaptor::DeleteContact(int) { return eRC_METHOD_NOT_SUPPORTED; }
eReturnCode CRDXDataAdaptor::DeleteAllContacts() { return eRC_METHOD_NOT_SUPPORTED; }
eReturnCode CRDXDataAdaptor::FindContact(Msg::CContact&) { return eRC_METHOD_NOT_SUPPORTED; }

eReturnCode CRDXDataAdaptor::SearchContacts(Utils::CArray<Msg::CContact>&, CContactSearchParams const&, int, int)
{
    return eRC_METHOD_NOT_SUPPORTED;
}

void CRDXDataAdaptor::GetContactDataRules(Msg::CContactDataRules&) const {}

void CRDXDataAdaptor::AddContactDataObserver(IContactDataObserver* observer)
{
    if (observer == nullptr)
        return;
    Utils::CSyncAutoLock guard(m_observerLock);
    for (unsigned int i = 0; i < m_contactObservers.GetSize(); ++i)
        if (m_contactObservers[i] == observer)
            return;
    m_contactObservers.Add(observer);
}

void CRDXDataAdaptor::RemoveContactDataObserver(IContactDataObserver* observer)
{
    Utils::CSyncAutoLock guard(m_observerLock);
    for (unsigned int i = 0; i < m_contactObservers.GetSize(); ++i)
        if (m_contactObservers[i] == observer) {
            m_contactObservers.RemoveAt(i);
            return;
        }
}

Utils::CStringW CRDXDataAdaptor::GetDirectoryName() { return L"rdx"; }

eReturnCode CRDXDataAdaptor::SearchDirectory(Utils::CArray<Msg::CContact>&, CDirectorySearchParams const&, int)
{
    return eRC_METHOD_NOT_SUPPORTED;
}

} // namespace RDX
