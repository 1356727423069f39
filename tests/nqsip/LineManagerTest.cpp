// The line manager through the flat interface: start and stop per client, the registry of line
// sets, forwarding to a line set, the language tags and the time-out callbacks.
#include <gtest/gtest.h>

#include <thread>

#include "LineManagerSupport.h"
#include "external/nqsip/Source/Managers/LMLineSet.h"
#include "external/nqsip/Source/Managers/LMSipServer.h"
#include "external/nqsip/Source/Managers/UASIPStack.h"

using namespace nqsiptest;

namespace {

// Passes the literal itself, not a copy as LibraryTest::Text does, so it suits only arguments that
// the call reads; a buffer to be written, like the one for the version, has to be an array.
char* T(const char* text) { return const_cast<char*>(text); }

// Built on ServicesTest rather than LibraryTest because these tests need the library not yet
// started when their body begins.
class LineManagerLifecycleTest : public ServicesTest {
protected:
    void TearDown() override
    {
        // Stops whichever clients a test left joined, one mask bit per id. The instance is fetched
        // anew on each pass because stopping the last client destroys it, and a pointer kept from
        // the pass before would dangle.
        for (int id = 0; id < 32; ++id) {
            CLineManager* m = CLineManager::GetMgrInstance();
            if (m != nullptr && (m->GetClientMask() & (1u << id)))
                LineManagerStop(id);
        }
        // An instance that was created but never started has an empty mask, so the loop passes it
        // by and it must be destroyed here, or the next test would find it.
        if (CLineManager::GetMgrInstance() != nullptr)
            CLineManager::DestroyMgrInstance();
        ServicesTest::TearDown();
    }
    sLMNetworkInterface callbacks{&RecordSend, &RecordOpen, &RecordClose};
};

TEST_F(LineManagerLifecycleTest, NothingWorksBeforeStartButTheVersion)
{
    char version[16] = {0};
    // The version needs no instance. The calls below do, and report its absence with the plain
    // kFailure, or false where they return a bool.
    EXPECT_STREQ(LineManagerVersion(version), "1.05.001");
    EXPECT_EQ(LineManagerStop(0), NQSIP::kFailure);
    EXPECT_EQ(SetDNSServer(T("127.0.0.1")), NQSIP::kFailure);
    EXPECT_EQ(InitializeLineSet(T("127.0.0.1"), T("sip:a@b"), 414, T("x"), 3002, 0, 0, 5070, 1), NQSIP::kFailure);
    EXPECT_EQ(LineHangup(T("sip:a@b"), 5, 0, true), NQSIP::kFailure);
    EXPECT_FALSE(LineUseQuadZeroesForHold(true));
    EXPECT_EQ(LineCreateConference(T("sip:a@b"), 1, 2, nullptr, 0), NQSIP::kFailure);
    sLMTranspAddr from{};
    char bytes[] = "OPTIONS";
    EXPECT_EQ(InputNetworkBuffer(bytes, 7, &from), NQSIP::kFailure);

    // An instance that exists but is not started answers through its gate.
    CLineManager::CreateMgrInstance();
    // The error code now comes from the manager and differs from the kFailure of a missing
    // instance, whereas LineReserve gives kFailure in both states.
    EXPECT_EQ(SetDNSServer(T("127.0.0.1")), NQSIP::GMError(NQSIP::eGM_NotInitialized));
    EXPECT_EQ(LineReserve(T("sip:a@b"), nullptr, nullptr, nullptr, 0), NQSIP::kFailure);
}

TEST_F(LineManagerLifecycleTest, ClientsJoinAndLeave)
{
    // Client ids are bits of a 32-bit mask, so 0 to 31 are valid and 32 and -1 lie just outside. A
    // refused start still leaves an instance behind, only not a started one.
    EXPECT_EQ(LineManagerStart(T("ua"), 3002, T("127.0.0.1"), 5070, &callbacks, 0, 32), NQSIP::kFailure);
    EXPECT_EQ(LineManagerStart(T("ua"), 3002, T("127.0.0.1"), 5070, &callbacks, 0, -1), NQSIP::kFailure);
    EXPECT_FALSE(CLineManager::GetMgrInstance()->IsStarted());

    ASSERT_EQ(LineManagerStart(T("ua"), 3002, T("127.0.0.1"), 5070, &callbacks, 0, 0), NQSIP::kSuccess);
    // The second client uses the first one's transport; its own arguments are ignored.
    ASSERT_EQ(LineManagerStart(T("ua"), 3002, T("127.0.0.1"), 5999, nullptr, 0, 1), NQSIP::kSuccess);
    // The second start passed no callbacks, yet the server is still in callback mode: the first
    // client's transport was kept.
    EXPECT_TRUE(CLineManager::GetMgrInstance()->GetSIPServer()->IsCallbackMode());
    ASSERT_EQ(InitializeLineSet(T("127.0.0.1"), T("sip:one@127.0.0.1"), 414, T("ua"), 3002, 0, 1, 5070, 2),
              NQSIP::kSuccess);

    // Failure here means that the library was not shut down, because client 1 is still joined; its
    // line set goes on answering.
    EXPECT_EQ(LineManagerStop(0), NQSIP::kFailure);
    ASSERT_NE(CLineManager::GetMgrInstance(), nullptr);
    EXPECT_EQ(SetFastResponseTimeout(3, T("sip:one@127.0.0.1"), 1), NQSIP::kSuccess);

    // The last client's stop destroys the instance, so the call that succeeded a moment ago now
    // fails for want of a manager.
    EXPECT_EQ(LineManagerStop(1), NQSIP::kSuccess);
    EXPECT_EQ(CLineManager::GetMgrInstance(), nullptr);
    EXPECT_EQ(SetFastResponseTimeout(3, T("sip:one@127.0.0.1"), 1), NQSIP::kFailure);

    // A stopped library starts again with a fresh runtime.
    ASSERT_EQ(LineManagerStart(T("ua"), 3002, T("127.0.0.1"), 5070, &callbacks, 0, 0), NQSIP::kSuccess);
    // The same call a third time: the manager is back but the line set is not, hence an error
    // about the line set instead of kFailure.
    EXPECT_EQ(SetFastResponseTimeout(3, T("sip:one@127.0.0.1"), 1), NQSIP::LMError(NQSIP::eLM_InvalidLineSetParameters));
    EXPECT_EQ(LineManagerStop(0), NQSIP::kSuccess);
}

TEST_F(LineManagerLifecycleTest, StartFailsCleanlyWhenTheOwnSocketCannotBind)
{
    // Port 0 lets the system choose a free port, and GetLocalPort tells which. The socket stays
    // open until the test ends, so the port is sure to be taken when the library tries to bind it.
    NQSIP::CUDPSocket taken;
    ASSERT_NE(taken.Create("127.0.0.1", 0), -1);
    const int port = taken.GetLocalPort();
    // Without callbacks the library opens a socket of its own. When that fails the instance
    // remains, but with no client in its mask and no server, so a caller must check IsStarted and
    // not just the pointer.
    EXPECT_EQ(LineManagerStart(T("ua"), 3002, T("127.0.0.1"), port, nullptr, 0, 0), NQSIP::LMError(NQSIP::eLM_Error));
    ASSERT_NE(CLineManager::GetMgrInstance(), nullptr);
    EXPECT_FALSE(CLineManager::GetMgrInstance()->IsStarted());
    EXPECT_EQ(CLineManager::GetMgrInstance()->GetClientMask(), 0u);
    EXPECT_EQ(CLineManager::GetMgrInstance()->GetSIPServer(), nullptr);
}

class LineManagerTest : public LibraryTest {};

TEST_F(LineManagerTest, RegistryByNameAndIndex)
{
    // An empty address and a negative index are refused with the same code, before anything is
    // registered under the name.
    EXPECT_EQ(InitializeLineSet(T(""), T("sip:a@127.0.0.1"), 414, T("ua"), 3002, 0, 0, 5070, 1),
              NQSIP::LMError(NQSIP::eLM_InvalidLineSetParameters));
    EXPECT_EQ(InitializeLineSet(T("127.0.0.1"), T("sip:a@127.0.0.1"), 414, T("ua"), 3002, 0, -1, 5070, 1),
              NQSIP::LMError(NQSIP::eLM_InvalidLineSetParameters));
    ASSERT_EQ(InitializeLineSet(T("127.0.0.1"), T("sip:a@127.0.0.1"), 414, T("ua"), 3002, 0, 0, 5070, 1),
              NQSIP::kSuccess);
    // Names are unique per index only.
    EXPECT_EQ(InitializeLineSet(T("127.0.0.1"), T("sip:a@127.0.0.1"), 414, T("ua"), 3002, 0, 0, 5070, 1),
              NQSIP::LMError(NQSIP::eLM_DuplicateLineSetName));
    // Index 1 is accepted although only client 0 was started: the registry does not ask whether a
    // client has joined.
    ASSERT_EQ(InitializeLineSet(T("127.0.0.1"), T("sip:a@127.0.0.1"), 414, T("ua"), 3002, 0, 1, 5070, 1),
              NQSIP::kSuccess);
    auto* manager = CLineManager::GetMgrInstance();
    CLineSet* zero = manager->GetLineSet(T("sip:a@127.0.0.1"), 0);
    CLineSet* one = manager->GetLineSet(T("sip:a@127.0.0.1"), 1);
    ASSERT_NE(zero, nullptr);
    ASSERT_NE(one, nullptr);
    EXPECT_NE(zero, one);
    // Any index finds the newest.
    EXPECT_EQ(manager->GetLineSet(T("sip:a@127.0.0.1"), CLineManager::kClientAny), one);
    EXPECT_EQ(manager->GetLineSet(T("sip:a@127.0.0.1"), 2), nullptr);

    // Registration line sets: one per index, null entries below.
    ASSERT_EQ(InitializeRegLineSet(T("127.0.0.1"), 3002, 0, 3, 5070, 4), NQSIP::kSuccess);
    ASSERT_EQ(InitializeRegLineSet(T("127.0.0.1"), 3002, 0, 3, 5070, 4), NQSIP::kSuccess);
    // Only index 3 has a registration line set, so this user finds none. Below, destroying the
    // empty entry 2 succeeds, while 7, beyond the last entry, fails.
    EXPECT_EQ(RegisterUser(T("sip:a@127.0.0.1"), T("a"), T("pw"), T(""), 414, 2, nullptr, nullptr, 20, 0),
              NQSIP::LMError(NQSIP::eLM_Error));
    EXPECT_EQ(DestroyRegLineSet(7), NQSIP::kFailure);
    EXPECT_EQ(DestroyRegLineSet(2), NQSIP::kSuccess);
    EXPECT_EQ(DestroyRegLineSet(3), NQSIP::kSuccess);

    // Default line set: a blank name clears it and reports the failed lookup.
    ASSERT_EQ(SetDefaultLineSet(T("sip:a@127.0.0.1"), 0), NQSIP::kSuccess);
    EXPECT_EQ(manager->GetDefaultLineSet(), zero);
    EXPECT_EQ(SetDefaultLineSet(T(""), 0), NQSIP::LMError(NQSIP::eLM_InvalidLineSetParameters));
    EXPECT_EQ(manager->GetDefaultLineSet(), nullptr);

    EXPECT_EQ(DestroyLineSet(T("sip:a@127.0.0.1"), 1), NQSIP::kSuccess);
    // The pointer is stale by now, so ValidateLineSet may only look for the address among the
    // registered sets and must not read through it. The set of the same name under index 0 is
    // untouched.
    EXPECT_FALSE(manager->ValidateLineSet(one));
    EXPECT_TRUE(manager->ValidateLineSet(zero));
    EXPECT_EQ(DestroyLineSet(T("sip:a@127.0.0.1"), 1), NQSIP::LMError(NQSIP::eLM_InvalidLineSetParameters));
}

TEST_F(LineManagerTest, ForwardingReachesTheLineSetOfTheClient)
{
    AddAlice(true);
    // Set-wide settings report success whatever the line set says.
    EXPECT_EQ(SetKelvaneEnvironment(true, T(kAliceSet), 0), NQSIP::kSuccess);
    EXPECT_EQ(AddAlternateLineSetName(T(kAliceSet), T("sip:alias"), 0), NQSIP::kSuccess);
    EXPECT_EQ(UpdateServerLinkStatus(T(kAliceSet), 0, false), NQSIP::kSuccess);
    // The line set exists under index 0 only. The lookup comes first, so here the missing set is
    // reported.
    EXPECT_EQ(SetKelvaneEnvironment(true, T(kAliceSet), 1), NQSIP::LMError(NQSIP::eLM_InvalidLineSetParameters));

    int line = 0;
    // The number of the reserved line comes back through the pointer, which is why the next call,
    // without one, is refused. On a library not started the same null gave kFailure instead.
    ASSERT_EQ(LineReserve(T(kAliceSet), &line, nullptr, T("Alice"), 0), NQSIP::kSuccess);
    EXPECT_GT(line, 0);
    EXPECT_EQ(LineReserve(T(kAliceSet), nullptr, nullptr, nullptr, 0),
              NQSIP::LMError(NQSIP::eLM_InvalidCallParameters));
    // The client id before the final flag: swapped, they address client 1 and find nothing.
    EXPECT_EQ(LineHangup(T(kAliceSet), line, 1, false), NQSIP::LMError(NQSIP::eLM_InvalidLineSetParameters));
    EXPECT_EQ(LineHangup(T(kAliceSet), line, 0, true), NQSIP::kSuccess);
    // The set is found but the line is not, which has its own error code; the hang-up addressed to
    // client 1 failed one step earlier, at the set.
    EXPECT_EQ(LineHangup(T(kAliceSet), line + 1, 0, true), NQSIP::LMError(NQSIP::eLM_InvalidLineNumber));

    // The dormant conference functions never reach the line set.
    EXPECT_EQ(LineCreateConference(T("sip:nobody@x"), 1, 2, nullptr, 0), 0u);
    EXPECT_EQ(LineDropConferenceParty(T(kAliceSet), 1, 2, 0), NQSIP::kSuccess);
    // Ending a conference does refuse an unknown set name, whereas creating one returned 0 for the
    // same name.
    EXPECT_EQ(LineEndConference(T("sip:nobody@x"), 1, 0), NQSIP::LMError(NQSIP::eLM_InvalidLineSetParameters));

    EXPECT_TRUE(LineUseQuadZeroesForHold(true));
    EXPECT_TRUE(CLineManager::GetMgrInstance()->GetUseQuadZeroesFlag());
}

// A plain TEST is enough, because LanguageTagFor is static and needs no running library.
TEST(LineManagerLanguage, TagsByFirstLetters)
{
    // Names are told apart by as few letters as it takes: Ch, Cas and Can part ways, and a lone C
    // falls to fr-CA. Case counts, so "english" has no tag, and neither has "French"; "Parisian"
    // is the name that gives fr.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"Arabic", "ar"}, {"Brazilian", "pt-BR"}, {"Chinese", "zh-Hans"}, {"Castellano", "es-ES"},
        {"Canadian", "fr-CA"}, {"Dutch", "nl"},    {"English", "en"},     {"German", "de"},
        {"Hebrew", "he"}, {"Italian", "it"},      {"Japanese", "ja"},    {"Korean", "ko"},
        {"Latin-Spanish", "es"}, {"Parisian", "fr"}, {"Russian", "ru"}, {"French", nullptr},
        {"english", nullptr}, {"", nullptr},      {"C", "fr-CA"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.first);
        const char* tag = CLineManager::LanguageTagFor(c.first);
        if (c.second == nullptr)
            EXPECT_EQ(tag, nullptr);
        else
            EXPECT_STREQ(tag, c.second);
    }
}

// A time-out context handed back by the timer thread: a cancelled one, one of a destroyed line
// set and the null pointer are all left alone, and a stopping library runs no handler.
TEST_F(LineManagerTest, TimeoutContextsThatNoLongerStandAreIgnored)
{
    AddAlice(false);
    auto* manager = CLineManager::GetMgrInstance();
    CLineSet* set = manager->GetLineSet(T(kAliceSet), 0);
    ASSERT_NE(set, nullptr);

    manager->SubscribeTimeout(nullptr);
    manager->FastResponseTimeout(nullptr);
    manager->LineMessageTimeout(nullptr);

    // The line set is live here, so the timer id of 0 is what marks the context as cancelled. The
    // test keeps ownership: a handler that freed the context would make the unique_ptr free it a
    // second time.
    auto cancelled = std::make_unique<STimeoutContext>();
    cancelled->lineSet = set;
    cancelled->lineId = 1;
    cancelled->timerId = 0;
    manager->FastResponseTimeout(cancelled.get());

    // The line set is gone by the time the callback holds the gate: nothing is run or freed.
    auto orphan = std::make_unique<STimeoutContext>();
    // No line set lives at this address, so the handler has to look it up in the registry before
    // using it; reading through it would crash. The id 77 keeps the context from passing for a
    // cancelled one, and finding it unchanged shows that the handler left it alone.
    orphan->lineSet = reinterpret_cast<CLineSet*>(0x1234);
    orphan->lineId = 1;
    orphan->timerId = 77;
    manager->FastResponseTimeout(orphan.get());
    EXPECT_EQ(orphan->timerId, 77);

    // This context lives on the stack and names no line set, so the handler must neither look for
    // a line to tell nor free it.
    sMessageContext generated;
    generated.method.Copy("OPTIONS");
    manager->LineMessageTimeout(&generated);
}

} // namespace
