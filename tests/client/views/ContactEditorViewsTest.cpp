// The contact editor's views on both backends: the photo that shows image data, the note the user
// edits, the window-modal file chooser and controls placed at frames; and the picture decoding
// that both backends use, against pictures that lie about their size or are broken.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QWidget>
#include <fstream>
#include <memory>

#include "../../support/StoreTestSupport.h"
#include "Client/view/ContactEditorViews.h"
#include "Client/view/headless/HeadlessViews.h"
#include "Client/view/qt/QtControlHost.h"
#include "Client/view/qt/QtImageCodec.h"
#include "Client/view/qt/QtViews.h"
#include "QtFileChooser.h"
#include "QtOffscreen.h"
#include "TestPng.h"

using namespace Client::View;

namespace {

class EditorViews : public ::testing::TestWithParam<std::string> {
protected:
    EditorViews()
    {
        if (GetParam() == "headless")
            views = std::make_unique<HeadlessViewFactory>();
        else
            views = std::make_unique<QtViewFactory>();
        window = views->makeWindow("Editor");
    }
    bool Qt() const { return GetParam() == "qt"; }
    std::unique_ptr<IViewFactory> views;
    std::unique_ptr<IWindow> window;
};

TEST_P(EditorViews, ImageDataViewKeepsDataAndJoinsTheWindow)
{
    IImageDataView& photo = views->addImageDataView(*window, "Photo");
    EXPECT_EQ(window->findByAccessibleName("Photo"), &photo);
    photo.setImageName("image_75x75");
    const auto png = ClientTest::ClaimingPng(8, 8, 8);
    photo.setImageData(png);
    photo.setCornerRadius(10);
    EXPECT_EQ(photo.imageData(), png);
    EXPECT_EQ(photo.imageName(), "image_75x75");
    EXPECT_FLOAT_EQ(photo.cornerRadius(), 10);
    photo.setImageData({});
    EXPECT_TRUE(photo.imageData().empty());
}

TEST_P(EditorViews, NoteHearsTypingAndTabsLeaveIt)
{
    ITextField& before = window->addTextField("Company");
    IEditableTextView& note = views->addEditableTextView(*window, "Note");
    ITextField& after = window->addTextField("After");
    int changes = 0;
    note.setTextChangedAction([&] { ++changes; });
    note.setText("set by the controller");
    EXPECT_EQ(changes, 0);
    note.setText("");
    window->show();
    window->makeFirstResponder(note);
    note.typeText("line one\nline two");
    EXPECT_EQ(note.text(), "line one\nline two");
    EXPECT_GE(changes, 1);

    std::vector<Key> heard;
    bool take = true;
    note.setKeyHandler([&](Key k) {
        heard.push_back(k);
        return take;
    });
    window->sendKey(Key::BackTab);
    EXPECT_EQ(window->focusedControl(), &note) << "the handler took it";
    take = false;
    window->sendKey(Key::Tab);
    EXPECT_EQ(heard, (std::vector<Key>{Key::BackTab, Key::Tab}));
    EXPECT_EQ(window->focusedControl(), &after) << "Tab left the note";
    EXPECT_EQ(note.text(), "line one\nline two") << "no tab entered the text";
    (void)before;
}

TEST_P(EditorViews, ControlFramesHold)
{
    IPanel* panel = nullptr;
    auto made = views->makePanel("Form");
    panel = made.get();
    window->addPanel(*panel);
    ITextField& field = panel->addTextField("Number");
    views->setControlFrame(*panel, field, {10, 133, 313, 24});
    if (auto* h = dynamic_cast<HeadlessViewFactory*>(views.get())) {
        ASSERT_TRUE(h->frameOf(field));
        EXPECT_EQ(*h->frameOf(field), (Rect{10, 133, 313, 24}));
        return;
    }
    QWidget* w = qt::WidgetOfControl(*panel, field);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), QRect(10, 133, 313, 24));
    EXPECT_GE(qt::WindowWidget(*panel)->minimumHeight(), 157);
}

TEST_P(EditorViews, FileChooserAnswersOnceWithThePathOrNone)
{
    StoreTest::TempFolder dir;
    const std::string path = dir / "picture.png";
    std::ofstream(path) << "x";
    for (const bool choose : {true, false}) {
        auto dialog = views->makeFileOpenDialog(*window, "Choose a picture");
        EXPECT_EQ(dialog->accessibleName(), "Choose a picture");
        int answers = 0;
        std::optional<std::string> got;
        if (auto* h = dynamic_cast<HeadlessViewFactory*>(views.get()))
            h->setFileDialogResponder([&](IFileOpenDialog& d) {
                EXPECT_TRUE(d.isShown());
                return choose ? std::optional<std::string>(path) : std::nullopt;
            });
        window->show();
        dialog->beginSheet([&](std::optional<std::string> p) {
            ++answers;
            got = std::move(p);
        });
        if (Qt()) {
            ASSERT_TRUE(dialog->isShown());
            QFileDialog* q = ClientTest::ShownFileChooser();
            ASSERT_NE(q, nullptr);
            EXPECT_EQ(q->windowModality(), Qt::WindowModal);
            EXPECT_EQ(q->parentWidget(), qt::WindowWidget(*window));
            if (choose) {
                ClientTest::ChooseFile(*q, path);
            } else {
                dialog->cancel();
            }
        }
        EXPECT_EQ(answers, 1);
        EXPECT_FALSE(dialog->isShown());
        EXPECT_EQ(got, choose ? std::optional<std::string>(path) : std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, EditorViews, ::testing::Values("headless", "qt"),
                         [](const auto& info) { return info.param; });

// The picture decoding, with the limits' every edge.
class PictureDecoding : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = dir / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    StoreTest::TempFolder dir;
    QtImageCodec codec;
    ImageLimits limits;
};

TEST_F(PictureDecoding, SquareCropScaledAndEncodedAfresh)
{
    auto bytes = ClientTest::ClaimingPng(900, 600, 600);
    const std::string junk = "trailing bytes that are not the picture";
    bytes.insert(bytes.end(), junk.begin(), junk.end());
    const SquarePicture p = codec.squarePictureFromFile(Write("wide.png", bytes), limits);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.side, 512) << "the centred 600 square, scaled down";
    EXPECT_EQ(codec.imageSize(p.png), (std::pair<int, int>{512, 512}));
    EXPECT_EQ(std::search(p.png.begin(), p.png.end(), junk.begin(), junk.end()), p.png.end())
        << "a fresh encoding, not the file's bytes";
}

TEST_F(PictureDecoding, HugeBrokenAndMissingFilesAreRefusedWithTheirReason)
{
    using F = SquarePicture::Failure;
    const std::string huge = Write("huge.png", ClientTest::ClaimingPng(20000, 20000, 1));
    EXPECT_LT(std::filesystem::file_size(huge), 8000u) << "a few kilobytes";
    EXPECT_EQ(codec.squarePictureFromFile(huge, limits).failure, F::TooLarge) << "refused from its header";
    // Past the pixel bound, the reader's allocation cap still stops it.
    ImageLimits loose = limits;
    loose.maxPixels = ~0ull;
    const SquarePicture capped = codec.squarePictureFromFile(huge, loose);
    EXPECT_FALSE(capped.ok());
    EXPECT_TRUE(capped.png.empty());

    ImageLimits small = limits;
    small.maxFileBytes = 100;
    EXPECT_EQ(codec.squarePictureFromFile(Write("big.png", ClientTest::ClaimingPng(200, 200, 200)), small).failure,
              F::TooLarge);
    EXPECT_EQ(codec.squarePictureFromFile(Write("broken.png", {0x89, 'P', 'N', 'G', 1, 2, 3}), limits).failure, F::Broken);
    auto truncated = ClientTest::ClaimingPng(64, 64, 64);
    truncated.resize(truncated.size() / 2);
    EXPECT_EQ(codec.squarePictureFromFile(Write("truncated.png", truncated), limits).failure, F::Broken);
    EXPECT_EQ(codec.squarePictureFromFile(dir / "none.png", limits).failure, F::Unreadable);
    EXPECT_EQ(codec.imageSize({1, 2, 3}), (std::pair<int, int>{0, 0}));
}

} // namespace
