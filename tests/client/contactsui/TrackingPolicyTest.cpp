// The hover policy of a list row over a headless row: the pointer shows and hides the buttons and
// background, pausing ignores it, updating the area with the pointer inside shows at once, and the
// delegate hears each showing first.

#include <gtest/gtest.h>

#include "Client/Contacts/BaseTrackingPolicy.h"
#include "Client/view/headless/HeadlessViews.h"

namespace {

using namespace Client;

class RecordingPolicy final : public BaseTrackingPolicy, public TrackingPolicyDelegate {
public:
    std::vector<std::string> heard;
    void showButtons() override { heard.push_back("show"); }
    void hideButtons() override { heard.push_back("hide"); }
    void willShowMouseOverControlsOnView(View::IRow*) override { heard.push_back("will show"); }
    std::vector<std::string> Took()
    {
        std::vector<std::string> out;
        out.swap(heard);
        return out;
    }
};

class TrackingPolicyTest : public ::testing::Test {
protected:
    TrackingPolicyTest()
    {
        window = views.makeWindow("List");
        row = &window->addRowList("Rows").addRow("Ann");
        policy.setDelegate(&policy);
        policy.setUsesBackground(true);
        policy.awakeFromNib();
        policy.setTrackingView(row);
        policy.updateTrackingAreas();
        policy.Took();
    }
    View::HeadlessViewFactory views;
    std::unique_ptr<View::IWindow> window;
    View::IRow* row = nullptr;
    RecordingPolicy policy;
};

TEST_F(TrackingPolicyTest, EnteringShowsAndLeavingHides)
{
    row->pointerEnter();
    EXPECT_TRUE(policy.mouseHovered());
    EXPECT_TRUE(row->isHighlighted());
    EXPECT_EQ(policy.Took(), (std::vector<std::string>{"will show", "show"}));
    row->pointerLeave();
    EXPECT_FALSE(policy.mouseHovered());
    EXPECT_FALSE(row->isHighlighted());
    EXPECT_EQ(policy.Took(), std::vector<std::string>{"hide"});
    // Leaving while not hovered changes nothing.
    policy.mouseExited();
    EXPECT_TRUE(policy.Took().empty());
    // Entering while hovered shows (and tells) again.
    policy.mouseEntered();
    policy.mouseEntered();
    EXPECT_EQ(policy.Took(), (std::vector<std::string>{"will show", "show", "will show", "show"}));
}

TEST_F(TrackingPolicyTest, PausedIgnoresThePointerUntilItEntersAgain)
{
    row->pointerEnter();
    policy.Took();
    policy.pauseTracking();
    EXPECT_EQ(policy.Took(), std::vector<std::string>{"hide"});
    EXPECT_FALSE(policy.mouseHovered());
    row->pointerLeave();
    row->pointerEnter();
    EXPECT_TRUE(policy.Took().empty());
    // Resumed: nothing until the next entry.
    policy.resumeTracking();
    EXPECT_TRUE(policy.Took().empty());
    row->pointerLeave();
    row->pointerEnter();
    EXPECT_EQ(policy.Took(), (std::vector<std::string>{"will show", "show"}));
}

TEST_F(TrackingPolicyTest, UpdatingWithThePointerInsideHidesThenShows)
{
    row->pointerEnter();
    policy.Took();
    policy.updateTrackingAreas();
    EXPECT_EQ(policy.Took(), (std::vector<std::string>{"hide", "will show", "show"}));
    // Without the area the row's events no longer reach the policy.
    policy.removeTrackingAreas();
    row->pointerLeave();
    row->pointerEnter();
    EXPECT_TRUE(policy.Took().empty());
    EXPECT_FALSE(policy.hasTrackingArea());
}

TEST_F(TrackingPolicyTest, OneMadeInCodeReactsOnlyAfterResuming)
{
    RecordingPolicy fresh;
    fresh.setTrackingView(row);
    fresh.updateTrackingAreas();
    row->pointerEnter();
    EXPECT_TRUE(fresh.Took().empty());
    fresh.resumeTracking();
    row->pointerLeave();
    row->pointerEnter();
    // Without a background the row's highlight stays off.
    EXPECT_EQ(fresh.Took(), std::vector<std::string>{"show"});
    EXPECT_FALSE(row->isHighlighted());
}

} // namespace
