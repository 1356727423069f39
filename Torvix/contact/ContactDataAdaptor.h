#pragma once
// The contact and directory sources as the contact manager reaches them, and the observer through
// which a contact source reports back. The data adaptors implement the sources; a source may call
// its observer back from any of its own threads, also while one of its operations runs.

#include "core/Array.h"
#include "core/StringW.h"
#include "config/ConfigTypes.h"
#include "message/catalogue/Directory.h"

// The criteria of a contact search.
class CContactSearchParams {
public:
    // True when all five texts are empty, whatever searchAllSources says.
    bool IsEmpty() const
    {
        return uri.IsEmpty() && name.IsEmpty() && firstName.IsEmpty() && lastName.IsEmpty() && number.IsEmpty();
    }

    Utils::CStringW uri;
    Utils::CStringW name;
    Utils::CStringW firstName;
    Utils::CStringW lastName;
    Utils::CStringW number;
    // Asks the source to search its remote store as well.
    bool searchAllSources = false;
};

// The criteria of a directory search, passed to the directories unchanged.
class CDirectorySearchParams {
public:
    Utils::CStringW query;
    Utils::CStringW firstName;
    Utils::CStringW lastName;
    Utils::CStringW name;
};

class IContactDataObserver {
public:
    virtual ~IContactDataObserver() = default;
    virtual void OnContactsUpdated() {}
    virtual void OnSearchResultList(Utils::CArray<Msg::CContact>, int, int) {}
    virtual void OnLoadingContactCache(bool) {}
    virtual void OnDeleteAllContactsInProgress(bool) {}
    virtual void OnRDXTimerRunning(bool) {}
};

// A contact source. Results: 0 success, 71 accepted and delivered later, 4 not supported, or the
// source's own failure.
class IContactDataAdaptor {
public:
    virtual ~IContactDataAdaptor() = default;
    // count -1 for all.
    virtual eReturnCode GetContacts(Utils::CArray<Msg::CContact>& contacts, int start, int count) = 0;
    // May set the contact's id to the new source id.
    virtual eReturnCode AddContact(Msg::CContact& contact) = 0;
    virtual eReturnCode UpdateContact(Msg::CContact& contact) = 0;
    virtual eReturnCode DeleteContact(int id) = 0;
    virtual eReturnCode DeleteAllContacts() = 0;
    virtual eReturnCode FindContact(Msg::CContact& contact) = 0;
    virtual eReturnCode SearchContacts(Utils::CArray<Msg::CContact>& results, CContactSearchParams const& params,
                                       int maximum, int searchRequestId) = 0;
    virtual void GetContactDataRules(Msg::CContactDataRules& rules) const = 0;
    virtual void AddContactDataObserver(IContactDataObserver* observer) = 0;
    virtual void RemoveContactDataObserver(IContactDataObserver* observer) = 0;
    virtual eReturnCode GetContactById(int) { return eRC_SUCCESS; }
    virtual eReturnCode GetContactById(Utils::CArray<Utils::CStringW>) { return eRC_SUCCESS; }
    virtual eReturnCode FavorContact(int, bool) { return eRC_SUCCESS; }
    virtual eReturnCode FavorContact(Utils::CStringW, bool, bool) { return eRC_SUCCESS; }
    virtual eReturnCode FetchSearchResultDetails(Utils::CStringW) { return eRC_SUCCESS; }
};

// A searchable directory, selected by its name.
class IDirectoryDataAdaptor {
public:
    virtual ~IDirectoryDataAdaptor() = default;
    virtual Utils::CStringW GetDirectoryName() = 0;
    virtual eReturnCode SearchDirectory(Utils::CArray<Msg::CContact>& results, CDirectorySearchParams const& params,
                                        int maximum) = 0;
};
