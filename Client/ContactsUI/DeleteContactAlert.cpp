/*
 * Asks for confirmation in a sheet and runs the caller's function for Delete only; cancel and
 * remove click the buttons, so they take the same path as the user.
 */
#include "Client/ContactsUI/DeleteContactAlert.h"

#include "Client/platform/Localizer.h"

namespace Client {

DeleteContactAlert::DeleteContactAlert(View::IViewFactory& views, View::IWindow& window, const Localizer& texts)
    : m_pAlert(views.makeAlert(&window, "Delete contact"))
{
    m_pAlert->setMessageText(texts.localizedString("kDeleteContactAlertMessage", Localizer::kMainTable));
    m_pAlert->setInformativeText(texts.localizedString("kDeleteContactAlertInformativeText", Localizer::kMainTable));
    // The order matters: Cancel, added first, answers kFirstButtonResponse, and Delete, added
    // second, answers one more, which is what showAlert tests.
    m_pCancel = &m_pAlert->addButton(texts.localizedString("kCancel", Localizer::kMainTable));
    m_pDelete = &m_pAlert->addButton(texts.localizedString("kDelete", Localizer::kMainTable));
    m_pAlert->setCancelButton(*m_pCancel);
}

void DeleteContactAlert::showAlert(std::function<void()> confirmed)
{
    m_Confirmed = std::move(confirmed);
    m_pAlert->beginSheet([this](int response) {
        // Moved into a local, so what the function captured is released after Cancel as well, when
        // it is not run.
        auto confirmed = std::move(m_Confirmed);
        if (response == View::IAlert::kFirstButtonResponse + 1 && confirmed)
            confirmed();
    });
}

void DeleteContactAlert::cancel() { m_pCancel->click(); }

void DeleteContactAlert::remove() { m_pDelete->click(); }

} // namespace Client
