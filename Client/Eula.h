#pragma once
// The licence agreement's acceptance, per version of the application: the user default
// "kEulaInfo" maps a version text to whether it was accepted. Until the user's own record exists,
// the registered default says the running version is not. Main thread only.

#include <string>

#include "Client/OrsavelVersion.h"
#include "Client/platform/StateMachine.h"
#include "Client/platform/UserDefaults.h"

namespace Client {

class Eula final : public IEula {
public:
    static constexpr const char* kEulaInfo = "kEulaInfo";

    explicit Eula(UserDefaults& defaults, std::string version = kOrsavelVersion);
    // A missing or malformed record reads as not accepted.
    bool accepted() override;
    // Marks the running version accepted; the entries of other versions stay.
    void accept() override;
    const std::string& version() const { return m_Version; }

private:
    UserDefaults& m_Defaults;
    std::string m_Version;
};

} // namespace Client
