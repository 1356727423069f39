#pragma once
// The hover controls that every contact row shares, by the names the lists' actions and tests use:
// the audio and video buttons, the favourite star, the add-to-address-book button (in the rows
// that have one) and the more button, each with its image and running the row's action.

#include <functional>
#include <string>

#include "Client/view/Views.h"

namespace Client {

struct ContactRowControls {
    View::IButton* audio = nullptr;
    View::IButton* video = nullptr;
    View::IToggleButton* star = nullptr;
    View::IButton* add = nullptr; // null in rows without one
    View::IButton* more = nullptr;
};

struct ContactRowActions {
    std::function<void(bool video)> call;
    std::function<void()> star, add, more;
};

// ownAudio: the row's own audio button, always shown; no hover one is made then.
ContactRowControls addContactRowControls(View::IRow& row, bool withAddButton, ContactRowActions actions,
                                         View::IButton* ownAudio = nullptr);

// The same controls made when the row first needs them (hovered, or the keyboard's row): a long
// list makes thousands of rows, and the controls' state asks the stores for every contact.
class LazyContactRowControls {
public:
    LazyContactRowControls(View::IRow& row, bool withAddButton, ContactRowActions actions,
                           View::IButton* ownAudio = nullptr)
        : m_Row(row), m_WithAdd(withAddButton), m_Actions(std::move(actions)), m_pOwnAudio(ownAudio)
    {
    }
    // Makes them the first time, and answers true then.
    bool make();
    bool made() const { return m_Controls.more != nullptr; }
    // Null members until made.
    const ContactRowControls& controls() const { return m_Controls; }

private:
    View::IRow& m_Row;
    bool m_WithAdd;
    ContactRowActions m_Actions;
    View::IButton* m_pOwnAudio;
    ContactRowControls m_Controls;
};

// What typing finds a number's or an address's row by: its label, or the value itself when the
// label is blank.
std::string detailTypeSelectString(const std::string& label, const std::string& value);

// Only the audio and video buttons, for rows that offer nothing else (a person's numbers).
struct CallButtons {
    View::IButton* audio = nullptr;
    View::IButton* video = nullptr;
};
CallButtons addCallButtons(View::IRow& row, std::function<void(bool video)> call);

// The actions of a cell whose Actions (kept by the cell) have call, addToAddressBook and
// showAllNumbers, and whose star toggles the favourite.
template <class Cell, class Actions>
ContactRowActions forwardedRowActions(Cell& cell, const Actions& actions)
{
    return {[&cell, &actions](bool video) {
                if (actions.call)
                    actions.call(cell, video);
            },
            [&cell] { cell.toggleFavorite(); },
            [&cell, &actions] {
                if (actions.addToAddressBook)
                    actions.addToAddressBook(cell);
            },
            [&cell, &actions] {
                if (actions.showAllNumbers)
                    actions.showAllNumbers(cell);
            }};
}

} // namespace Client
