#pragma once
// The main window's one field for a number to dial or a name to look up: dialable text shows the
// call buttons and dials on Return (Ctrl+Shift+V for video); other text shows them too and starts
// a search, whose results the panel below the field shows. Dial-pad digits are appended. Main
// thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Client/Contacts/SearchContactExecutor.h"
#include "Client/platform/Localizer.h"
#include "Client/platform/NotificationCenter.h"
#include "Client/platform/UserDefaults.h"
#include "Client/view/Views.h"
#include "useragent/UserAgentTypes.h"

class UserAgent;

namespace Client {

// What the field's area holds: the field, the spinner, the call buttons, the call-initiation
// features and the search categories (item tags 0 address book, 1 directory, 2 both).
struct SearchFieldLayout {
    View::ISearchField* field;
    View::IProgressIndicator* progress;
    View::IButton* audioCall;
    View::IButton* videoCall;
    View::IMenuButton* features;
    View::IMenuButton* categories;
};
SearchFieldLayout buildSearchField(View::IWindow& window);

// The panel under the field.
class SearchFieldDelegate {
public:
    virtual ~SearchFieldDelegate() = default;
    // Starts or restarts the search with the executor (none: nothing to show).
    virtual void startSearch(const std::shared_ptr<SearchContactExecutor>& executor) = 0;
    // Stops the search; closes the results when the field is empty or dialable.
    virtual void cancelSearch() = 0;
    virtual bool searchInProgress() = 0;
    virtual void moveFocusToSearchResults() = 0;
};

class SearchFieldController {
public:
    struct Environment {
        View::IWindow* window = nullptr;
        View::IViewFactory* views = nullptr;
        NotificationCenter* center = nullptr;
        UserDefaults* preferences = nullptr;
        const Localizer* texts = nullptr;
        UserAgent* userAgent = nullptr;
        // A new executor of the search type for the text; none for a type without one.
        std::function<std::shared_ptr<SearchContactExecutor>(int32_t type, const std::string& text)> makeExecutor;
        // Gives a party about to be called its address book name; none leaves the typed text.
        std::function<void(AddressOfRecord&)> localizeAddress;
        // Invokes a call-initiation feature with the typed text as its input.
        std::function<void(const FeatureRef&, const std::string& input)> invokeFeature;
    };

    explicit SearchFieldController(Environment environment);
    ~SearchFieldController();
    SearchFieldController(const SearchFieldController&) = delete;
    SearchFieldController& operator=(const SearchFieldController&) = delete;

    void setDelegate(SearchFieldDelegate* delegate) { m_pDelegate = delegate; }
    const SearchFieldLayout& layout() const { return m_Layout; }
    int buttonState() const { return m_ButtonState; }
    const std::shared_ptr<SearchContactExecutor>& searchExecutor() const { return m_pExecutor; }

    // Actions.
    void searchAction();
    void setSearchCategory(int tag);
    void makeAudioCall();
    void makeVideoCall();
    // Whether the category item of the tag is checked and enabled now.
    bool isCategoryChecked(int tag) const;
    bool isCategoryEnabled() const;

    // For the panel.
    void updateProgressAnimation();
    void clearSearchField();
    void moveFocusToSearchField();
    // For the keys: true when the results took the focus.
    bool moveFocusToSearchResultsView();
    // A character typed into the window that no control took: Ctrl+Shift+V, while any field of
    // the window is edited, is a video call to the field's text. True when it was used.
    bool performKeyEquivalent(char32_t character, unsigned modifiers);

private:
    template <class N, class F>
    void Observe(F handler)
    {
        m_Observers.push_back(observe<N>(*m_Env.center, std::move(handler)));
    }
    void PerformSearchFieldAction();
    void PerformSearch();
    void CancelSearch();
    void ShowCallButtons();
    void HideCallButtons();
    void LoadFeaturesMenu();
    void ValidateCategories();
    bool PlaceCall(bool video);
    bool Key(View::Key key);
    int32_t SearchType() const;
    std::string Text(const std::string& key) const;

    Environment m_Env;
    SearchFieldLayout m_Layout{};
    SearchFieldDelegate* m_pDelegate = nullptr;
    std::shared_ptr<SearchContactExecutor> m_pExecutor;
    std::vector<ObserverToken> m_Observers;
    int m_ButtonState = 0;
};

} // namespace Client
