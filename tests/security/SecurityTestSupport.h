#pragma once
// The security manager's test fixture: a private configuration home, the resources started, the
// certificate manager's state word back at its start, and a recording stand-in for the
// certificate management task's start-up entry points.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../runtime/RuntimeTestSupport.h"
#include "CertMgr.h"
#include "CertState.h"
#include "core/TextConversion.h"
#include "core/security/SecureNetIf.h"
#include "manager/resource/DeviceIdentity.h"
#include "manager/resource/ResourceManager.h"
#include "manager/security/SecurityManager.h"

namespace SecurityTest {

// What the start-up handed to the task.
struct TaskRecord {
    std::mutex lock;
    std::vector<std::string> trustNames;
    int lists = 0;
    int nodes = 0;
    int freed = 0;
    std::vector<std::pair<unsigned, std::string>> members;
    void Clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        trustNames.clear();
        members.clear();
        lists = nodes = freed = 0;
    }
};

inline TaskRecord& Task()
{
    static TaskRecord* record = new TaskRecord;
    return *record;
}

inline SecurityUtils::CCertificateTaskCalls RecordingTask()
{
    SecurityUtils::CCertificateTaskCalls calls;
    calls.processTrustCerts = [](char* names) {
        std::lock_guard<std::mutex> guard(Task().lock);
        Task().trustNames.emplace_back(names != nullptr ? names : "(null)");
        return 0;
    };
    calls.initEnrollList = [] {
        std::lock_guard<std::mutex> guard(Task().lock);
        ++Task().lists;
        return 0;
    };
    calls.addEmptyNode = [] {
        std::lock_guard<std::mutex> guard(Task().lock);
        ++Task().nodes;
        return 0;
    };
    calls.addMember = [](const char* value, unsigned member) {
        std::lock_guard<std::mutex> guard(Task().lock);
        Task().members.emplace_back(member, value != nullptr ? value : "(null)");
        return 0;
    };
    calls.freeEnrollList = [] {
        std::lock_guard<std::mutex> guard(Task().lock);
        ++Task().freed;
    };
    return calls;
}

class SecurityFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The device key of a new home is made under the pass phrase that the manager sets.
        Control::CDeviceIdentity::SetPassPhrase(L"");
        home = std::make_unique<RuntimeTest::CConfigHome>();
        ASSERT_TRUE(home->ok);
        std::filesystem::create_directories(home->root + "/app");
        Config::CConfigurationManager::Instance()->SetInstallationPath(
            Utils::ConvertToUnicode((home->root + "/app").c_str()));
        Control::CResourceManager::Instance();
        SecurityUtils::CSecureNetIf::SetStartDelay(0);
        cmt_SetState(CMT_STATE_HOLD);
        Task().Clear();
        SecurityUtils::CSecurityManager::SetCertificateTask(RecordingTask());
        manager = SecurityUtils::CSecurityManager::Instance();
    }
    void TearDown() override
    {
        SecurityUtils::CSecurityManager::Destroy();
        shutdown_certmgmt();
        SecurityUtils::CSecurityManager::SetCertificateTask({});
        home.reset();
        Control::CResourceManager::Destroy();
        Control::CDeviceIdentity::SetPassPhrase(L"");
    }
    static void Set(int id, const wchar_t* value)
    {
        ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(id, value), 0) << id;
    }
    // The context in use now (compared by address; the reference is dropped at once).
    static SSL_CTX* Context()
    {
        SSL_CTX* context = SecurityUtils::CSecureNetIf::AcquireContext();
        SSL_CTX_free(context);
        return context;
    }

    std::unique_ptr<RuntimeTest::CConfigHome> home;
    SecurityUtils::CSecurityManager* manager = nullptr;
};

} // namespace SecurityTest
