// The presence access list on the profile server: its download into the configuration manager's
// access-list event, the changes the configuration manager writes back (policy, allowed, blocked,
// removed), and the group operations of the server's contact list.
//
// The changes run on the configuration manager's thread without the adaptor lock, so that they never
// wait behind a whole update pass; the SOAP client serialises them with the update thread's exchanges.

#include <memory>

#include "adaptor/data/rdx/RDXDataAdaptor.h"
#include "core/Logger.h"

namespace RDX {

namespace {
// Downloads the user's presence permissions and posts them as one event, and sends each address,
// policy or group change as a request of its own. A download runs from ServeACL through Ask,
// CacheResponse and ProcessResponse to PostMessage. A change fills a request with the user's name,
// turns area and policy numbers into the server's words where it needs them, and returns the
// result of SendRequest as an int. The numbers given to the default policy on download are the
// indexes of the word table used when a policy is written back, so the two must agree.
Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
} // namespace

eReturnCode CRDXDataAdaptor::ServeACL() { return UpdateAccessControlList(); }

eReturnCode CRDXDataAdaptor::UpdateAccessControlList()
{
    GetPermissionsTypeRequest request;
    request.handle = UserName();
    request.area = L"presence";
    auto answer = std::make_unique<GetPermissionsTypeResponse>();
    const eReturnCode code = Ask(request, *answer);
    // A failed exchange ends here: nothing is cached and no event is posted, so an error is never
    // reported as an empty access list.
    if (code != eRC_SUCCESS)
        return code;
    CacheResponse(*answer);
    ProcessResponse(*answer);
    return eRC_SUCCESS;
}

void CRDXDataAdaptor::ProcessResponse(GetPermissionsTypeResponse& answer)
{
    auto event = std::make_unique<Msg::CAccessControlListUpdatedEvent>();
    // This is a reference into the event, so whatever the parsing adds to the settings is already
    // in the message that gets posted.
    Msg::CAccessControlSettings& settings = event->data;
    Utils::CStringW policy = answer.defaultPolicy;
    // Lower-casing lets "AllowAll" and "allowall" both match. A word that is neither of the two
    // known ones, an empty one included, falls to 0, which GetDefaultPolicyString writes as
    // BlockAll.
    policy.MakeLower();
    if (policy == L"allowall")
        settings.defaultPolicy = static_cast<Msg::etACCESS_CONTROL_POLICY_TYPE>(1);
    else if (policy == L"allowonlist")
        settings.defaultPolicy = static_cast<Msg::etACCESS_CONTROL_POLICY_TYPE>(2);
    else
        settings.defaultPolicy = static_cast<Msg::etACCESS_CONTROL_POLICY_TYPE>(0);
    int parsed = 0;
    // A rejected entry is left out of the count but does not stop the loop, so one bad entry does
    // not cost the user the rest of the list.
    for (unsigned int i = 0; i < answer.Entries.GetSize(); ++i)
        if (ParseAccessControlEntry(answer.Entries[i], settings))
            ++parsed;
    Log().Debug(kLogCategory, L"UpdateAccessControlList::Process(): %d ACL items parsed.\n", parsed);
    // The event goes out even when no entry was parsed; it then carries the default policy and
    // adds no addresses.
    PostMessage(*event);
}

// Returns true only when the address was added to one of the two lists. Addresses are not compared
// with those already there, so a repeated entry is added again.
bool CRDXDataAdaptor::ParseAccessControlEntry(CRDXAccessEntry const& entry, Msg::CAccessControlSettings& settings)
{
    // The wildcard entry is skipped before its action is looked at, so it is neither logged nor
    // counted.
    if (entry.address == L"*")
        return false;
    Utils::CStringW action = entry.action;
    action.MakeUpper();
    // After upper-casing, "a" and "A" both mean allowed and "d" and "D" both mean blocked; other
    // actions are logged and dropped.
    const bool allowed = action == L"A";
    if (!allowed && action != L"D") {
        Log().Error(kLogCategory, L"ParseAccessControlEntry: Encountered unknown action string '%ls'.\n",
                    action.GetBuffer() != nullptr ? action.GetBuffer() : L"");
        return false;
    }
    if (entry.address.IsEmpty()) {
        Log().Error(kLogCategory, L"ParseAccessControlEntry: 'address' field is empty.\n");
        return false;
    }
    (allowed ? settings.allowedUsers : settings.blockedUsers).Add(entry.address);
    return true;
}

Utils::CStringW CRDXDataAdaptor::GetAccessTypeString(int area)
{
    // The position in the table is the numeric value of the access type, so 0 gives "presence" and
    // 3 gives "video". Reordering the words would change the area a request names; -1 or 4 gives
    // an empty string.
    static constexpr const wchar_t* kAreas[] = {L"presence", L"im", L"voice", L"video"};
    return area >= 0 && area < 4 ? Utils::CStringW(kAreas[area]) : Utils::CStringW();
}

Utils::CStringW CRDXDataAdaptor::GetDefaultPolicyString(int policy)
{
    // The order must match the numbers set in ProcessResponse: "allowall" is read as 1, and 1 is
    // written back as "AllowAll". A number outside 0 to 2 gives an empty string.
    static constexpr const wchar_t* kPolicies[] = {L"BlockAll", L"AllowAll", L"AllowOnList"};
    return policy >= 0 && policy < 3 ? Utils::CStringW(kPolicies[policy]) : Utils::CStringW();
}

namespace {
// Replaces a null buffer with an empty literal, because a null pointer must not reach a %ls
// conversion.
const wchar_t* Text(const Utils::CStringW& text) { return text.GetBuffer() != nullptr ? text.GetBuffer() : L""; }

// One address change of the access list: the request carries the handle, the address and the area.
template <class Request>
int SendAccessChange(CRDXDataAdaptor& adaptor, const Utils::CStringW& handle, const Utils::CStringW& address,
                     Msg::etACCESS_CONTROL_TYPE area)
{
    Request request;
    request.handle = handle;
    request.address = address;
    request.area = CRDXDataAdaptor::GetAccessTypeString(static_cast<int>(area));
    // With nullptr in place of an answer object, the return code is all the caller learns about
    // the change.
    return static_cast<int>(adaptor.SendRequest(request, nullptr));
}
} // namespace

int CRDXDataAdaptor::AuthorizeUser(Utils::CStringW const& address, Msg::etACCESS_CONTROL_TYPE area)
{
    Log().Debug(kLogCategory, L"AuthorizeUser(user= %ls, access type= %ls).\n", Text(address),
                Text(GetAccessTypeString(static_cast<int>(area))));
    return SendAccessChange<AuthorizeUserRequest>(*this, UserName(), address, area);
}

int CRDXDataAdaptor::BlockUser(Utils::CStringW const& address, Msg::etACCESS_CONTROL_TYPE area)
{
    Log().Debug(kLogCategory, L"BlockUser(user= %ls, access type= %ls).\n", Text(address),
                Text(GetAccessTypeString(static_cast<int>(area))));
    return SendAccessChange<BlockUserRequest>(*this, UserName(), address, area);
}

int CRDXDataAdaptor::RemoveUserFromAccessControlList(Utils::CStringW const& address, Msg::etACCESS_CONTROL_TYPE area)
{
    Log().Debug(kLogCategory, L"RemoveUserFromList(user= %ls, access type= %ls).\n", Text(address),
                Text(GetAccessTypeString(static_cast<int>(area))));
    return SendAccessChange<RemoveUserFromListRequest>(*this, UserName(), address, area);
}

int CRDXDataAdaptor::SetPermissionsType(Msg::etACCESS_CONTROL_POLICY_TYPE policy, Msg::etACCESS_CONTROL_TYPE area)
{
    const Utils::CStringW policyWord = GetDefaultPolicyString(static_cast<int>(policy));
    const Utils::CStringW areaWord = GetAccessTypeString(static_cast<int>(area));
    const Utils::CStringW user = UserName();
    Log().Debug(kLogCategory, L"SetPermissionsType(user= %ls, default policy= %ls, access type= %ls).\n", Text(user),
                Text(policyWord), Text(areaWord));
    // An empty word means the number was outside its table, for example policy 3. The call then
    // fails locally and sends nothing, though the log line above has already recorded the attempt.
    if (policyWord.IsEmpty() || areaWord.IsEmpty())
        return static_cast<int>(kRC_GenericError);
    SetPermissionsTypeRequest request;
    request.handle = user;
    request.defaultPolicy = policyWord;
    request.area = areaWord;
    return static_cast<int>(SendRequest(request, nullptr));
}

int CRDXDataAdaptor::AddGroup(Utils::CStringW const& group, Utils::CStringW parent)
{
    // The parent is taken by value, so the default "top" can be filled in without touching the
    // caller's string.
    if (parent.IsEmpty())
        parent = L"top";
    const Utils::CStringW user = UserName();
    Log().Debug(kLogCategory, L"AddGroup(user= %ls, group= %ls, parent group= %ls).\n", Text(user), Text(group),
                Text(parent));
    // A group already known as empty needs no request, so the call returns 0 at once. The test
    // looks at the group name alone, whatever parent was given.
    if (IsEmptyGroup(group)) {
        Log().Debug(kLogCategory,
                    L"Group '%ls' already exists on the server as an empty group. Skipping RDX Save operation.\n",
                    Text(group));
        return 0;
    }
    AddGroupRequest request;
    request.Handle = user;
    request.ParentGroupName = parent;
    request.GroupName = group;
    return static_cast<int>(SendRequest(request, nullptr));
}

int CRDXDataAdaptor::UpdateGroup(Utils::CStringW const& oldName, Utils::CStringW const& newName)
{
    const Utils::CStringW user = UserName();
    Log().Debug(kLogCategory, L"UpdateGroup(user= %ls, old group= %ls, new group= %ls).\n", Text(user), Text(oldName),
                Text(newName));
    UpdateGroupRequest request;
    request.Handle = user;
    request.OldGroupName = oldName;
    request.NewGroupName = newName;
    return static_cast<int>(SendRequest(request, nullptr));
}

int CRDXDataAdaptor::DeleteGroup(Utils::CStringW const& group, Utils::CStringW target)
{
    // Without a target the request names "top" as the group to move to, the same default AddGroup
    // uses for a parent.
    if (target.IsEmpty())
        target = L"top";
    const Utils::CStringW user = UserName();
    Log().Debug(kLogCategory, L"DeleteGroup(user= %ls, group= %ls, move to group= %ls).\n", Text(user), Text(group),
                Text(target));
    DeleteGroupRequest request;
    request.Handle = user;
    request.GroupName = group;
    request.moveToGroup = target;
    return static_cast<int>(SendRequest(request, nullptr));
}

bool CRDXDataAdaptor::IsEmptyGroup(Utils::CStringW const& group)
{
    // The list is fetched once, so the size and the elements in the loop belong to the same list.
    // When it is empty the answer is false and AddGroup goes on to the server.
    const Utils::CArray<Utils::CStringW> groups = GetEmptyGroups();
    for (unsigned int i = 0; i < groups.GetSize(); ++i)
        if (groups[i] == group)
            return true;
    return false;
}

} // namespace RDX
