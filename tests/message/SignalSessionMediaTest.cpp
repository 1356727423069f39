// Internal signal events: the media connections that session events own, and the URL records.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/media/MediaConnection.h"
#include "message/signal/SignalMessages.h"
#include "CatalogueWalk.h"

using CatalogueWalk::W;
using namespace Msg;

namespace {

std::unique_ptr<Utils::CAudioConnection> Audio(unsigned short port)
{
    auto audio = std::make_unique<Utils::CAudioConnection>();
    audio->SetRemoteAddress(Utils::CTransportAddress(L"203.0.113.5", port));
    return audio;
}

std::unique_ptr<Utils::CVideoConnection> Video(unsigned short port)
{
    auto video = std::make_unique<Utils::CVideoConnection>();
    video->SetRemoteAddress(Utils::CTransportAddress(L"203.0.113.6", port));
    return video;
}

} // namespace

TEST(SignalSessionMedia, AddStoresItsOwnCloneAndLookupsFindTheFirstOfEachKind)
{
    CSignalRemoteAlertEvent event;
    EXPECT_EQ(event.GetAudioConnection(), nullptr);
    EXPECT_EQ(event.GetVideoConnection(), nullptr);

    auto video = Video(30000);
    auto firstAudio = Audio(20000);
    auto secondAudio = Audio(20002);
    event.AddMediaConnection(video.get());
    event.AddMediaConnection(firstAudio.get());
    event.AddMediaConnection(secondAudio.get());
    event.AddMediaConnection(nullptr);
    ASSERT_EQ(event.mediaConnections.GetSize(), 3u);

    Utils::CAudioConnection* audio = event.GetAudioConnection();
    ASSERT_NE(audio, nullptr);
    EXPECT_NE(audio, firstAudio.get());
    EXPECT_EQ(audio->GetRemoteAddress().GetPort(), 20000);
    ASSERT_NE(event.GetVideoConnection(), nullptr);
    EXPECT_NE(event.GetVideoConnection(), video.get());

    // The caller's objects stay the caller's: changing or freeing them leaves the event alone.
    firstAudio->SetRemoteAddress(Utils::CTransportAddress(L"203.0.113.9", 1));
    firstAudio.reset();
    EXPECT_EQ(event.GetAudioConnection()->GetRemoteAddress().GetPort(), 20000);

    event.ResetMediaConnections();
    EXPECT_EQ(event.mediaConnections.GetSize(), 0u);
    EXPECT_EQ(event.GetAudioConnection(), nullptr);
    event.ResetMediaConnections();
    EXPECT_EQ(event.mediaConnections.GetSize(), 0u);
}

TEST(SignalSessionMedia, CloneOfAlertOwnsNewConnectionsThatOutliveTheSource)
{
    auto event = std::make_unique<CSignalRemoteAlertEvent>();
    auto audio = Audio(20000);
    auto video = Video(30000);
    event->AddMediaConnection(audio.get());
    event->AddMediaConnection(video.get());
    event->responseCode = 183;
    event->to.url = L"sip:bob@example.com";
    event->to.displayText = L"Bob";

    std::unique_ptr<CSignalRemoteAlertEvent> clone(event->Clone());
    ASSERT_EQ(clone->mediaConnections.GetSize(), 2u);
    EXPECT_NE(clone->mediaConnections[0], event->mediaConnections[0]);
    EXPECT_NE(clone->mediaConnections[1], event->mediaConnections[1]);
    Utils::CVideoConnection* cloneVideo = clone->GetVideoConnection();
    ASSERT_NE(cloneVideo, nullptr);
    EXPECT_NE(cloneVideo, event->GetVideoConnection());

    // Deleting the clone leaves the source intact, and the other way round.
    clone.reset(event->Clone());
    std::unique_ptr<CSignalRemoteAlertEvent> second(event->Clone());
    clone.reset();
    ASSERT_NE(event->GetVideoConnection(), nullptr);
    EXPECT_EQ(event->GetVideoConnection()->GetRemoteAddress().GetPort(), 30000);
    event.reset();
    ASSERT_NE(second->GetAudioConnection(), nullptr);
    EXPECT_EQ(second->GetAudioConnection()->GetRemoteAddress().GetPort(), 20000);
    EXPECT_EQ(second->responseCode, 183);
    EXPECT_EQ(W(second->to.displayText), L"Bob");
}

TEST(SignalSessionMedia, MediaQueryCopiesKeepTheirConnections)
{
    CSignalRemoteMediaQueryEvent event;
    auto audio = Audio(20000);
    event.AddMediaConnection(audio.get());
    event.maxBitRate = 512;
    event.historyInfo = L"<sip:x@y>;index=1";
    std::unique_ptr<CSignalRemoteMediaQueryEvent> clone(event.Clone());
    ASSERT_NE(clone->GetAudioConnection(), nullptr);
    EXPECT_EQ(clone->maxBitRate, 512);
    EXPECT_EQ(W(clone->historyInfo), L"<sip:x@y>;index=1");
}

TEST(SignalSessionMedia, CopyMediaConnectionsReplacesAndSkipsEmptyEntries)
{
    CSignalIncomingCallEvent event;
    auto old = Video(1);
    event.AddMediaConnection(old.get());

    auto audio = Audio(20000);
    auto video = Video(30000);
    CSignalMediaConnections list;
    list.Add(audio.get());
    list.Add(nullptr);
    list.Add(video.get());
    event.CopyMediaConnections(list);
    ASSERT_EQ(event.mediaConnections.GetSize(), 2u);
    EXPECT_EQ(event.mediaConnections[0]->MediaType(), Utils::MEDIA_TYPE_AUDIO);
    EXPECT_NE(event.mediaConnections[0], audio.get());
    EXPECT_EQ(event.GetVideoConnection()->GetRemoteAddress().GetPort(), 30000);

    // Copying its own list leaves an event as it was.
    event.CopyMediaConnections(event.mediaConnections);
    EXPECT_EQ(event.mediaConnections.GetSize(), 2u);
}

// ---- URL records --------------------------------------------------------------------------------

TEST(SignalURLData, ListHoldsCopiesInOrderAndAssignmentReplacesIt)
{
    CURLData entry;
    entry.url = L"sip:alice@example.com";
    entry.displayText = L"Al\u00efce";
    entry.headerParams = L"kvext=4711";
    entry.isFocus = true;

    CURLDataList list;
    EXPECT_TRUE(list.IsEmpty());
    list.AddURLDataElement(entry);
    entry.url = L"sip:carol@example.com";
    entry.isFocus = false;
    list.AddURLDataElement(entry);
    entry.url = L"changed";

    ASSERT_EQ(list.GetSize(), 2u);
    EXPECT_EQ(W(list.GetAt(0)->url), L"sip:alice@example.com");
    EXPECT_TRUE(list.GetAt(0)->isFocus);
    EXPECT_EQ(W(list.GetAt(1)->url), L"sip:carol@example.com");
    EXPECT_EQ(list.GetAt(2), nullptr);
    EXPECT_EQ(list.GetSize(), 2u); // looking past the end adds nothing

    CURLDataList other;
    CURLData stale;
    stale.url = L"sip:stale@example.com";
    other.AddURLDataElement(stale);
    other.AddURLDataElement(stale);
    other.AddURLDataElement(stale);
    other = list;
    EXPECT_TRUE(other == list);
    ASSERT_EQ(other.GetSize(), 2u);
    EXPECT_NE(other.GetAt(0), list.GetAt(0));
    other = other;
    EXPECT_EQ(other.GetSize(), 2u);

    CURLData defaults;
    EXPECT_FALSE(defaults.isFocus);
    EXPECT_TRUE(defaults.url.IsEmpty());
}
