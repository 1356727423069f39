// The connection event's defaults, copies and XML round trip.

#include <gtest/gtest.h>

#include <memory>

#include "message/catalogue/Calls.h"

TEST(SocketConnectionEventTest, DefaultsCloneAndXmlRoundTrip)
{
    Msg::CSocketConnectionEvent event;
    EXPECT_EQ(event.messageType, 29);
    EXPECT_EQ(event.messageCategory, Msg::ctNET);
    EXPECT_EQ(event.socketHandle, -1);
    EXPECT_EQ(static_cast<int>(event.eventType), -1);
    const Utils::CStringW defaults = event.Serialize();
    EXPECT_NE(std::wstring(defaults.GetBuffer()).find(L"<socketHandle>-1</socketHandle>"), std::wstring::npos);
    EXPECT_NE(std::wstring(defaults.GetBuffer()).find(L"<eventType>-1</eventType>"), std::wstring::npos);

    event.socketHandle = 1207;
    event.eventType = Msg::eSOCKET_CONNECTION_EVENT_TYPE_DISCONNECTED;
    event.targetId = 4;
    std::unique_ptr<Msg::CBaseMessage> clone(event.Clone());
    auto* copy = dynamic_cast<Msg::CSocketConnectionEvent*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->socketHandle, 1207);
    EXPECT_EQ(copy->eventType, Msg::eSOCKET_CONNECTION_EVENT_TYPE_DISCONNECTED);
    EXPECT_EQ(copy->targetId, 4);

    Msg::CSocketConnectionEvent read;
    ASSERT_TRUE(read.Deserialize(event.Serialize()));
    EXPECT_EQ(read.socketHandle, 1207);
    EXPECT_EQ(read.eventType, Msg::eSOCKET_CONNECTION_EVENT_TYPE_DISCONNECTED);
    EXPECT_EQ(std::wstring(read.Serialize().GetBuffer()), std::wstring(event.Serialize().GetBuffer()));
}
