#pragma once
// The calls interface's test bench: a scripted user agent, the bridge's call model over calls whose
// fields the test sets, recording address book and directory stand-ins, the texts of
// the tree, a run loop on a virtual clock and a headless main window.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/ScriptedUserAgent.h"
#include "Client/Calls/CallsEnvironment.h"
#include "Client/Calls/LineController.h"
#include "Client/FeatureMenus.h"
#include "Client/platform/WJUserAgentDelegate.h"
#include "Client/view/headless/HeadlessViews.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/Calls/WJCall.h"
#include "useragent/Features/Feature.h"

namespace CallsTest {

using ClientTest::Journal;
using Client::Calls::CallFacts;
using Client::Calls::ContactRecord;

// Sets a bridge call's fields and far party from the facts, as the service does from the core.
inline void Apply(const WJCallRef& call, const CallFacts& f)
{
    call->setCallId(f.callId);
    call->setConferenceId(f.conferenceId);
    call->setConferenceLeg(f.conferenceLeg);
    call->setIncoming(f.incoming);
    call->setMissed(f.missed);
    call->setBridged(f.bridged);
    call->setIsAnswered(f.answered);
    call->setHasVideo(f.hasVideo);
    call->setVideoActive(f.videoActive);
    call->setQuality(f.quality);
    call->setDelivered(f.delivered);
    call->setHeldByOther(f.heldByOther);
    call->setStateCall(f.stateCall);
    call->setAudioState(f.audioState);
    call->setLocalVideoState(f.localVideoState);
    call->setRemoteVideoState(f.remoteVideoState);
    call->setStartDate(f.startDate);
    call->setEndDate(f.endDate);
    auto party = std::make_shared<AddressOfRecord>();
    party->setAddress(f.remoteAddress);
    party->setDisplayName(f.remoteDisplayName);
    party->setExtension(f.remoteExtension);
    if (f.remoteDialedNumber != f.remoteExtension)
        party->setDialedNumber(f.remoteDialedNumber);
    call->setRemoteAddress(party);
}

// The bridge's call model over real calls, with the dialling rules replaced by a simple digit rule.
class FakeCallModel final : public Client::Calls::WJCallModel {
public:
    WJCallRef make(const CallFacts& facts)
    {
        auto call = std::make_shared<WJCall>();
        Apply(call, facts);
        return call;
    }
    // "+1 555 1234" and "5551234" are one number here.
    std::string normalizeAddresstoE164(const std::string& number) const override
    {
        std::string digits;
        for (char c : number)
            if (std::isdigit(static_cast<unsigned char>(c)))
                digits += c;
        if (digits.size() == 8 && digits[0] == '1')
            digits.erase(0, 1);
        return digits.empty() ? number : digits;
    }
};

class RecordingAddressBook final : public Client::Calls::IAddressBookSearch {
public:
    std::vector<ContactRecord> people;
    std::vector<std::string> searched;
    std::optional<ContactRecord> contactWithPhoneNumber(const std::string& number) override
    {
        for (const auto& p : people)
            for (const auto& phone : p.phones)
                if (phone.number == number)
                    return p;
        return std::nullopt;
    }
    std::vector<ContactRecord> peopleMatching(const std::string& text) override
    {
        searched.push_back(text);
        return people;
    }
};

class RecordingDirectory final : public Client::Calls::IDirectoryConnector {
public:
    std::vector<ContactRecord> people;
    std::vector<std::string> names;
    std::string error;
    std::string makeQueryUsingName(const std::string& name) override
    {
        names.push_back(name);
        return "query:" + name;
    }
    std::vector<ContactRecord> searchWithQuery(const std::string&, std::string& e) override
    {
        e = error;
        return people;
    }
};

inline FeatureRef MakeFeature(const std::string& fnu, int category, int state, bool complex = false)
{
    Msg::CZTFFeature record;
    if (complex)
        record.m_sType = L"complex";
    auto f = std::make_shared<Feature>(record);
    f->setFnu(fnu);
    f->setCategory(category);
    f->setState(state);
    return f;
}

// Holds no power lock of the machine's own.
class NoPower final : public Client::IPowerAssertions {
public:
    std::optional<uint64_t> create(bool) override { return ++next; }
    bool release(uint64_t, bool) override { return true; }
    uint64_t next = 0;
};

// The main window's call area over the service of the environment: the panels it adds and removes
// as the service's notifications come.
struct CallArea {
    explicit CallArea(Client::Calls::CallsEnvironment env)
    {
        Client::Calls::LineController::Environment e;
        e.calls = env;
        e.power = &power;
        line = std::make_unique<Client::Calls::LineController>(e);
    }
    NoPower power;
    std::unique_ptr<Client::Calls::LineController> line;
};

class CallsBench : public ::testing::Test {
protected:
    CallsBench() : loop(clock), texts(std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources", "en"), agent(journal)
    {
        agent.Id = [this](const WJCallRef& c) { return c ? std::to_string(model.facts(c).callId) : std::string("nil"); };
        mainWindow = views.makeWindow("Orsavel");
        env.center = &center;
        env.loop = &loop;
        env.agent = &agent;
        env.texts = &texts;
        env.views = &views;
        env.mainWindow = mainWindow.get();
        env.calls = &model;
        env.addressBook = &addressBook;
        env.directory = &directory;
        env.now = [this] { return epoch + std::chrono::milliseconds(int64_t(loop.now() * 1000)); };
    }
    // Posts a call notification as the user agent's delegate does.
    void Post(const std::string& name, const WJCallRef& call, Client::UserInfo info = {})
    {
        center.post(name, call, std::move(info));
    }
    // Advances the virtual clock, running what falls due.
    void Advance(double seconds)
    {
        const double until = loop.now() + seconds;
        while (true) {
            loop.runPending();
            auto next = loop.nextDeadline();
            if (!next || *next > until)
                break;
            clock.advance(std::max(0.0, *next - loop.now()));
        }
        clock.advance(std::max(0.0, until - loop.now()));
        loop.runPending();
    }
    std::vector<std::string> Took()
    {
        std::vector<std::string> out;
        out.swap(journal);
        return out;
    }

    Client::VirtualClock clock;
    Client::RunLoop loop;
    Client::NotificationCenter center;
    Client::Localizer texts;
    Journal journal;
    ClientTest::ScriptedUserAgent agent;
    Client::View::HeadlessViewFactory views;
    std::unique_ptr<Client::View::IWindow> mainWindow;
    FakeCallModel model;
    RecordingAddressBook addressBook;
    RecordingDirectory directory;
    Client::Calls::CallsEnvironment env;
    std::chrono::system_clock::time_point epoch = std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50));
};

} // namespace CallsTest
