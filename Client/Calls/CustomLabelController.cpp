/*
 * Runs the label sheet in rounds: showCustomPanel keeps the presenter and callback and wires the
 * controls, and OK, Cancel and closing the window all lead into End. A stored presenter marks the
 * round as open, so the first way out wins and later ones return at once.
 */
#include "Client/Calls/CustomLabelController.h"

namespace Client::Calls {

CustomLabelController::~CustomLabelController()
{
    if (m_pPanel)
        m_pPanel->close();
}

void CustomLabelController::showCustomPanel(ICustomLabelPresenter& presenter, std::function<void()> ended)
{
    m_pPresenter = &presenter;
    m_Ended = std::move(ended);
    m_pPanel = m_Views.makeSheet(presenter.presenterWindow(), "Custom label");
    m_pPanel->setTitle("Custom Label");
    m_pField = &m_pPanel->addTextField("Label");
    View::IButton& cancel = m_pPanel->addButton("Cancel");
    cancel.setTitle("Cancel");
    View::IButton& ok = m_pPanel->addButton("OK");
    ok.setTitle("OK");
    cancel.setAction([this] { this->cancel(); });
    ok.setAction([this] { done(); });
    m_pPanel->setDefaultButton(ok);
    m_pPanel->setCancelButton(cancel);
    m_pPanel->setCloseHandler([this] { this->cancel(); });
    m_pPanel->show();
    m_pPanel->makeFirstResponder(*m_pField);
}

void CustomLabelController::done() { End(true); }

void CustomLabelController::cancel() { End(false); }

void CustomLabelController::End(bool confirmed)
{
    ICustomLabelPresenter* presenter = m_pPresenter;
    if (!presenter)
        return;
    const std::string label = m_pField->text();
    // Cleared before close(), whose handler calls cancel(); a nested End then finds no presenter
    // and cannot report twice.
    m_pPresenter = nullptr;
    m_pPanel->close();
    // The editor gets the label once the sheet is over.
    if (confirmed)
        presenter->addCustomPhoneLabel(label);
    // Moved to a local first, so the callback may open the sheet again without replacing the
    // function being run.
    if (auto ended = std::move(m_Ended))
        ended();
}

} // namespace Client::Calls
