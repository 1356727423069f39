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
#include "Client/ContactsUI/ContactViewFactory.h"
#include "Client/view/headless/HeadlessViews.h"
#include "Client/view/qt/QtImageCodec.h"
#include "Client/view/qt/QtViews.h"

namespace EditorTest {

using namespace Client;

enum class Backend { Headless, Qt };

class RootScreen final : public WJViewController {};

class Bench {
public:
    explicit Bench(Backend backend) : backend(backend)
    {
        if (backend == Backend::Headless)
            views = std::make_unique<View::HeadlessViewFactory>();
        else
            views = std::make_unique<View::QtViewFactory>();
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

// CRC-32 and Adler-32, for PNG files written byte by byte.
inline uint32_t Crc32(const uint8_t* data, size_t n, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void Be32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

inline void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data)
{
    Be32(png, uint32_t(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    Be32(png, Crc32(body.data(), body.size()));
}

// A one-bit grey PNG of the given size whose image data holds only its first rows (stored, not
// compressed): a header that claims a huge picture in a file of a few kilobytes.
inline std::vector<uint8_t> ClaimingPng(uint32_t width, uint32_t height, uint32_t rows = 1)
{
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    Be32(ihdr, width);
    Be32(ihdr, height);
    ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0}); // depth 1, grey, deflate, no filter, no interlace
    Chunk(png, "IHDR", ihdr);
    std::vector<uint8_t> raw;
    for (uint32_t r = 0; r < rows; ++r) {
        raw.push_back(0);
        raw.insert(raw.end(), (width + 7) / 8, 0xFF);
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    for (size_t at = 0; at < raw.size() || at == 0;) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + n >= raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
        at += n;
        if (last)
            break;
    }
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    Be32(z, (b << 16) | a);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

inline std::string WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

} // namespace EditorTest
