// The peer tests' waits on what the whole core posted: a fixture with a world over the endpoint's
// core that finds collected messages by class and session, asks for requests' answers and places
// calls to sipp.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "EndpointWorld.h"
#include "manager/session/Sessions.h"

namespace msmpeer {

class MessageWaits : public ::testing::Test {
protected:
    // The number of messages collected so far: the place from which a later wait looks.
    int Mark()
    {
        int at = 0;
        world->collector.WaitUntil([&](const auto& messages) {
            at = static_cast<int>(messages.size());
            return true;
        });
        return at;
    }
    // The position of the first message of the class after `from` that passes the test; -1 when
    // none came in time.
    template <class T, class Test>
    int WaitFor(int from, Test test, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        int at = -1;
        world->collector.WaitUntil(
            [&](const auto& messages) {
                for (size_t i = static_cast<size_t>(from); i < messages.size(); ++i)
                    if (auto* m = dynamic_cast<const T*>(messages[i].get()); m != nullptr && test(*m)) {
                        at = static_cast<int>(i);
                        return true;
                    }
                return false;
            },
            limit);
        return at;
    }
    template <class T>
    int WaitFor(int from, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return WaitFor<T>(from, [](const T&) { return true; }, limit);
    }
    template <class T>
    int WaitForSession(int from, int session, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return WaitFor<T>(from, [session](const T& m) { return m.connectionId == session; }, limit);
    }
    // A copy of the collected message at that position (the collector's list is guarded).
    template <class T>
    T At(int index)
    {
        T copy;
        world->collector.WaitUntil([&](const auto& messages) {
            copy = *dynamic_cast<const T*>(messages[static_cast<size_t>(index)].get());
            return true;
        });
        return copy;
    }
    // Posts a request with its id and returns the status of its answer, -1 for none in time.
    template <class Response, class Request>
    int Ask(Request& request, int requestId, int target = Msg::eTargetActiveManager)
    {
        const int from = Mark();
        request.targetId = target;
        request.requestId = requestId;
        world->Post(request);
        const int at = WaitFor<Response>(from, [requestId](const auto& r) { return r.requestId == requestId; });
        return at < 0 ? -1 : At<Response>(at).statusCode;
    }
    // A call ("audio" or "video") to the user at the sipp on that port: the session id once
    // established, or -1.
    int PlaceCall(int sippPort, int requestId, const std::wstring& user = L"service",
                  const wchar_t* mediaType = L"audio")
    {
        const int from = Mark();
        Msg::CCreateSessionRequest request;
        request.mediaType = mediaType;
        request.remoteAddress = (user + L"@127.0.0.1:" + std::to_wstring(sippPort)).c_str();
        if (Ask<Msg::CCreateSessionResponse>(request, requestId, Msg::eTargetAllManagers) != 0)
            return -1;
        const int answered = WaitFor<Msg::CCreateSessionResponse>(
            from, [requestId](const auto& r) { return r.requestId == requestId; }, std::chrono::milliseconds(0));
        const int session = At<Msg::CCreateSessionResponse>(answered).connectionId;
        return WaitForSession<Msg::CEstablishedEvent>(from, session) >= 0 ? session : -1;
    }

    std::unique_ptr<CEndpointWorld> world;
};

} // namespace msmpeer
