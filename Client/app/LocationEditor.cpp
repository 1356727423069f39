/*
 * Runs the sheet that edits the stored phones. Typing goes into a draft, m_Edited, which
 * EditedLocation creates on the first change and SaveEditedTelecommuterLocation writes to the
 * gateway and drops. Add, a change of row and OK all pass through that save, while Remove discards
 * the draft. The agent's telecommuter number is kept in step with the list on the way, and
 * cancelling goes back to the memento taken at construction. OK and Cancel both finish in End.
 */
#include "Client/app/LocationEditor.h"

#include <algorithm>

#include "useragent/UserAgent.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

// The memento is taken here, before the sheet can change anything. The phone in effect is
// remembered by its id, since its number may be edited while the sheet is open.
LocationEditor::LocationEditor(Environment environment, LocationUserDefaultsGateway& gateway)
    : m_Env(std::move(environment)), m_Gateway(gateway), m_pMemento(gateway.memento())
{
    UserAgent* agent = m_Env.agent;
    if (agent && agent->isInTelecommuterMode())
        if (const LoginLocation* inEffect = m_Gateway.findLocationByNumber(agent->telecommuterModeNumber()))
            m_SelectedLocationID = inEffect->locationId;
    WJCoreLogger::logTraceInMethod("LocationEditor::initWithLocationGateway", "CALLED");
}

LocationEditor::~LocationEditor()
{
    if (m_pWindow)
        m_pWindow->close();
}

void LocationEditor::beginSheet(std::function<void(int)> ended)
{
    m_Ended = std::move(ended);
    m_pWindow = m_Env.views->makeSheet(*m_Env.parent, "Locations");
    m_Layout = View::buildLocationListEditor(*m_pWindow);
    View::LocationEditorLayout& d = m_Layout.details;
    m_Layout.add->setAction([this] { addPhoneNumberToList(); });
    m_Layout.remove->setAction([this] { removePhoneNumberFromList(); });
    d.save->setAction([this] { applyPhoneInfoChanges(); });
    d.cancel->setAction([this] { cancelPhoneInfoChanges(); });
    m_pWindow->setCloseHandler([this] { cancelPhoneInfoChanges(); });
    d.name->setTextChangedAction([this] {
        m_bDirty = true;
        EditedLocation().locationName = m_Layout.details.name->text();
        ValidateControls();
    });
    d.number->setTextChangedAction([this] {
        m_bDirty = true;
        EditedLocation().locationPhone = m_Layout.details.number->text();
        ReloadTable();
        UpdatePhoneNumberFormat();
        ValidateControls();
    });
    d.type->setAction([this] {
        m_bDirty = true;
        EditedLocation().locationType = m_Layout.details.type->selectedIndex();
        ValidateControls();
    });
    m_Layout.table->setSelectionAction([this](int row) { SelectionDidChange(row); });
    m_Observer = observe<Note::ApplyDialingRulesResponse>(*m_Env.center, [this](const Note::ApplyDialingRulesResponse::Payload& p) {
        const std::string formatted = p.kFormattedNumber.value_or(std::string());
        // An answer can arrive after the field has been cleared; it must not bring the preview
        // back.
        if (m_Layout.details.number->text().empty())
            return;
        std::string shown = m_Env.texts->localizedString("Phone number format", Localizer::kMainTable);
        // The text's "%@" gives way to the number: "Dials %@" with 9100 shows "Dials 9100". A text
        // without the placeholder is replaced by the bare number.
        if (auto at = shown.find("%@"); at != std::string::npos)
            shown.replace(at, 2, formatted);
        else
            shown = formatted;
        m_Layout.preview->setText(shown);
    });

    ReloadTable();
    if (m_Gateway.count() > 0) {
        Select(0);
        m_State = kSelection;
    }
    ShowState(m_State);
    m_pWindow->show();
}

// Returns the draft, copying the selected row into it on first use, or a blank location when no
// valid row is selected. An existing draft is returned whatever m_Row says, so it has to be saved
// or dropped before another row is edited. The reference holds only until m_Edited is reset.
LoginLocation& LocationEditor::EditedLocation()
{
    const auto& all = m_Gateway.findAllLocations();
    if (!m_Edited && m_Row >= 0 && m_Row < int(all.size()))
        m_Edited = all[size_t(m_Row)];
    if (!m_Edited)
        m_Edited = LoginLocation();
    return *m_Edited;
}

void LocationEditor::ReloadTable()
{
    std::vector<std::vector<std::string>> rows;
    const auto& all = m_Gateway.findAllLocations();
    for (size_t i = 0; i < all.size(); ++i)
        // Typing shows in the selected row at once.
        rows.push_back({int(i) == m_Row && m_Edited ? m_Edited->locationPhone.value_or("")
                                                    : all[i].locationPhone.value_or("")});
    // m_bSelecting makes SelectionDidChange ignore selections made by the code itself; without it,
    // filling the table could save the draft or switch rows. A row past the end selects nothing.
    m_bSelecting = true;
    m_Layout.table->setRows(rows);
    m_Layout.table->selectRow(m_Row < int(rows.size()) ? m_Row : -1);
    m_bSelecting = false;
}

void LocationEditor::Select(int row)
{
    m_Row = row;
    m_bSelecting = true;
    m_Layout.table->selectRow(row);
    m_bSelecting = false;
}

void LocationEditor::SelectionDidChange(int row)
{
    if (m_bSelecting || row == m_Row)
        return;
    // A phone without a number cannot be left.
    if (m_State == kSelection && m_Layout.details.number->text().empty()) {
        Select(m_Row);
        return;
    }
    // The draft is stored and dropped before the new row's details appear; left in place, it would
    // take the typing meant for the new row.
    SaveEditedTelecommuterLocation();
    m_Row = row;
    if (row >= 0)
        ShowState(kSelection);
}

// Shows either the details or the empty text, and enables Remove only with the details. The fields
// are filled from the stored list, not from the draft, so callers save or drop the draft first.
void LocationEditor::ShowState(int state)
{
    m_State = state;
    View::LocationEditorLayout& d = m_Layout.details;
    const bool details = state == kSelection;
    for (View::IControl* c : std::initializer_list<View::IControl*>{d.name, d.number, d.type, m_Layout.preview})
        c->setHidden(!details);
    m_Layout.empty->setHidden(details);
    m_Layout.remove->setEnabled(details);
    if (details) {
        const auto& all = m_Gateway.findAllLocations();
        if (m_Row >= 0 && m_Row < int(all.size())) {
            const LoginLocation& stored = all[size_t(m_Row)];
            d.name->setText(stored.locationName.value_or(""));
            d.number->setText(stored.locationPhone.value_or(""));
            d.type->selectItem(stored.locationType);
        }
        UpdatePhoneNumberFormat();
    }
    ValidateControls();
}

// OK stays disabled until something has changed, and Add is then left as it is. After a change
// both need a number in the field, unless no phone is selected: an emptied list can be confirmed,
// a phone with a blank number cannot.
void LocationEditor::ValidateControls()
{
    View::IButton* ok = m_Layout.details.save;
    if (!m_bDirty) {
        ok->setEnabled(false);
        return;
    }
    const bool usable = !m_Layout.details.number->text().empty() || m_State == kNoSelection;
    ok->setEnabled(usable);
    m_Layout.add->setEnabled(usable);
}

// Only asks for the formatted number; the preview is filled later by the observer set in
// beginSheet. An empty number clears the preview at once and asks nothing.
void LocationEditor::UpdatePhoneNumberFormat()
{
    const std::string number = m_Layout.details.number->text();
    if (number.empty()) {
        m_Layout.preview->setText("");
        return;
    }
    if (m_Env.agent)
        m_Env.agent->applyDialingRulesToNumber(number);
}

// Does nothing without a draft. The agent is compared with the stored number before the update: if
// 100 is in effect and was edited to 200, the agent gets 200 first. After the update the list
// would no longer hold 100, and the match would fail.
void LocationEditor::SaveEditedTelecommuterLocation()
{
    if (!m_Edited)
        return;
    UserAgent* agent = m_Env.agent;
    const LoginLocation* stored = m_Gateway.findLocationById(m_Edited->locationId);
    // The phone in effect follows its edit at once.
    if (stored && agent && agent->isInTelecommuterMode() &&
        agent->telecommuterModeNumber() == stored->locationPhone.value_or(""))
        agent->setTelecommuterModeNumber(m_Edited->locationPhone.value_or(""));
    m_Gateway.update(*m_Edited);
    m_Edited.reset();
    m_State = kNoSelection;
    ReloadTable();
}

void LocationEditor::addPhoneNumberToList()
{
    m_bDirty = true;
    SaveEditedTelecommuterLocation();
    m_Layout.add->setEnabled(false);
    LoginLocation blank;
    m_Gateway.create(blank);
    // Counts on the new entry being the last: with two phones before, the count is now 3 and row 2
    // is selected. m_Row is set before the reload, which fills in the new row and selects it
    // again.
    Select(int(m_Gateway.count()) - 1);
    ReloadTable();
    ShowState(kSelection);
    ValidateControls();
    m_pWindow->makeFirstResponder(*m_Layout.details.name);
}

void LocationEditor::removePhoneNumberFromList()
{
    const int row = m_Row;
    const auto& all = m_Gateway.findAllLocations();
    if (row < 0 || row >= int(all.size()))
        return;
    m_bDirty = true;
    // The draft belongs to the phone being removed; kept, it would be written back by the next
    // save.
    m_Edited.reset();
    // A copy, because the entry in the list does not outlast the removal.
    const LoginLocation stored = all[size_t(row)];
    // The phone in effect is going away: calls come to this computer.
    if (m_Env.agent && m_Env.agent->isInTelecommuterMode() &&
        stored.locationPhone.value_or("") == m_Env.agent->telecommuterModeNumber())
        m_Env.agent->setRoadWarriorMode();
    m_Gateway.remove(stored);
    const int left = int(m_Gateway.count());
    m_Row = -1;
    ReloadTable();
    if (left > 0) {
        // The following phone moves up into the same row; after the last one, the row before is
        // taken. Removing row 2 of three leaves 2, and min(2, 1) selects row 1.
        Select(std::min(row, left - 1));
        ShowState(kSelection);
    } else {
        ShowState(kNoSelection);
    }
}

void LocationEditor::applyPhoneInfoChanges()
{
    SaveEditedTelecommuterLocation();
    End(1);
}

// The list is restored first, so that the lookups below find the phone with its old number. The
// agent needs no null check here, as ShouldLocationBeUpdated is false without one.
void LocationEditor::cancelPhoneInfoChanges()
{
    m_Gateway.setMemento(*m_pMemento);
    if (ShouldLocationBeUpdated(m_SelectedLocationID))
        if (const LoginLocation* restored = m_Gateway.findLocationById(m_SelectedLocationID))
            m_Env.agent->setTelecommuterModeNumber(restored->locationPhone.value_or(""));
    End(0);
}

// True when the phone in effect at the start is in the list again but the agent no longer uses its
// number: either its removal ended telecommuter mode, or an edit gave the agent another number.
bool LocationEditor::ShouldLocationBeUpdated(int32_t id) const
{
    if (id == kNoLoginLocationId || !m_Env.agent)
        return false;
    const LoginLocation* restored = m_Gateway.findLocationById(id);
    if (!restored)
        return false;
    if (!m_Env.agent->isInTelecommuterMode())
        return true;
    return m_Env.agent->telecommuterModeNumber() != restored->locationPhone.value_or("");
}

// Does nothing once the sheet is no longer shown, so ended is not called a second time. The
// callback is moved to a local and called last, after which no member is touched.
void LocationEditor::End(int code)
{
    if (!m_pWindow || !m_pWindow->isShown())
        return;
    m_pWindow->close();
    if (auto ended = std::move(m_Ended))
        ended(code);
}

} // namespace Client
