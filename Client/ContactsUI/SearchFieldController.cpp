#include "Client/ContactsUI/SearchFieldController.h"

#include "Client/Calls/DialPadController.h"
#include "Client/Contacts/SearchContactExecutorFactory.h"
#include "Client/FeatureMenus.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/StringExtensions.h"
#include "useragent/UserAgent.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

namespace {

constexpr const char* kCategoryNames[] = {"Address Book", "Directory", "All"};

bool IsDialable(const std::string& text) { return DialableStringValidator().isValid(text); }

} // namespace

SearchFieldLayout buildSearchField(View::IWindow& window)
{
    SearchFieldLayout l{};
    l.categories = &window.addMenuButton("Search in");
    l.categories->setImageName("searchbar_category");
    l.field = &window.addSearchField("Name or number");
    l.progress = &window.addProgressIndicator("Searching");
    l.progress->setIndeterminate(true);
    l.audioCall = &window.addButton("Audio call");
    l.audioCall->setImageName("searchbar_audio_BT");
    l.videoCall = &window.addButton("Video call");
    l.videoCall->setImageName("searchbar_video_BT");
    l.features = &window.addMenuButton("Call features");
    return l;
}

SearchFieldController::SearchFieldController(Environment environment) : m_Env(std::move(environment))
{
    m_Layout = buildSearchField(*m_Env.window);
    // A call's control that goes (Hold while the hold is under way, a panel that closes) hands the
    // focus here: nothing typed into the field can end a call.
    m_Env.window->setFocusHome(*m_Layout.field);
    m_Layout.field->setPlaceholder(Text("Enter name or number"));
    m_Layout.field->setTextChangedAction([this] { searchAction(); });
    m_Layout.field->setKeyHandler([this](View::Key key) { return Key(key); });
    m_Layout.audioCall->setToolTip(Text("kAudioCallToolTip"));
    m_Layout.audioCall->setAction([this] { makeAudioCall(); });
    m_Layout.videoCall->setToolTip(Text("kVideoCallToolTip"));
    m_Layout.videoCall->setAction([this] { makeVideoCall(); });

    auto menu = m_Env.views->makeMenu("Search categories");
    for (int tag = 0; tag < 3; ++tag) {
        View::IMenuItem& item = menu->addItem(kCategoryNames[tag]);
        item.setTitle(Text(kCategoryNames[tag]));
        item.setTag(tag);
        item.setAction([this, tag] { setSearchCategory(tag); });
    }
    m_Layout.categories->setMenu(std::move(menu));

    Observe<Note::FeatureButtonsUpdated>([this] { LoadFeaturesMenu(); });
    Observe<Note::LoginLocationChanged>([this] { LoadFeaturesMenu(); });
    Observe<Note::UserDidEnterCallPreservation>([this] { LoadFeaturesMenu(); });
    Observe<Note::KeyPressed>([this](const Note::KeyPressed::Payload& p) {
        const std::optional<std::string>& digit = p.kDigit;
        if (!digit || digit->empty())
            return;
        m_Layout.field->setText(m_Layout.field->text() + *digit);
        searchAction();
    });
    Observe<Note::MainwindowTabChanged>([this] { moveFocusToSearchField(); });
    Observe<Note::VideoSupportChanged>([this](const Note::VideoSupportChanged::Payload& p) {
        m_Layout.videoCall->setEnabled(p.kVideoAllowed.value_or(false));
    });

    m_ButtonState = 0;
    m_Layout.progress->setHidden(true);
    m_Layout.audioCall->setHidden(true);
    m_Layout.videoCall->setHidden(true);
    m_Layout.features->setHidden(true);
    LoadFeaturesMenu();
    ValidateCategories();
}

SearchFieldController::~SearchFieldController() = default;

std::string SearchFieldController::Text(const std::string& key) const
{
    return m_Env.texts ? m_Env.texts->localizedString(key, Localizer::kMainTable) : key;
}

int32_t SearchFieldController::SearchType() const
{
    return m_Env.preferences ? int32_t(DirectorySearchTypePreference::directorySearchType(*m_Env.preferences))
                             : DirectorySearchTypeAll;
}

void SearchFieldController::searchAction()
{
    const std::string text = RemoveCharacters::trim(m_Layout.field->text());
    if (text.empty())
        clearSearchField();
    else if (IsDialable(text)) {
        ShowCallButtons();
        CancelSearch();
    } else
        PerformSearchFieldAction();
    ValidateCategories();
}

void SearchFieldController::PerformSearchFieldAction()
{
    if (RemoveCharacters::trim(m_Layout.field->text()).empty()) {
        clearSearchField();
        return;
    }
    ShowCallButtons();
    CancelSearch();
    PerformSearch();
}

void SearchFieldController::PerformSearch()
{
    const std::string text = RemoveCharacters::trim(m_Layout.field->text());
    if (m_pExecutor)
        m_pExecutor->updateSearchText(text);
    else if (m_Env.makeExecutor)
        m_pExecutor = m_Env.makeExecutor(SearchType(), text);
    if (m_pDelegate)
        m_pDelegate->startSearch(m_pExecutor);
    updateProgressAnimation();
}

void SearchFieldController::CancelSearch()
{
    if (m_pDelegate)
        m_pDelegate->cancelSearch();
    updateProgressAnimation();
}

void SearchFieldController::clearSearchField()
{
    // The panel holds the same executor and cancels it itself.
    m_pExecutor.reset();
    m_Layout.field->setText("");
    HideCallButtons();
    CancelSearch();
    ValidateCategories();
}

void SearchFieldController::ShowCallButtons()
{
    if (m_ButtonState == 1)
        return;
    m_ButtonState = 1;
    m_Layout.videoCall->setHidden(false);
    m_Layout.audioCall->setHidden(false);
    m_Layout.features->setHidden(false);
    updateProgressAnimation();
}

void SearchFieldController::HideCallButtons()
{
    if (m_ButtonState == 0)
        return;
    m_ButtonState = 0;
    m_Layout.progress->setHidden(true);
    m_Layout.videoCall->setHidden(true);
    m_Layout.audioCall->setHidden(true);
    m_Layout.features->setHidden(true);
}

void SearchFieldController::updateProgressAnimation()
{
    // A stopped spinner is not shown: it spins, shown, only while a search runs and the buttons are out.
    const bool spinning = m_ButtonState == 1 && m_pDelegate && m_pDelegate->searchInProgress();
    m_Layout.progress->setHidden(!spinning);
}

bool SearchFieldController::PlaceCall(bool video)
{
    const std::string text = RemoveCharacters::trim(m_Layout.field->text());
    if (text.empty())
        return false;
    AddressOfRecordRef address = AddressOfRecord::addressOfRecordWithExtension(text, "");
    if (m_Env.localizeAddress)
        m_Env.localizeAddress(*address);
    WJCoreLogger::logTraceInMethod(__PRETTY_FUNCTION__, "%s call to %s\n", video ? "Video" : "Audio",
                                   address->extension().c_str());
    if (m_Env.userAgent) {
        if (video)
            m_Env.userAgent->placeVideoCallWithAddress(address, true);
        else
            m_Env.userAgent->placeAudioCallWithAddress(address, true);
    }
    clearSearchField();
    return true;
}

void SearchFieldController::makeAudioCall() { PlaceCall(false); }
void SearchFieldController::makeVideoCall() { PlaceCall(true); }

void SearchFieldController::LoadFeaturesMenu()
{
    auto menu = m_Env.views->makeMenu("Call features");
    int count = 0;
    if (m_Env.userAgent && m_Env.texts)
        count = FeatureMenuBuilder(*m_Env.userAgent, *m_Env.texts)
                    .appendFeatures(*menu, kFeatureGroupCallInitiation, [this](const FeatureRef& feature) {
                        if (m_Env.invokeFeature)
                            m_Env.invokeFeature(feature, m_Layout.field->text());
                    }, true);
    if (count == 0) {
        View::IMenuItem& none = menu->addItem("kNoFeatures");
        none.setTitle(Text("kNoFeatures"));
        none.setEnabled(false);
    }
    m_Layout.features->setImageName("searchbar_feature_BT");
    m_Layout.features->setMenu(std::move(menu));
    m_Layout.features->setHidden(m_ButtonState == 0);
}

bool SearchFieldController::isCategoryChecked(int tag) const { return tag == SearchType(); }
bool SearchFieldController::isCategoryEnabled() const { return !IsDialable(m_Layout.field->text()); }

void SearchFieldController::ValidateCategories()
{
    if (View::IMenu* menu = m_Layout.categories->menu())
        for (View::IMenuItem* item : menu->items()) {
            item->setChecked(isCategoryChecked(item->tag()));
            item->setEnabled(isCategoryEnabled());
        }
}

void SearchFieldController::setSearchCategory(int tag)
{
    if (tag == SearchType())
        return;
    if (m_Env.preferences)
        DirectorySearchTypePreference::setDirectorySearchType(*m_Env.preferences, tag);
    m_pExecutor.reset();
    PerformSearchFieldAction();
    ValidateCategories();
}

void SearchFieldController::moveFocusToSearchField()
{
    // Focusing the field puts the caret at its end with nothing selected: the view's own default.
    m_Env.window->makeFirstResponder(*m_Layout.field);
}

bool SearchFieldController::moveFocusToSearchResultsView()
{
    if (!m_pExecutor || m_pExecutor->searchResultsCount() == 0)
        return false;
    if (m_pDelegate)
        m_pDelegate->moveFocusToSearchResults();
    return true;
}

bool SearchFieldController::performKeyEquivalent(char32_t c, unsigned modifiers)
{
    if ((c != U'v' && c != U'V') || !(modifiers & View::kControlKey) || !(modifiers & View::kShiftKey))
        return false;
    makeVideoCall();
    return true;
}

bool SearchFieldController::Key(View::Key key)
{
    switch (key) {
    case View::Key::Return:
        // Return never reaches the field's own action: it dials what the field holds.
        makeAudioCall();
        return true;
    case View::Key::Down: return moveFocusToSearchResultsView();
    case View::Key::Escape:
        // Escape takes back what was typed, as it does in the results: the field empties and the
        // results close. An empty field leaves the key to the window.
        if (m_Layout.field->text().empty() && m_ButtonState == 0)
            return false;
        clearSearchField();
        return true;
    default: return false;
    }
}

} // namespace Client
