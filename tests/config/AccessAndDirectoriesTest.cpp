// The access-control list from the profile server and the directory search through the local adaptor.

#include "ConfigRequestsSupport.h"

namespace {

// The profile server's side of the access-control list: records each call; one call may fail.
class CAclAdaptor : public CFakeAdaptor, public IAccessControlAdaptor {
public:
    CAclAdaptor() : CFakeAdaptor(L"rdx", eRDX, false, false) {}
    int SetPermissionsType(Msg::etACCESS_CONTROL_POLICY_TYPE policy, Msg::etACCESS_CONTROL_TYPE type) override
    {
        return Record(L"policy:" + std::to_wstring(policy), type);
    }
    int RemoveUserFromAccessControlList(const Utils::CStringW& user, Msg::etACCESS_CONTROL_TYPE type) override
    {
        return Record(L"remove:" + W(user), type);
    }
    int AuthorizeUser(const Utils::CStringW& user, Msg::etACCESS_CONTROL_TYPE type) override
    {
        return Record(L"allow:" + W(user), type);
    }
    int BlockUser(const Utils::CStringW& user, Msg::etACCESS_CONTROL_TYPE type) override
    {
        return Record(L"block:" + W(user), type);
    }
    std::vector<std::wstring> Calls()
    {
        std::lock_guard<std::mutex> guard(m_CallMutex);
        return m_Calls;
    }
    void Reset(int failAt = -1, int code = 0)
    {
        std::lock_guard<std::mutex> guard(m_CallMutex);
        m_Calls.clear();
        m_nFailAt = failAt;
        m_nFailCode = code;
    }

private:
    int Record(std::wstring call, Msg::etACCESS_CONTROL_TYPE type)
    {
        std::lock_guard<std::mutex> guard(m_CallMutex);
        if (type != Msg::eACCESS_CONTROL_TYPE_PRESENCE)
            call += L"!wrong-type";
        m_Calls.push_back(call);
        return static_cast<int>(m_Calls.size()) == m_nFailAt ? m_nFailCode : 0;
    }
    std::mutex m_CallMutex;
    std::vector<std::wstring> m_Calls;
    int m_nFailAt = -1;
    int m_nFailCode = 0;
};

// The local store of search directories, keeping them as the local data adaptor does.
class CDirectoryAdaptor : public CFakeAdaptor, public IDirServerSettingsDataAdaptor {
public:
    CDirectoryAdaptor() : CFakeAdaptor(L"LocalData", eCONFIG_XML, true, true) {}
    eReturnCode GetDirServerSettingsList(Msg::CSearchDirectorySettings& settings) override
    {
        if (m_Dirs.empty())
            return eRC_NOT_FOUND;
        for (auto& d : m_Dirs)
            settings.searchDirectories.Add(d);
        settings.currentSearchServerIndex = m_nCurrent;
        return eRC_SUCCESS;
    }
    eReturnCode GetDirServerSettings(Msg::CSearchDirectory& directory) override
    {
        if (m_Dirs.empty())
            return eRC_NOT_FOUND;
        if (directory.id < 0) {
            directory = m_Dirs[static_cast<size_t>(m_nCurrent)];
            return eRC_SUCCESS;
        }
        for (auto& d : m_Dirs)
            if (d.id == directory.id) {
                directory = d;
                return eRC_SUCCESS;
            }
        return eRC_FAILED;
    }
    eReturnCode AddDirServerSettings(Msg::CSearchDirectory& directory) override
    {
        int highest = -1;
        for (auto& d : m_Dirs)
            highest = std::max(highest, static_cast<int>(d.id));
        directory.id = highest + 1;
        m_Dirs.push_back(directory);
        m_nCurrent = static_cast<int>(m_Dirs.size()) - 1;
        return eRC_SUCCESS;
    }
    eReturnCode UpdateDirServerSettings(Msg::CSearchDirectory& directory) override
    {
        for (size_t i = 0; i < m_Dirs.size(); ++i)
            if (m_Dirs[i].id == directory.id) {
                m_Dirs[i] = directory;
                m_nCurrent = static_cast<int>(i);
                return eRC_SUCCESS;
            }
        return AddDirServerSettings(directory);
    }
    eReturnCode DeleteDirServerSettings(int id) override
    {
        for (size_t i = 0; i < m_Dirs.size(); ++i)
            if (id >= 0 && m_Dirs[i].id == id) {
                m_Dirs.erase(m_Dirs.begin() + static_cast<long>(i));
                m_nCurrent = 0;
                return eRC_SUCCESS;
            }
        return eRC_NOT_FOUND;
    }

private:
    std::vector<Msg::CSearchDirectory> m_Dirs;
    int m_nCurrent = -1;
};

class AccessAndDirectories : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (manager != nullptr) {
            manager->Terminate();
            CConfigurationManager::Destroy();
        }
        acl.Join();
        dirs.Join();
    }
    void Start(bool withDirectories)
    {
        manager = CConfigurationManager::Instance();
        ASSERT_TRUE(manager->AddAdaptor(&acl));
        if (withDirectories)
            ASSERT_TRUE(manager->AddAdaptor(&dirs));
        else
            ASSERT_TRUE(manager->AddAdaptor(&plainLocal));
        ASSERT_TRUE(manager->Initialize());
    }
    int SetAcl(Msg::etACCESS_CONTROL_POLICY_TYPE policy, std::vector<const wchar_t*> allowed,
               std::vector<const wchar_t*> blocked)
    {
        Msg::CSetAccessControlSettingsRequest request;
        request.data.defaultPolicy = policy;
        request.data.accessType = Msg::eACCESS_CONTROL_TYPE_PRESENCE;
        for (auto* u : allowed)
            request.data.allowedUsers.Add(u);
        for (auto* u : blocked)
            request.data.blockedUsers.Add(u);
        auto reply = client.Ask<Msg::CSetAccessControlSettingsResponse>(request);
        return reply ? reply->statusCode : -100;
    }
    std::vector<std::wstring> Blocked()
    {
        Msg::CGetAccessControlSettingsRequest request;
        request.accessType = Msg::eACCESS_CONTROL_TYPE_PRESENCE;
        auto reply = client.Ask<Msg::CGetAccessControlSettingsResponse>(request);
        std::vector<std::wstring> users;
        if (reply && reply->hasData)
            for (unsigned int i = 0; i < reply->data.blockedUsers.GetSize(); ++i)
                users.push_back(W(reply->data.blockedUsers[i]));
        return users;
    }
    Msg::CSearchDirectory Directory(const wchar_t* name, int id = -1)
    {
        Msg::CSearchDirectory d;
        d.name = name;
        d.address = L"ldap.corp.test";
        d.id = id;
        return d;
    }

    CTempHome home;
    CAclAdaptor acl;
    CDirectoryAdaptor dirs;
    CFakeAdaptor plainLocal{L"LocalData", eCONFIG_XML, true, true};
    CConfigurationManager* manager = nullptr;
    CRequester client;
};

TEST_F(AccessAndDirectories, AccessControlListFollowsTheProfileServer)
{
    Start(true);
    Msg::CGetAccessControlSettingsRequest untyped;
    auto refused = client.Ask<Msg::CGetAccessControlSettingsResponse>(untyped);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->statusCode, 20);
    EXPECT_FALSE(refused->hasData);

    EXPECT_EQ(SetAcl(Msg::eACCESS_CONTROL_POLICY_TYPE_ALLOWLIST, {L"ann", L"bob"}, {L"eve"}), 0);
    EXPECT_EQ(acl.Calls(), (std::vector<std::wstring>{L"policy:2", L"allow:ann", L"allow:bob", L"block:eve"}));
    EXPECT_TRUE(manager->IsUserBlocked(L"eve", Msg::eACCESS_CONTROL_TYPE_PRESENCE));
    EXPECT_FALSE(manager->IsUserBlocked(L"EVE", Msg::eACCESS_CONTROL_TYPE_PRESENCE));
    EXPECT_FALSE(manager->IsUserBlocked(L"eve", Msg::eACCESS_CONTROL_TYPE_IM));

    // Moving bob from allowed to blocked: remove first, then block; nothing else.
    acl.Reset();
    EXPECT_EQ(SetAcl(Msg::eACCESS_CONTROL_POLICY_TYPE_ALLOWLIST, {L"ann"}, {L"eve", L"bob"}), 0);
    EXPECT_EQ(acl.Calls(), (std::vector<std::wstring>{L"policy:2", L"remove:bob", L"block:bob"}));

    // The third call fails: its code is answered, earlier calls stand, the stored lists stay.
    acl.Reset(3, 5003);
    EXPECT_EQ(SetAcl(Msg::eACCESS_CONTROL_POLICY_TYPE_BLOCKALL, {}, {L"mal", L"eve", L"bob"}), 5003);
    EXPECT_EQ(acl.Calls(), (std::vector<std::wstring>{L"policy:0", L"remove:ann", L"block:mal"}));
    EXPECT_EQ(Blocked(), (std::vector<std::wstring>{L"eve", L"bob"}));

    // The profile server's own list replaces the stored one without any call back.
    acl.Reset();
    Msg::CAccessControlListUpdatedEvent updated;
    updated.sourceQueueId = client.QueueId();
    CCoreMsgManager::Instance()->PutMessage(&updated, 0);
    EXPECT_EQ(Blocked(), std::vector<std::wstring>{});
    EXPECT_TRUE(acl.Calls().empty());
    EXPECT_FALSE(manager->IsUserBlocked(L"eve", Msg::eACCESS_CONTROL_TYPE_PRESENCE));
}

TEST_F(AccessAndDirectories, SearchDirectoriesThroughTheLocalAdaptor)
{
    Start(true);
    Msg::CGetSearchDirectoryListRequest list;
    auto none = client.Ask<Msg::CGetSearchDirectoryListResponse>(list);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->statusCode, 7);

    Msg::CAddSearchDirectoryRequest add;
    add.searchDir = Directory(L"first");
    auto added = client.Ask<Msg::CAddSearchDirectoryResponse>(add);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->statusCode, 0);
    EXPECT_EQ(added->id, 0);
    Msg::CChangeSearchDirectoryRequest change;
    change.searchDir = Directory(L"third", 3);
    auto changed = client.Ask<Msg::CChangeSearchDirectoryResponse>(change);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->id, 1); // no directory 3: added with the next id
    add.searchDir = Directory(L"last");
    auto last = client.Ask<Msg::CAddSearchDirectoryResponse>(add);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->id, 2);

    Msg::CGetSearchDirectoryRequest current;
    auto now = client.Ask<Msg::CGetSearchDirectoryResponse>(current);
    ASSERT_TRUE(now);
    EXPECT_EQ(W(now->searchDir.name), L"last");
    Msg::CGetSearchDirectoryRequest missing;
    missing.id = 9;
    auto notThere = client.Ask<Msg::CGetSearchDirectoryResponse>(missing);
    ASSERT_TRUE(notThere);
    EXPECT_EQ(notThere->statusCode, 1);

    Msg::CDeleteSearchDirectoryRequest remove;
    remove.id = 2;
    auto removed = client.Ask<Msg::CDeleteSearchDirectoryResponse>(remove);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->statusCode, 0);
    auto again = client.Ask<Msg::CDeleteSearchDirectoryResponse>(remove);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->statusCode, 7);
    auto all = client.Ask<Msg::CGetSearchDirectoryListResponse>(list);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->statusCode, 0);
    EXPECT_EQ(all->searchDirList.searchDirectories.GetSize(), 2u);
    EXPECT_EQ(all->searchDirList.currentSearchServerIndex, 0);
    EXPECT_EQ(W(all->reason), L"success");
}

TEST_F(AccessAndDirectories, WithoutTheAdaptorsNothingIsSupported)
{
    Start(false);
    Msg::CGetSearchDirectoryRequest one;
    one.id = 4;
    auto reply = client.Ask<Msg::CGetSearchDirectoryResponse>(one);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->statusCode, 8);
    EXPECT_EQ(reply->searchDir.id, -1);
    Msg::CGetSearchDirectoryListRequest list;
    auto listed = client.Ask<Msg::CGetSearchDirectoryListResponse>(list);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->statusCode, 8);
    EXPECT_EQ(W(listed->reason), L"not supported");
}

} // namespace
