#include "Client/ContactsUI/SearchViewController.h"

#include "Client/Calls/DialPadController.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/StringExtensions.h"
#include "useragent/UserAgent.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

SearchResultController::SearchResultController(View::IWindow& window, const Localizer* texts, UserAgent* userAgent)
    : m_Window(window), m_pTexts(texts), m_pUserAgent(userAgent)
{
    m_pTable = &window.addTable("Search results");
    m_pTable->setColumns({Text("kSearchResultsColumn")});
    m_pTable->setHidden(true);
}

SearchResultController::~SearchResultController() { DropExecutor(); }

std::string SearchResultController::Text(const std::string& key) const
{
    return m_pTexts ? m_pTexts->localizedString(key, Localizer::kMainTable) : key;
}

void SearchResultController::DropExecutor()
{
    // A report still on its way to the main thread finds no delegate and is dropped.
    if (m_pExecutor)
        m_pExecutor->setDelegate(nullptr);
    m_pExecutor.reset();
}

void SearchResultController::startSearch(const std::shared_ptr<SearchContactExecutor>& executor)
{
    if (m_pExecutor && m_pExecutor != executor)
        DropExecutor();
    m_pExecutor = executor;
    if (m_pExecutor) {
        m_pExecutor->setDelegate(this);
        m_pExecutor->search();
    }
    ReloadList();
}

void SearchResultController::cancelSearch()
{
    if (m_pExecutor)
        m_pExecutor->cancel();
    DropExecutor();
}

bool SearchResultController::searchInProgress() { return m_pExecutor && m_pExecutor->isSearchInProgress(); }

void SearchResultController::moveFocusToSearchResults()
{
    m_Window.makeFirstResponder(*m_pTable);
    for (size_t i = 0; i < m_Records.size(); ++i)
        if (m_Records[i].kind == SearchRecord::Kind::Contact) {
            m_pTable->selectRow(int(i));
            break;
        }
}

void SearchResultController::setHidden(bool hidden) { m_pTable->setHidden(hidden); }

void SearchResultController::updateSearchStatus(SearchContactExecutor*)
{
    ReloadList();
    if (m_pDelegate)
        m_pDelegate->updateProgressAnimation();
}

void SearchResultController::foundContacts(SearchContactExecutor*, const std::vector<std::shared_ptr<Contact>>& contacts)
{
    WJCoreLogger::logDebugInMethod(__func__, "Found contacts: %d\n", int(contacts.size()));
    ReloadList();
}

void SearchResultController::didFailWithError(SearchContactExecutor*, const ContactSearchError& error)
{
    WJCoreLogger::logErrorInMethod(__func__, "LDAP Search failed: %s\n", error.localizedDescription.c_str());
    if (m_pDelegate)
        m_pDelegate->updateProgressAnimation();
    ReloadList();
}

void SearchResultController::didFinish(SearchContactExecutor*)
{
    WJCoreLogger::logDebugInMethod(__func__, "Search finished\n");
    ReloadList();
    if (m_pDelegate)
        m_pDelegate->updateProgressAnimation();
}

void SearchResultController::ReloadList()
{
    m_Records.clear();
    if (m_pExecutor)
        m_pExecutor->enumerateSearchResultsUsingBlock(
            [this](const std::string& title, int32_t state, const std::optional<std::string>& message,
                   const std::vector<std::shared_ptr<Contact>>& results) {
                m_Records.push_back({SearchRecord::Kind::Header, title, nullptr});
                switch (state) {
                case SearchStateInProgress:
                case SearchStateFinished:
                    if (!results.empty())
                        for (const auto& contact : results)
                            m_Records.push_back({SearchRecord::Kind::Contact, {}, contact});
                    else if (state == SearchStateFinished)
                        m_Records.push_back({SearchRecord::Kind::Message, Text("kNoSearchResults"), nullptr});
                    break;
                case SearchStateFailed:
                    m_Records.push_back(
                        {SearchRecord::Kind::Message, Text("kSearchErrorPrefix") + " " + message.value_or(""), nullptr});
                    break;
                default: break;
                }
            });
    std::vector<std::vector<std::string>> rows;
    rows.reserve(m_Records.size());
    for (const SearchRecord& r : m_Records) {
        if (r.kind != SearchRecord::Kind::Contact) {
            rows.push_back({r.text});
            continue;
        }
        std::string line = r.contact->displayName();
        if (const auto number = r.contact->displayPreferredNumber(); number && !number->empty())
            line += " - " + *number;
        rows.push_back({line});
    }
    m_pTable->setRows(rows);
}

void SearchResultController::Call(int row, bool video)
{
    if (row < 0 || row >= int(m_Records.size()) || m_Records[size_t(row)].kind != SearchRecord::Kind::Contact) {
        WJCoreLogger::logErrorInMethod(__func__, "No contact in row %d of %d\n", row, int(m_Records.size()));
    } else {
        const std::shared_ptr<Contact> contact = m_Records[size_t(row)].contact;
        AddressOfRecordRef address =
            AddressOfRecord::addressOfRecordWithExtension(contact->preferredNumber().value_or(""), contact->displayName());
        if (m_pUserAgent) {
            if (video)
                m_pUserAgent->placeVideoCallWithAddress(address, true);
            else
                m_pUserAgent->placeAudioCallWithAddress(address, true);
        }
    }
    if (m_pDelegate)
        m_pDelegate->clearSearchField();
}

void SearchResultController::makeAudioCall(int row) { Call(row, false); }
void SearchResultController::makeVideoCall(int row) { Call(row, true); }

SearchViewController::SearchViewController(View::IWindow& window, NotificationCenter& center, const Localizer* texts,
                                           UserAgent* userAgent)
    : m_Center(center), m_Results(window, texts, userAgent)
{
    m_Results.setSearchResultDelegate(this);
}

SearchViewController::~SearchViewController() { m_Results.setSearchResultDelegate(nullptr); }

void SearchViewController::startSearch(const std::shared_ptr<SearchContactExecutor>& executor)
{
    ShowSearchResults();
    m_Results.startSearch(executor);
}

void SearchViewController::cancelSearch()
{
    HideSearchResults();
    m_Results.cancelSearch();
}

void SearchViewController::ShowSearchResults()
{
    if (m_State != 0)
        return;
    m_Center.post(kWillOpenSearchResults);
    m_Results.setHidden(false);
    m_Center.post(kDidOpenSearchResults);
    m_State = 1;
}

void SearchViewController::HideSearchResults()
{
    if (m_State != 1 || !m_pField)
        return;
    // Typing a name never closes the panel; only an empty field or a number does.
    const std::string text = m_pField->layout().field->text();
    if (!RemoveCharacters::trim(text).empty() && !DialableStringValidator().isValid(text))
        return;
    m_Center.post(kWillCloseSearchResults);
    m_Results.setHidden(true);
    m_Center.post(kDidCloseSearchResults);
    m_State = 0;
}

void SearchViewController::updateProgressAnimation()
{
    if (m_pField)
        m_pField->updateProgressAnimation();
}

void SearchViewController::clearSearchField()
{
    if (m_pField)
        m_pField->clearSearchField();
}

void SearchViewController::moveFocusToSearchField()
{
    if (m_pField)
        m_pField->moveFocusToSearchField();
}

} // namespace Client
