// The location editor sheet on Qt's offscreen platform, driven by the keyboard: found by its
// accessible name and window-modal over its window, its controls by theirs, Tab walking them in
// order, the preview and the selected phone in its picture, Return committing and Escape putting
// the list back.

#include <gtest/gtest.h>

#include "../../views/QtSheetChecks.h"
#include "../AppFixture.h"
#include "Client/app/LocationEditor.h"
#include "Client/view/qt/QtViews.h"

namespace {

using namespace ClientTest;
using Client::LocationEditor;

class LocationEditorOnQt : public AppTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        Client::DefaultsValue::Array list;
        for (const auto& l : {Client::LoginLocation("5551000", "Home", 0, 1), Client::LoginLocation("5552000", "Desk", 1, 2)})
            list.push_back(l.dictionaryForm());
        locator.userPreferences().setObject(Client::kLoginTelecommuterNumberList, list);
        parent->show();
    }
    std::unique_ptr<LocationEditor> Open()
    {
        LocationEditor::Environment e;
        e.views = &qt;
        e.parent = parent.get();
        e.agent = agent;
        e.center = &center();
        e.texts = &locator.localizer();
        auto editor = std::make_unique<LocationEditor>(e, locator.locationGateway());
        editor->beginSheet([this](int code) { ended.push_back(code); });
        return editor;
    }
    std::vector<std::string> Stored() { return StoredLocations(); }

    Client::View::QtViewFactory qt;
    std::unique_ptr<Client::View::IWindow> parent = qt.makeWindow("Orsavel");
    std::vector<int> ended;
};

TEST_F(LocationEditorOnQt, FoundByNameWalkedByTabShownInItsPictureAndEndedByReturn)
{
    auto editor = Open();
    QWidget* sheet = VisibleWindowNamed("Locations");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->windowTitle(), "Locations");
    for (const char* name : {"Phone numbers", "Add Phone", "Remove Phone", "Location name", "Phone number",
                             "Location type", "Cancel", "Save", "Number as dialed"})
        EXPECT_NE(ControlNamed(sheet, name), nullptr) << name;
    // The first phone is selected and its details shown; nothing changed, so OK is off.
    EXPECT_FALSE(ControlNamed(sheet, "Save")->isEnabled());
    EXPECT_TRUE(ControlNamed(sheet, "No phone selected")->isHidden());

    // Tab walks the list, its buttons, the details and Cancel (OK is disabled), and comes round.
    editor->window()->makeFirstResponder(*editor->layout().table);
    EXPECT_EQ(FocusedName(), "Phone numbers");
    EXPECT_EQ(TabChain(7), (std::vector<std::string>{"Add Phone", "Remove Phone", "Location name", "Phone number",
                                                     "Location type", "Cancel", "Phone numbers"}));

    // Typed into the number: the table follows, the preview asks the user agent and shows its answer.
    editor->window()->makeFirstResponder(*editor->layout().details.number);
    TypeKey(Qt::Key_End);
    TypeText("9");
    EXPECT_EQ(editor->layout().table->cellText(0, 0), "55510009");
    EXPECT_TRUE(Journaled("ua:applyDialingRulesToNumber 55510009"));
    center().post(Client::kApplyDialingRulesResponse, {}, {{Client::kFormattedNumber, std::string("955510009")}});
    EXPECT_EQ(editor->layout().preview->text(), "Dialed as 955510009");
    EXPECT_TRUE(ControlNamed(sheet, "Save")->isEnabled());

    // The picture shows the number, the preview and OK's title.
    const QImage picture = Picture(sheet);
    for (const char* name : {"Phone number", "Location name", "Number as dialed", "Save"})
        EXPECT_GT(InkInside(picture, sheet, ControlNamed(sheet, name)), 20) << name;

    // Return in the field is OK: the edit is stored and the sheet ends with 1.
    TypeKey(Qt::Key_Return);
    EXPECT_EQ(VisibleWindowNamed("Locations"), nullptr);
    EXPECT_EQ(ended, std::vector<int>{1});
    EXPECT_EQ(Stored(), (std::vector<std::string>{"Home:55510009", "Desk:5552000"}));
}

TEST_F(LocationEditorOnQt, EscapeCancelsAndPutsTheListBack)
{
    auto editor = Open();
    ASSERT_NE(VisibleWindowNamed("Locations"), nullptr);
    editor->window()->makeFirstResponder(*editor->layout().details.name);
    TypeText(" office");
    editor->layout().table->selectRow(1); // the commit of the first phone's edit
    EXPECT_EQ(Stored(), (std::vector<std::string>{"Home office:5551000", "Desk:5552000"}));
    editor->window()->makeFirstResponder(*editor->layout().details.number);
    TypeKey(Qt::Key_Escape);
    EXPECT_EQ(VisibleWindowNamed("Locations"), nullptr);
    EXPECT_EQ(ended, std::vector<int>{0});
    EXPECT_EQ(Stored(), (std::vector<std::string>{"Home:5551000", "Desk:5552000"}));
}

} // namespace
