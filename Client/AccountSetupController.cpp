#include "Client/AccountSetupController.h"

#include "useragent/Account/WJAccount.h"
#include "useragent/StringExtensions.h"
#include "useragent/UserAgent.h"
#include "useragent/WJSIPProxyServer.h"

namespace Client {

AccountSetupController::AccountSetupController(Environment environment) : m_Env(std::move(environment)) {}

void AccountSetupController::showWindow()
{
    if (!m_pWindow)
        WindowDidLoad();
    m_pWindow->show();
}

void AccountSetupController::WindowDidLoad()
{
    m_pWindow = m_Env.views->makeWindow("Account set-up");
    m_Layout = View::buildAccountSetup(*m_pWindow);
    m_Layout.save->setAction([this] { saveSetupAccountInformation(); });
    m_Layout.quit->setAction([this] { closeAccountSetupWindow(); });
    // A "Required" mark goes as soon as its field is filled.
    const View::AccountSetupLayout& l = m_Layout;
    for (auto [field, marker] : {std::pair{l.server, l.serverMarker}, std::pair{l.extension, l.extensionMarker},
                                 std::pair{l.password, l.passwordMarker}, std::pair{l.domain, l.domainMarker}})
        field->setTextChangedAction([field = field, marker = marker] {
            if (!field->text().empty())
                marker->setHidden(true);
        });
}

bool AccountSetupController::validateAccountSetupFields()
{
    const View::AccountSetupLayout& l = m_Layout;
    for (View::IImageView* marker : {l.serverMarker, l.extensionMarker, l.passwordMarker, l.domainMarker})
        marker->setHidden(true);
    l.serverProblem->setHidden(true);
    l.server->setText(RemoveCharacters::formatServerAddress(l.server->text()));
    l.domain->setText(RemoveCharacters::formatDomainName(l.domain->text()));
    l.extension->setText(RemoveCharacters::formatExtension(l.extension->text()));
    const std::pair<View::ITextField*, View::IImageView*> required[] = {
        {l.server, l.serverMarker}, {l.extension, l.extensionMarker}, {l.password, l.passwordMarker},
        {l.domain, l.domainMarker}};
    View::ITextField* firstEmpty = nullptr;
    for (auto [field, marker] : required) {
        if (!field->text().empty())
            continue;
        marker->setHidden(false);
        if (!firstEmpty)
            firstEmpty = field;
    }
    // A malformed server address is refused with its reason, the field kept as typed.
    const WJServerAddress address = ParseServerAddress(l.server->text());
    const bool malformed = !l.server->text().empty() && !address.problem.empty();
    if (malformed) {
        l.serverProblem->setText(address.problem);
        l.serverProblem->setHidden(false);
    }
    if (firstEmpty)
        m_pWindow->makeFirstResponder(*firstEmpty);
    else if (malformed)
        m_pWindow->makeFirstResponder(*l.server);
    return firstEmpty == nullptr && !malformed;
}

void AccountSetupController::saveSetupAccountInformation()
{
    if (!validateAccountSetupFields())
        return;
    const View::AccountSetupLayout& l = m_Layout;
    auto account = std::make_shared<WJAccount>();
    account->setSipProxy(l.server->text());
    account->setExtension(l.extension->text());
    account->setVoiceMailExtension(l.voiceMailExtension->text());
    account->setPassword(l.password->text());
    account->setSipDomain(l.domain->text());
    account->setSipMode(l.mode->selectedIndex());
    account->setSipTransport(l.transport->selectedIndex());
    if (m_Env.userAgent)
        m_Env.userAgent->setAccount(account);
    m_pWindow->close();
}

void AccountSetupController::closeAccountSetupWindow()
{
    if (m_Env.terminate)
        m_Env.terminate();
}

} // namespace Client
