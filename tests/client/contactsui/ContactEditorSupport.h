#pragma once
// The contact editor's bench: a main window of either backend with a navigation stack over a real
// address book and stores in a temporary folder (ContactsTestSupport.h), picture files made on the
// spot, and the user's typing and leaving of fields.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../contacts/ContactsTestSupport.h"
#include "../views/TestPng.h"
#include "Client/ContactsUI/ContactViewFactory.h"
#include "Client/view/headless/HeadlessViews.h"
#include "Client/view/qt/QtImageCodec.h"
#include "Client/view/qt/QtViews.h"

namespace EditorTest {

using namespace Client;
using ClientTest::ClaimingPng;

enum class Backend { Headless, Qt };

class RootScreen final : public WJViewController {};

class Bench {
public:
    explicit Bench(Backend backend) : backend(backend)
    {
        if (backend == Backend::Headless)
            views = std::make_unique<View::HeadlessViewFactory>();
        else
            views = std::make_unique<View::QtViewFactory>(&images);
        window = views->makeWindow("Orsavel");
        slot = &window->addSlideContainer("Contacts");
        slot->setAnimates(false);
        auto root = std::make_unique<RootScreen>();
        rootScreen = root.get();
        nav = std::make_unique<WJNavigationController>(*views, *window, *slot, std::move(root));
        window->show();
        env.services = world.finder.get();
        env.views = views.get();
        env.window = window.get();
        env.images = &codec;
        env.loop = &world.loop;
    }
    ~Bench()
    {
        nav.reset();
        Drain();
    }
    View::HeadlessViewFactory* headless() { return dynamic_cast<View::HeadlessViewFactory*>(views.get()); }

    // Pushes the editor and answers it.
    template <class T = ContactView>
    T& Open(std::unique_ptr<ContactView> editor)
    {
        EXPECT_TRUE(editor);
        ContactView* raw = editor.get();
        nav->pushViewController(std::move(editor), false);
        // The headless slide container shows panels outside the window's keyboard path; the
        // window holds the editor's panel so that its fields take the focus and the typing.
        if (backend == Backend::Headless)
            window->addPanel(raw->view());
        m_pEditor = raw;
        return dynamic_cast<T&>(*raw);
    }
    ContactView* Top() { return dynamic_cast<ContactView*>(nav->topViewController()); }
    // Done pressed: the save is written on the store worker and answered on this thread; what
    // left the stack is freed by the next Drain.
    void Done(ContactView& editor)
    {
        editor.doneButton()->click();
        Answer();
    }
    // The store worker's answer to the save under way, if any.
    void Answer()
    {
        EXPECT_TRUE(world.worker.waitUntilIdle());
        world.loop.runPending();
    }
    // Frees what left the stack.
    void Drain()
    {
        while (world.loop.runPending() > 0) {
        }
    }

    // The user types into the field (after it took the focus) and leaves it for the first-name field.
    void Type(View::ITextField& field, const std::string& text)
    {
        View::IPanel& panel = m_pEditor->view();
        panel.makeFirstResponder(field);
        for (char c : text)
            panel.typeCharacter(char32_t(static_cast<unsigned char>(c)));
    }
    // The user empties the row's field (the change its deleting reports) and stays in it.
    void Clear(ContactView& editor, ContactCell& row)
    {
        editor.view().makeFirstResponder(row.contactText());
        row.contactText().setText("");
        editor.controlTextDidChange(&row);
    }
    void LeaveField(ContactView& editor) { editor.view().makeFirstResponder(*editor.companyName()); }

    Backend backend;
    View::ImageDirectoryCatalog images{std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources/images"};
    ContactsTest::Surroundings world;
    std::unique_ptr<View::IViewFactory> views;
    std::unique_ptr<View::IWindow> window;
    View::ISlideContainer* slot = nullptr;
    RootScreen* rootScreen = nullptr;
    std::unique_ptr<WJNavigationController> nav;
    View::QtImageCodec codec;
    ContactEditorEnvironment env;

private:
    ContactView* m_pEditor = nullptr;
};

inline std::string WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

} // namespace EditorTest
