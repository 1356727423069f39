// The user's access-control list (kept in memory, pushed to the profile server before it is
// stored) and the search-directory requests, which the local data adaptor answers.

#include <vector>

#include "core/Logger.h"
#include "config/ConfigurationManager.h"

namespace Config {
namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

// The only kind of access handled here: every adaptor call passes it, and queries for another kind
// are turned away.
constexpr Msg::etACCESS_CONTROL_TYPE kPresence = Msg::eACCESS_CONTROL_TYPE_PRESENCE;

bool Contains(const Utils::CArray<Utils::CStringW>& list, const Utils::CStringW& user)
{
    for (unsigned int i = 0; i < list.GetSize(); ++i)
        if (list[i] == user)
            return true;
    return false;
}

// The users of `from` that `other` lacks, in the order of `from`.
std::vector<Utils::CStringW> Missing(const Utils::CArray<Utils::CStringW>& from, const Utils::CArray<Utils::CStringW>& other)
{
    std::vector<Utils::CStringW> users;
    // A user listed twice in `from` and absent from `other` is returned twice, and so leads to two
    // adaptor calls.
    for (unsigned int i = 0; i < from.GetSize(); ++i)
        if (!Contains(other, from[i]))
            users.push_back(from[i]);
    return users;
}

} // namespace

Msg::CAccessControlSettings CConfigurationManager::GetAccessControlSettings()
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_AccessControlSettings;
}

// Without updateRemote the settings simply replace the copy in memory. With it, the default policy
// and then the differences from that copy go to the profile server one call at a time, and the
// copy is replaced only after every call returned 0. The first failing call ends the work with its
// own result code.
int CConfigurationManager::SetAccessControlList(const Msg::CAccessControlSettings& settings, bool updateRemote)
{
    if (!updateRemote) {
        Utils::CSyncAutoLock guard(m_Lock);
        m_AccessControlSettings = settings;
        return eRC_SUCCESS;
    }
    IConfigDataAdaptor* adaptor = GetAdaptorBySource(eRDX);
    // A cast across to a second interface of the same adaptor object; it gives null for a null
    // adaptor as well as for one without access-control support.
    auto* remote = dynamic_cast<IAccessControlAdaptor*>(adaptor);
    if (adaptor == nullptr || remote == nullptr || !adaptor->IsAdaptorInitialized()) {
        Log().Error(kLogCategory, L"SetAccessControlList: RDX data adaptor has not been initialized.\n");
        return eRC_FAILED;
    }
    // Sent on every update, even when the policy is the same as in the stored copy.
    int result = remote->SetPermissionsType(settings.defaultPolicy, kPresence);
    if (result != 0) {
        Log().Error(kLogCategory, L"Unable to set default permissions policy on the remote server.\n");
        return result;
    }
    // Works on a copy taken under the lock, so that m_Lock is not held during the remote calls
    // below and IsUserBlocked need not wait for them.
    const Msg::CAccessControlSettings stored = GetAccessControlSettings();
    struct Step {
        std::vector<Utils::CStringW> users;
        int (IAccessControlAdaptor::*call)(const Utils::CStringW&, Msg::etACCESS_CONTROL_TYPE);
        const wchar_t* before;
        const wchar_t* failed;
    };
    // Removals come before additions because the removal call names only the user and the access
    // kind, not the list. With A and B allowed before and now A allowed and B blocked, the steps
    // are: remove B, then block B. In the reverse order the removal would follow the block and
    // could undo it.
    const Step steps[] = {
        {Missing(stored.allowedUsers, settings.allowedUsers), &IAccessControlAdaptor::RemoveUserFromAccessControlList,
         L"Removing user from the allowed exception list: %ls.\n", L"Unable to remove %ls as an allowed user.\n"},
        {Missing(stored.blockedUsers, settings.blockedUsers), &IAccessControlAdaptor::RemoveUserFromAccessControlList,
         L"Removing user from the blocked exception list: %ls.\n", L"Unable to remove %ls as a blocked user.\n"},
        {Missing(settings.allowedUsers, stored.allowedUsers), &IAccessControlAdaptor::AuthorizeUser,
         L"Adding user to the allowed exception list: %ls.\n", L"Unable to add %ls as an authorized user.\n"},
        {Missing(settings.blockedUsers, stored.blockedUsers), &IAccessControlAdaptor::BlockUser,
         L"Adding user to the blocked exception list: %ls.\n", L"Unable to add %ls as a blocked user.\n"},
    };
    for (const Step& step : steps) {
        // An early return here leaves the stored copy as it was, so the next update computes its
        // differences from the old lists again, including steps the server has already accepted.
        for (const Utils::CStringW& user : step.users) {
            Log().DebugH(kLogCategory, step.before, static_cast<const wchar_t*>(user));
            result = (remote->*step.call)(user, kPresence);
            if (result != 0) {
                Log().Error(kLogCategory, step.failed, static_cast<const wchar_t*>(user));
                return result;
            }
        }
    }
    Utils::CSyncAutoLock guard(m_Lock);
    m_AccessControlSettings = settings;
    return eRC_SUCCESS;
}

// Answers from the copy in memory without asking the profile server; for any access kind other
// than presence nobody counts as blocked.
bool CConfigurationManager::IsUserBlocked(const Utils::CStringW& user, Msg::etACCESS_CONTROL_TYPE type)
{
    if (type != kPresence)
        return false;
    Utils::CSyncAutoLock guard(m_Lock);
    return Contains(m_AccessControlSettings.blockedUsers, user);
}

void CConfigurationManager::ProcessGetAccessControlSettingsRequest(Msg::CGetAccessControlSettingsRequest* request)
{
    Msg::CGetAccessControlSettingsResponse response;
    // A request for another access kind still gets a response, but one without data: hasData is
    // set only together with the list.
    if (request->accessType != kPresence) {
        response.statusCode = 20;
    } else {
        response.data = GetAccessControlSettings();
        response.hasData = true;
        response.statusCode = eRC_SUCCESS;
    }
    SendResponse(request, &response);
}

void CConfigurationManager::ProcessSetAccessControlSettingsRequest(Msg::CSetAccessControlSettingsRequest* request)
{
    Msg::CSetAccessControlSettingsResponse response;
    // The response goes out only after all adaptor calls have returned, and carries the first
    // failure's code if there was one.
    response.statusCode = SetAccessControlList(request->data, true);
    SendResponse(request, &response);
}

void CConfigurationManager::ProcessAccessControlListUpdatedEvent(Msg::CAccessControlListUpdatedEvent* event)
{
    // The list from the event is only stored; passing true would send its differences to the
    // profile server.
    SetAccessControlList(event->data, false);
}

namespace {

// Null when the manager has no such adaptor or the adaptor does not store search directories; each
// handler below then answers eRC_NOT_SUPPORTED, so the requester gets a response in either case.
IDirServerSettingsDataAdaptor* LocalDirectories(CConfigurationManager* manager)
{
    return dynamic_cast<IDirServerSettingsDataAdaptor*>(manager->GetAdaptorBySource(eCONFIG_XML));
}

} // namespace

void CConfigurationManager::ProcessGetSearchDirectoryListRequest(Msg::CGetSearchDirectoryListRequest* request)
{
    Msg::CGetSearchDirectoryListResponse response;
    IDirServerSettingsDataAdaptor* local = LocalDirectories(this);
    // The adaptor fills the list inside the response directly, so no copy is needed.
    response.statusCode = local == nullptr ? eRC_NOT_SUPPORTED : local->GetDirServerSettingsList(response.searchDirList);
    SendResponse(request, &response);
}

void CConfigurationManager::ProcessGetSearchDirectoryRequest(Msg::CGetSearchDirectoryRequest* request)
{
    Msg::CGetSearchDirectoryResponse response;
    IDirServerSettingsDataAdaptor* local = LocalDirectories(this);
    if (local == nullptr) {
        response.statusCode = eRC_NOT_SUPPORTED;
    } else {
        // The id must be in place before the call, since it is all that tells the adaptor which
        // directory is wanted.
        response.searchDir.id = request->id;
        response.statusCode = local->GetDirServerSettings(response.searchDir);
    }
    SendResponse(request, &response);
}

void CConfigurationManager::ProcessAddSearchDirectoryRequest(Msg::CAddSearchDirectoryRequest* request)
{
    Msg::CAddSearchDirectoryResponse response;
    IDirServerSettingsDataAdaptor* local = LocalDirectories(this);
    if (local == nullptr) {
        response.statusCode = eRC_NOT_SUPPORTED;
    } else {
        // The adaptor takes a reference it may write to, so it gets a copy and the request stays
        // unchanged. The id is read from that copy after the call, so that one assigned by the
        // adaptor reaches the requester.
        Msg::CSearchDirectory directory = request->searchDir;
        response.statusCode = local->AddDirServerSettings(directory);
        response.id = directory.id;
    }
    SendResponse(request, &response);
}

void CConfigurationManager::ProcessChangeSearchDirectoryRequest(Msg::CChangeSearchDirectoryRequest* request)
{
    Msg::CChangeSearchDirectoryResponse response;
    IDirServerSettingsDataAdaptor* local = LocalDirectories(this);
    if (local == nullptr) {
        response.statusCode = eRC_NOT_SUPPORTED;
    } else {
        Msg::CSearchDirectory directory = request->searchDir;
        response.statusCode = local->UpdateDirServerSettings(directory);
        // Filled in whatever the result, so a failed change also names the directory it was about.
        response.id = directory.id;
    }
    SendResponse(request, &response);
}

void CConfigurationManager::ProcessDeleteSearchDirectoryRequest(Msg::CDeleteSearchDirectoryRequest* request)
{
    Msg::CDeleteSearchDirectoryResponse response;
    IDirServerSettingsDataAdaptor* local = LocalDirectories(this);
    // Deleting needs only the id, so no directory object is built and only the status is set in
    // the response.
    response.statusCode = local == nullptr ? eRC_NOT_SUPPORTED : local->DeleteDirServerSettings(request->id);
    SendResponse(request, &response);
}

} // namespace Config
