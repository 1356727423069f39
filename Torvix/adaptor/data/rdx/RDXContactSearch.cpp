// Contact search on the profile server, the contact limits it allows, and the directory face,
// whose look-ups the server does not offer. Search results never enter the contact map.

#include "adaptor/data/rdx/RDXDataAdaptor.h"
#include "core/Logger.h"

namespace RDX {

namespace {
// A lone "x" stands for an empty postal value.
Utils::CStringW Postal(const Utils::CStringW& value) { return value == L"x" ? Utils::CStringW() : value; }

// Appends the parsed results of one answer until the caller holds the limit.
void Collect(const Utils::CArray<CRDXSearchResult>& results, Utils::CArray<Msg::CContact>& into, int limit)
{
    // The limit applies to the whole output list, including what it already held. With a limit of
    // 50 and 45 entries present, at most 5 are added; results without a handle are skipped and do
    // not count.
    for (unsigned int i = 0; i < results.GetSize() && into.GetSize() < static_cast<unsigned int>(limit); ++i) {
        Msg::CContact contact;
        if (!CRDXDataAdaptor::ParseSearchResultEntry(results[i], contact))
            continue;
        contact.dataSource = static_cast<Msg::etCONTACT_DATA_SOURCE>(2);
        contact.hasDataSource = true;
        into.Add(contact);
    }
}
} // namespace

// A bare name is looked up in two requests, as first name and as last name; any given URI, first
// name or last name leads to one combined request instead. Results are appended only after the
// requests have succeeded.
eReturnCode CRDXDataAdaptor::SearchContacts(Utils::CArray<Msg::CContact>& results, CContactSearchParams const& params,
                                            int maximum, int)
{
    // A maximum of zero ends here with kRC_NoSuchContact and no request is sent.
    if (!params.searchAllSources || maximum == 0 || params.IsEmpty())
        return kRC_NoSuchContact;
    // A negative maximum means 50.
    const int limit = maximum < 0 ? 50 : maximum;
    SearchContactRequest byFirst;
    SearchContactRequest byLast;
    byFirst.Start = byLast.Start = 0;
    byFirst.Limit = byLast.Limit = limit;
    SearchContactResponse firstAnswer;
    SearchContactResponse lastAnswer;
    // The name "Ann" becomes "Ann*" in the first-name field of one request and in the last-name
    // field of the other. If the last-name request fails, the first-name one is not sent.
    if (params.uri.IsEmpty() && params.firstName.IsEmpty() && params.lastName.IsEmpty()) {
        byFirst.SearchQuery.FirstName = params.name + L"*";
        byLast.SearchQuery.LastName = params.name + L"*";
        const eReturnCode code = SendRequest(byLast, &lastAnswer);
        if (code != eRC_SUCCESS)
            return code;
    } else {
        byFirst.SearchQuery.Handle = params.uri;
        byFirst.SearchQuery.FirstName = params.firstName + L"*";
        byFirst.SearchQuery.LastName = params.lastName + L"*";
    }
    const eReturnCode code = SendRequest(byFirst, &firstAnswer);
    if (code != eRC_SUCCESS)
        return code;
    Collect(firstAnswer.Results, results, limit);
    // First-name matches come first and last-name matches fill the space left. After a combined
    // search lastAnswer is still empty, so this adds nothing.
    if (results.GetSize() < static_cast<unsigned int>(limit))
        Collect(lastAnswer.Results, results, limit);
    return eRC_SUCCESS;
}

// The address parts are appended to the notes without separators: city "Oslo" and state "x" give
// "City:OsloState:". The contact is filled in even when the result is false, which means it has no
// handle.
bool CRDXDataAdaptor::ParseSearchResultEntry(CRDXSearchResult const& record, Msg::CContact& contact)
{
    contact.URI = record.PrimaryHandle;
    contact.firstName = record.FirstName;
    contact.lastName = record.LastName;
    contact.notes = contact.notes + L"Address:" + Postal(record.Address1) + Postal(record.Address2) + L"City:" +
                    Postal(record.City) + L"State:" + Postal(record.State) + L"Zip:" + Postal(record.Zip) +
                    L"Country:" + Postal(record.Country);
    return !contact.URI.IsEmpty();
}

eReturnCode CRDXDataAdaptor::FindContact(Msg::CContact&) { return eRC_METHOD_NOT_SUPPORTED; }

// Reports the limits; AddContact checks kMaxContacts on its own.
void CRDXDataAdaptor::GetContactDataRules(Msg::CContactDataRules& rules) const
{
    rules.maxContacts = kMaxContacts;
    rules.maxContactNumbers = kMaxContactNumbers;
}

Utils::CStringW CRDXDataAdaptor::GetDirectoryName() { return L"RDX"; }

eReturnCode CRDXDataAdaptor::SearchDirectory(Utils::CArray<Msg::CContact>&, CDirectorySearchParams const&, int)
{
    return eRC_METHOD_NOT_SUPPORTED;
}

} // namespace RDX
