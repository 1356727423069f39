#pragma once
// The security manager's test fixture: a private configuration home, the resources started, the
// certificate manager's state word back at its start, and no enrolment list left over.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../runtime/RuntimeTestSupport.h"
#include "CertMgr.h"
#include "CertState.h"
#include "CertTask.h"
#include "core/TextConversion.h"
#include "core/security/SecureNetIf.h"
#include "config/resource/DeviceIdentity.h"
#include "config/resource/ResourceManager.h"
#include "manager/security/SecurityManager.h"

namespace SecurityTest {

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
        manager = SecurityUtils::CSecurityManager::Instance();
        // Tests that want the certificate management task turn it on.
        manager->SetStartCertificateTask(false);
    }
    void TearDown() override
    {
        SecurityUtils::CSecurityManager::Destroy();
        shutdown_certmgmt();
        cmt_cleanup_enroll_lst(1);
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
