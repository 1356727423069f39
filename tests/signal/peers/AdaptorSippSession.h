// A registered adaptor on a Kamailio of its own, for tests that talk to sipp through the proxy,
// and a facade that keeps a copy of every signal event for the checks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AdaptorPeerSupport.h"

namespace adaptorpeer {

// Keeps copies of signal events and sent SIP text for later checks, and sets up a registered
// adaptor that can place calls to sipp. Events pass through the facade, which stores a clone and
// then hands the original to its base; a test waits on the base for an index and fetches the clone
// at that index. The fixture brings up transport, proxy and adaptor in that order, so a test body
// starts with registration done. Waits take an event count noted before the action that triggers
// them.
class KeepingFacade : public Facade {
public:
    void OnSipSignalEvent(Msg::CSignalBaseEvent* event) override
    {
        {
            // The clone is stored before the base sees the event, so an index from WaitFor already
            // has its copy here. The inner scope releases the lock before the base runs.
            std::lock_guard<std::mutex> guard(m_KeptMutex);
            m_Kept.emplace_back(static_cast<Msg::CSignalBaseEvent*>(event->Clone()));
        }
        Facade::OnSipSignalEvent(event);
    }
    void OnRawSipMessageSent(const char* text, int length, const char*, unsigned short) override
    {
        std::lock_guard<std::mutex> guard(m_KeptMutex);
        m_Sent.emplace_back(text, static_cast<size_t>(length));
        m_SentChanged.notify_all();
    }
    // The first message sent that begins with the text; empty when none went out in time.
    std::string WaitForSent(const std::string& start, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
    {
        std::unique_lock<std::mutex> lock(m_KeptMutex);
        std::string found;
        // The predicate runs before the first wait, so a message sent earlier is found too. Each
        // check scans from the oldest message: asking twice for "INVITE" gives the same one.
        m_SentChanged.wait_for(lock, limit, [&] {
            for (const std::string& message : m_Sent)
                if (message.compare(0, start.size(), start) == 0) {
                    found = message;
                    return true;
                }
            return false;
        });
        return found;
    }
    // A copy of the event at an index that WaitFor gave.
    template <class Event>
    std::unique_ptr<Event> Kept(int index)
    {
        std::lock_guard<std::mutex> guard(m_KeptMutex);
        // Null comes back for a negative index, such as a timed-out wait gives, for one past the
        // end, and for an event of another type.
        if (index < 0 || static_cast<size_t>(index) >= m_Kept.size())
            return nullptr;
        auto* event = dynamic_cast<Event*>(m_Kept[static_cast<size_t>(index)].get());
        // The caller owns a fresh clone, so it stays valid while the list grows.
        return std::unique_ptr<Event>(event != nullptr ? static_cast<Event*>(event->Clone()) : nullptr);
    }

private:
    std::mutex m_KeptMutex;
    // Only appended to: a position here is the event's index.
    std::vector<std::unique_ptr<Msg::CSignalBaseEvent>> m_Kept;
    std::condition_variable m_SentChanged;
    std::vector<std::string> m_Sent;
};

// A sending and receiving G.711 line on 127.0.0.1 at the port.
inline std::unique_ptr<Utils::CAudioConnection> AudioAt(unsigned short port)
{
    auto audio = std::make_unique<Utils::CAudioConnection>();
    audio->SetLocalAddress(Utils::CTransportAddress(Utils::CStringW(L"127.0.0.1"), port));
    audio->SetActualTransport(Utils::MEDIA_PROTOCOL_RTP_AVP);
    audio->SetTxState(Utils::MEDIA_STATE_ACTIVE, true);
    audio->SetRxState(Utils::MEDIA_STATE_ACTIVE, true);
    audio->GetLocalCapabilities().AddFormat(Utils::CAudioFormat(0, Utils::CODEC_G711U_64, 8000, 50, 160, 1));
    return audio;
}

class AdaptorSippSession : public ::testing::Test {
protected:
    // A call to the user at sipp's port through the proxy, answered; its line, or -1.
    int CallSipp(int sippPort, const CMediaConnectionList& media, const wchar_t* user = L"service")
    {
        const int line = adaptor->StartSession(false);
        if (line < 0)
            return -1;
        Utils::CStringW target;
        target.Format(L"sip:%ls@127.0.0.1:%d", user, sippPort);
        // Taken before the call starts, so that a quick answer still counts as new.
        size_t mark = facade.EventCount();
        if (adaptor->StartCallSession(target, static_cast<unsigned int>(line), -1, media, false, -1, false, false,
                                      false, false) != 0)
            return -1;
        return facade.WaitFor(Msg::CSignalRemoteConnectEvent::kMessageType, mark) >= 0 ? line : -1;
    }
    // An audio call on the media port.
    int CallSipp(int sippPort, unsigned short mediaPort)
    {
        // Declared before the list that holds its raw pointer, and so destroyed after it.
        auto audio = AudioAt(mediaPort);
        CMediaConnectionList media;
        media.Add(audio.get());
        return CallSipp(sippPort, media);
    }

    void SetUp() override
    {
        if (!Kamailio::Installed() || !Sipp::Installed())
            GTEST_SKIP() << "kamailio or sipp is not installed";
        StartTransport(&facade);
        ASSERT_TRUE(kamailio.Start({{"alice", "secret"}}, false)) << kamailio.Log();

        CSipSignalConfigData& config = facade.config;
        // The proxy's port is read only after its start, and the configuration is filled in before
        // the adaptor is built.
        ConfigureAlice(config, 0, kamailio.port);
        config.m_nFastResponseTimeout = 0;
        config.m_Account.m_strDisplayName = L"Alice";
        config.m_bSipTrace = true;

        adaptor = std::make_unique<CNQSIPAdaptor>(&facade, &facade, 0);
        ASSERT_EQ(adaptor->Initialize(-1), 0);
        ASSERT_EQ(adaptor->Discover(), 0);
        ASSERT_TRUE(adaptor->IsLineManagerInitialized());
        adaptor->Activate();
        size_t mark = facade.EventCount();
        ASSERT_EQ(adaptor->StartRegistration(), eSignalResultRegistrationInProgress);
        int index = facade.WaitFor(Msg::CSignalRegisterResponseEvent::kMessageType, mark);
        ASSERT_GE(index, 0) << kamailio.Log();
        ASSERT_EQ(adaptor->ProcessRegistrationUpdate(&facade.lastRegister), 0);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a skipped or failed SetUp, so the adaptor may be
        // null here.
        EndAdaptor(adaptor);
        Utils::CAsyncConnector::SetEventSink(nullptr);
    }

    KeepingFacade facade;
    Kamailio kamailio;
    // Declared after the facade it points to, so it is destroyed first.
    std::unique_ptr<CNQSIPAdaptor> adaptor;
};

} // namespace adaptorpeer
