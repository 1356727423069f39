#include "Client/EulaWindowController.h"

#include <fstream>
#include <iterator>

namespace Client {

EulaWindowController::EulaWindowController(Environment environment) : m_Env(std::move(environment)) {}

std::string EulaWindowController::agreementText(const std::string& resourceDir, const std::string& language)
{
    for (const std::string& lang : {language, std::string("en")}) {
        std::ifstream in(resourceDir + "/" + lang + "/EULA.txt", std::ios::binary);
        if (!in)
            continue;
        std::string text;
        text.resize(kMaxAgreementBytes + 1);
        in.read(text.data(), std::streamsize(text.size()));
        text.resize(size_t(in.gcount()));
        if (text.size() > kMaxAgreementBytes)
            continue; // larger than any agreement: not ours
        return text;
    }
    return {};
}

std::string EulaWindowController::Text(const char* key) const
{
    return m_Env.texts ? m_Env.texts->localizedString(key, Localizer::kMainTable) : key;
}

void EulaWindowController::showWindow()
{
    if (!m_pWindow)
        WindowDidLoad();
    m_pWindow->show();
}

void EulaWindowController::WindowDidLoad()
{
    m_pWindow = m_Env.views->makeWindow("Licence agreement");
    m_Layout = View::buildEula(*m_pWindow);
    m_pWindow->setTitle(Text("Licence Agreement"));
    // Written with hard line breaks; the view wraps each paragraph to its own width.
    m_Layout.text->setText(View::reflowParagraphs(m_Env.agreement));
    m_Layout.accept->setAction([this] { acceptEula(); });
    m_Layout.decline->setAction([this] { declineEula(); });
}

void EulaWindowController::acceptEula() { AcceptEula(); }

void EulaWindowController::AcceptEula()
{
    if (m_pWindow)
        m_pWindow->close();
    if (m_Env.eula)
        m_Env.eula->accept();
    if (m_pEulaWindowDelegate)
        m_pEulaWindowDelegate->eulaDidAccept();
}

void EulaWindowController::declineEula()
{
    DisableWindowControls();
    if (ShowDeclineConfirmationAlert() == View::IAlert::kFirstButtonResponse)
        AcceptEula();
    else if (m_Env.terminate)
        m_Env.terminate();
}

void EulaWindowController::DisableWindowControls()
{
    m_Layout.accept->setEnabled(false);
    m_Layout.decline->setEnabled(false);
}

int EulaWindowController::ShowDeclineConfirmationAlert()
{
    auto alert = m_Env.views->makeAlert(nullptr, "Decline confirmation");
    alert->addButton(Text("kEulaDeclineConfirmationAlertButtonAccept"));
    alert->addButton(Text("kEulaDeclineConfirmationAlertButtonQuit"));
    alert->setMessageText(Text("kEulaDeclineConfirmationAlertMessage"));
    alert->setInformativeText(Text("kEulaDeclineConfirmationAlertInformativeText"));
    return alert->runModal();
}

} // namespace Client
