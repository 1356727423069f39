// The typed dispatch of bus listeners: rows chosen by category and type id, the class of the message
// checked before its handler sees it, and what no row takes logged at the debug level.

#include <gtest/gtest.h>

#include <vector>

#include "BusTestSupport.h"
#include "bus/BusLog.h"
#include "bus/MessageDispatch.h"

namespace {

template <int Type, Msg::etMessageCategory Category>
class CPlain : public Msg::CBaseMessage {
public:
    static constexpr int kType = Type;
    static constexpr Msg::etMessageCategory kMessageCategory = Category;
    CPlain()
    {
        messageType = Type;
        messageCategory = Category;
    }
};

// One type id in two categories.
using CMediaNote = CPlain<700, Msg::ctMEDIA>;
using CAudioNote = CPlain<700, Msg::ctAUDIO>;

// A base and two derived classes sharing the base's type id, as the signal events do.
class CLineNote : public Msg::CBaseMessage {
public:
    static constexpr int32_t kMessageType = 710;
    static constexpr Msg::etMessageCategory kMessageCategory = Msg::ctSIG;
    CLineNote()
    {
        messageType = kMessageType;
        messageCategory = kMessageCategory;
    }
};
class CRemoteNote : public CLineNote {
public:
    static constexpr int32_t kMessageType = 710;
};
class CQuietNote : public CLineNote {};

struct Seen {
    const char* row;
    const Msg::CBaseMessage* message;
};

class CRecorder {
public:
    void Media(CMediaNote* note) { seen.push_back({"media", note}); }
    void Audio(const CAudioNote& note) { seen.push_back({"audio", &note}); }
    void Line(CLineNote& note) { seen.push_back({"line", &note}); }
    void Remote(const CRemoteNote* note) { seen.push_back({"remote", note}); }
    void Timer() { seen.push_back({"timer", nullptr}); }
    void Anything(Msg::CBaseMessage& message) { seen.push_back({"any", &message}); }

    std::vector<Seen> seen;
};

using Rows = Bus::CDispatch<CRecorder, Bus::On<CMediaNote, &CRecorder::Media>, Bus::On<CAudioNote, &CRecorder::Audio>,
                            Bus::On<CLineNote, &CRecorder::Line>, Bus::On<CRemoteNote, &CRecorder::Remote>,
                            Bus::OnTimer<3, &CRecorder::Timer>>;

// The same rows with the derived class listed before its base.
using ReversedRows = Bus::CDispatch<CRecorder, Bus::On<CRemoteNote, &CRecorder::Remote>,
                                    Bus::On<CLineNote, &CRecorder::Line>>;

class MessageDispatch : public ::testing::Test {
protected:
    void SetUp() override { BusTest::Log().Clear(); }
    int NotHandledLines() { return BusTest::Log().Count(L"Message not handled", 7); }

    CRecorder recorder;
};

TEST_F(MessageDispatch, EachClassReachesItsOwnRowWithTheSameObject)
{
    CMediaNote media;
    CAudioNote audio;
    CLineNote line;
    EXPECT_TRUE(Rows::Deliver(recorder, &media, Bus::kLogCategory));
    EXPECT_TRUE(Rows::Deliver(recorder, &audio, Bus::kLogCategory));
    EXPECT_TRUE(Rows::Deliver(recorder, &line, Bus::kLogCategory));
    ASSERT_EQ(recorder.seen.size(), 3u);
    EXPECT_STREQ(recorder.seen[0].row, "media");
    EXPECT_EQ(recorder.seen[0].message, &media);
    EXPECT_STREQ(recorder.seen[1].row, "audio");
    EXPECT_EQ(recorder.seen[1].message, &audio);
    EXPECT_STREQ(recorder.seen[2].row, "line");
    EXPECT_EQ(recorder.seen[2].message, &line);
    EXPECT_EQ(NotHandledLines(), 0);
}

TEST_F(MessageDispatch, KeyWithoutItsClassIsNotTaken)
{
    using MediaOnly = Bus::CDispatch<CRecorder, Bus::On<CMediaNote, &CRecorder::Media>>;
    CAudioNote otherCategory;   // the same type id in another category
    CMediaNote moved;           // the right class posted in a category its row does not name
    moved.messageCategory = Msg::ctAUDIO;
    Msg::CBaseMessage header;   // the right key on a plain header
    header.messageType = 700;
    header.messageCategory = Msg::ctMEDIA;
    CPlain<701, Msg::ctMEDIA> otherType;
    for (Msg::CBaseMessage* message : std::vector<Msg::CBaseMessage*>{&otherCategory, &moved, &header, &otherType})
        EXPECT_FALSE(MediaOnly::Deliver(recorder, message, Bus::kLogCategory));
    EXPECT_TRUE(recorder.seen.empty());
    EXPECT_EQ(NotHandledLines(), 4);
    EXPECT_EQ(BusTest::Log().Count(L"Message not handled: category 9, type 700.", 7), 2);
    EXPECT_FALSE(MediaOnly::Deliver(recorder, nullptr, Bus::kLogCategory));
    // A listener that ignores unknown messages without a log line.
    EXPECT_FALSE(MediaOnly::Deliver(recorder, &otherType, Bus::kSilent));
    EXPECT_EQ(NotHandledLines(), 4);
}

TEST_F(MessageDispatch, DerivedAndBaseResolveToTheirOwnRows)
{
    CLineNote line;
    CRemoteNote remote;
    CQuietNote quiet; // derived, with no row of its own: its base's row takes it
    for (int pass = 0; pass < 2; ++pass) {
        recorder.seen.clear();
        for (Msg::CBaseMessage* message : std::vector<Msg::CBaseMessage*>{&remote, &line, &quiet}) {
            if (pass == 0)
                EXPECT_TRUE(Rows::Deliver(recorder, message, Bus::kLogCategory));
            else
                EXPECT_TRUE(ReversedRows::Deliver(recorder, message, Bus::kLogCategory));
        }
        ASSERT_EQ(recorder.seen.size(), 3u) << "pass " << pass;
        EXPECT_STREQ(recorder.seen[0].row, "remote");
        EXPECT_EQ(recorder.seen[0].message, &remote);
        EXPECT_STREQ(recorder.seen[1].row, "line");
        EXPECT_STREQ(recorder.seen[2].row, "line");
        EXPECT_EQ(recorder.seen[2].message, &quiet);
    }
}

TEST_F(MessageDispatch, CategoryListsTimersAndTheTypeIdAlone)
{
    using Wide = Bus::CDispatch<CRecorder, Bus::On<CMediaNote, &CRecorder::Media, Msg::ctMEDIA, Msg::ctAPP>,
                                Bus::On<CLineNote, &CRecorder::Line, Bus::kAnyCategory>,
                                Bus::OnTimer<3, &CRecorder::Timer>>;
    struct Case {
        Msg::etMessageCategory category;
        bool line; // a CLineNote, else a CMediaNote
        const char* row; // null: not handled
    };
    const Case cases[] = {
        {Msg::ctMEDIA, false, "media"}, {Msg::ctAPP, false, "media"}, {Msg::ctNET, false, nullptr},
        {Msg::ctSIG, true, "line"},     {Msg::ctREG, true, "line"},   {Msg::ctTIMER, true, "line"},
    };
    for (const Case& c : cases) {
        recorder.seen.clear();
        CMediaNote media;
        CLineNote line;
        Msg::CBaseMessage* message = c.line ? static_cast<Msg::CBaseMessage*>(&line) : &media;
        message->messageCategory = c.category;
        EXPECT_EQ(Wide::Deliver(recorder, message, Bus::kLogCategory), c.row != nullptr) << c.category;
        // The broadcast filter answers from the key alone, the same way.
        EXPECT_EQ(Wide::Handles(c.category, message->messageType), c.row != nullptr) << c.category;
        if (c.row != nullptr) {
            ASSERT_EQ(recorder.seen.size(), 1u);
            EXPECT_STREQ(recorder.seen[0].row, c.row);
        }
    }
    // A timer's copy is a plain header: its row matches on the timer category and id alone.
    Msg::CBaseMessage timer;
    timer.messageCategory = Msg::ctTIMER;
    timer.messageType = 3;
    recorder.seen.clear();
    EXPECT_TRUE(Wide::Deliver(recorder, &timer, Bus::kLogCategory));
    timer.messageType = 4;
    EXPECT_FALSE(Wide::Deliver(recorder, &timer, Bus::kLogCategory));
    timer.messageType = 3;
    timer.messageCategory = Msg::ctMEDIA;
    EXPECT_FALSE(Wide::Deliver(recorder, &timer, Bus::kLogCategory));
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_STREQ(recorder.seen[0].row, "timer");
    EXPECT_TRUE(Wide::Handles(Msg::ctTIMER, 3));
    EXPECT_FALSE(Wide::Handles(Msg::ctTIMER, 4));
    EXPECT_FALSE(Wide::Handles(Msg::ctMEDIA, 3));
    // A key whose row wants another class still passes the filter: the class is checked on delivery.
    EXPECT_TRUE(Rows::Handles(Msg::ctSIG, CLineNote::kMessageType));
    EXPECT_FALSE(Rows::Handles(Msg::ctSIG, 711));
    EXPECT_FALSE(Rows::Handles(Msg::ctREG, CLineNote::kMessageType));
}

TEST_F(MessageDispatch, AnyMessageRowTakesWhatNoOtherRowTakesWithoutALogLine)
{
    using Relay = Bus::CDispatch<CRecorder, Bus::On<CMediaNote, &CRecorder::Media>,
                                 Bus::OnAnyMessage<&CRecorder::Anything>>;
    using RelayOnly = Bus::CDispatch<CRecorder, Bus::OnAnyMessage<&CRecorder::Anything>>;
    CMediaNote media;
    CAudioNote audio;
    EXPECT_TRUE(Relay::Deliver(recorder, &media, Bus::kLogCategory));
    EXPECT_TRUE(Relay::Deliver(recorder, &audio, Bus::kLogCategory));
    EXPECT_TRUE(RelayOnly::Deliver(recorder, &media, Bus::kLogCategory));
    ASSERT_EQ(recorder.seen.size(), 3u);
    EXPECT_STREQ(recorder.seen[0].row, "media");
    EXPECT_STREQ(recorder.seen[1].row, "any");
    EXPECT_EQ(recorder.seen[1].message, &audio);
    EXPECT_STREQ(recorder.seen[2].row, "any");
    EXPECT_EQ(NotHandledLines(), 0);
    // Such a listener wants every broadcast.
    EXPECT_TRUE(Relay::Handles(Msg::ctNET, 12345));
    EXPECT_TRUE(RelayOnly::Handles(Msg::ctMEDIA, 1));
}

} // namespace
