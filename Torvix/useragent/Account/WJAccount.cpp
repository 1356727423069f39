#include "useragent/Account/WJAccount.h"

#include "core/TextConversion.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"

namespace {

void Wipe(std::string& secret)
{
    volatile char* bytes = secret.data();
    for (size_t i = 0; i < secret.size(); ++i)
        bytes[i] = 0;
    secret.clear();
}

} // namespace

WJAccount::WJAccount(const WJAccount& other)
    : m_nIdentifier(other.m_nIdentifier), m_sDisplayName(other.m_sDisplayName), m_sExtension(other.m_sExtension),
      m_sVoiceMailExtension(other.m_sVoiceMailExtension), m_sSipProxy(other.m_sSipProxy), m_nSipPort(other.m_nSipPort),
      m_sSipDomain(other.m_sSipDomain), m_nSipTransport(other.m_nSipTransport), m_nSipMode(other.m_nSipMode)
{
    setPassword(other.m_sPassword);
}

WJAccount::~WJAccount()
{
    Wipe(m_sPassword);
}

void WJAccount::setPassword(const std::string& value)
{
    Wipe(m_sPassword);
    m_sPassword = value;
}

bool WJAccount::isValid() const
{
    return !m_sSipProxy.empty() && !m_sExtension.empty() && !m_sPassword.empty() && !m_sSipDomain.empty();
}

std::string WJAccount::transportDescription() const
{
    switch (m_nSipTransport) {
    case 1:
        return "tcp";
    case 2:
        return "tls";
    case 3:
        return "auto";
    default:
        return "udp";
    }
}

std::string WJAccount::description() const
{
    return "<WJAccount identifier=" + std::to_string(m_nIdentifier) + " displayName=" + m_sDisplayName +
           " extension=" + m_sExtension + " voiceMailExtension=" + m_sVoiceMailExtension + " sipProxy=" +
           m_sSipProxy + " sipPort=" + std::to_string(m_nSipPort) + " sipDomain=" + m_sSipDomain +
           " sipTransport=" + std::to_string(m_nSipTransport) + " sipMode=" + std::to_string(m_nSipMode) + ">";
}

int WJAccount::storePassword(Config::CConfigurationManager& configuration) const
{
    Utils::CStringW wide = Utils::UTF8ToUnicode(m_sPassword.c_str());
    const int result = configuration.SetParameter(Config::eSipUserPassword, wide);
    wide.Empty();
    return result;
}
