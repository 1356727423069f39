// The registration manager: the REGISTER responses as one table of cases driven over the bus,
// link failures (a fast-response error handled once), the response timer, redirects and the
// shared-control checks.

#include <gtest/gtest.h>

#include <functional>

#include "MsmTestSupport.h"
#include "message/LoginFailureCause.h"
#include "manager/msm/RegistrationManager.h"
#include "manager/msm/SharedControlLink.h"

using MsmTest::CMsmWorld;
using namespace Control;

namespace {

// Calls the classifier directly, without a world or the bus. The rows pin how the reason text
// counts: "foreign domain" is recognised in any letter case for 401, 407 and 500, while "Service
// Unavailable - System Busy" gives 34 only for 503 and only in exactly that spelling; in lower
// case the same 503 falls back to 47.
TEST(MsmRegistration, ResponseTableClassifiesEveryCode)
{
    struct Case {
        int code;
        const wchar_t* reason;
        // -1 is a response without a retry time. It decides between rows with the same code: 486
        // with 60 is retried later, 486 with -1 fails with 52. A refusal outranks it, as 407
        // "foreign domain" with 30 still fails with 33.
        int retryAfter;
        CRegisterOutcome::etAction action;
        // Compared only in kFail rows; the 0 in the other rows is a filler.
        int loginCode;
        // Also compared only for kFail. It separates failures that share a login code: 33 from a
        // 401 has it false, 33 from a 500 has it true.
        bool keepsState;
    };
    using O = CRegisterOutcome;
    const Case cases[] = {
        {200, L"OK", -1, O::kSuccess, 0, false},
        {401, L"Unauthorized", -1, O::kFail, 44, false},
        {401, L"FoReIgN DoMaIn", -1, O::kFail, 33, false},
        {403, L"Forbidden", -1, O::kFail, 51, false},
        {404, L"Not Found", -1, O::kFail, 45, false},
        {407, L"Proxy Authentication Required", -1, O::kFail, 44, false},
        {407, L"foreign domain", 30, O::kFail, 33, false},
        {423, L"Interval Too Brief", -1, O::kMinExpires, 0, false},
        {500, L"Foreign Domain", -1, O::kFail, 33, true},
        {500, L"Cannot determine realm", -1, O::kFail, 33, true},
        {500, L"Server Internal Error", -1, O::kFail, 47, false},
        {500, L"Service Unavailable - System Busy", -1, O::kFail, 47, false},
        {503, L"Service Unavailable - System Busy", -1, O::kFail, 34, true},
        {503, L"service unavailable - system busy", -1, O::kFail, 47, false},
        {503, L"Service Unavailable", 120, O::kRetryLater, 0, false},
        {486, L"Busy Here", 60, O::kRetryLater, 0, false},
        {486, L"Busy Here", -1, O::kFail, 52, false},
        {480, L"Temporarily Unavailable", -1, O::kFail, 48, false},
        {488, L"Not Acceptable Here", -1, O::kFail, 46, false},
        {408, L"Request Timeout", -1, O::kFail, 49, false},
        {302, L"Moved Temporarily", -1, O::kFail, 47, false},
        {603, L"Decline", -1, O::kFail, 47, false},
    };
    for (const Case& c : cases) {
        const CRegisterOutcome outcome = ClassifyRegisterResponse(c.code, c.reason, c.retryAfter);
        EXPECT_EQ(outcome.action, c.action) << c.code;
        // Success, minimum-expiry and retry-later outcomes are judged by their action alone, so a
        // new row of those kinds needs no meaningful login code.
        if (c.action == O::kFail) {
            EXPECT_EQ(outcome.loginCode, c.loginCode) << c.code;
            EXPECT_EQ(outcome.keepsState, c.keepsState) << c.code;
        }
    }
}

// Each response, as the adaptor reports it to a login on one controller: what the login hears and
// which registration state and timers follow.
TEST(MsmRegistration, RegisterResponsesOverTheBus)
{
    struct Case {
        const char* name;
        int code;
        const wchar_t* reason;
        int retryAfter;
        // Overrides the 1 that the world's constructor scripts for this call. The 423 row answers
        // 26, the same value the world scripts for StartRegistration, and is the one row that
        // expects a new response wait to be running.
        int facadeAnswer; // ProcessRegistrationUpdate
        const char* loginResponse; // "" for none
        int registrationState;
        // -1 is also what ArmedPeriod returns when it finds no timer, so the column can be
        // compared with it directly.
        int attemptTimerMs;  // timer 1, -1 not armed, -2 any
        // Here -2 does not mean unchecked: it selects the range check below instead of an exact
        // period.
        int responseTimerMs; // timer 2
        int masterState;
    };
    const Case cases[] = {
        {"401 twice is a fatal 44", 401, L"Unauthorized", 0, 1, "LoginResponse(44)", eRegDiscovered, -1, -1,
         eMsmControllerShutdown},
        {"503 system busy is maintenance 34", 503, L"Service Unavailable - System Busy", 0, 1, "LoginResponse(34)",
         eRegRegistering, -1, -1, eMsmControllerShutdown},
        {"500 foreign domain is 33", 500, L"foreign domain", 0, 1, "LoginResponse(33)", eRegRegistering, -1, -1,
         eMsmControllerShutdown},
        {"503 with Retry-After retries later, unreported", 503, L"Service Unavailable", 45, 1, "", eRegDiscovered,
         45000, -1, eMsmControllerSearch},
        {"486 with Retry-After 60 retries after exactly 60 s", 486, L"Busy Here", 60, 1, "", eRegDiscovered, 60000, -1,
         eMsmControllerSearch},
        {"423 re-registers with the minimum expiry", 423, L"Interval Too Brief", 0, 26, "", eRegRegistering, -1, -2,
         eMsmControllerSearch},
    };
    for (const Case& c : cases) {
        // A search long enough for the retries to come before the activation timer ends the login.
        CMsmWorld world({{L"127.0.0.1", 5060, 0}}, {{Config::eControllerSearchInterval, 99}});
        // Held in seconds, hence the factor 1000 below. It is read after the world is built,
        // because the world brings its own configuration home and writes settings into it.
        const int wait = Config::CConfigurationManager::Instance()->GetIntParameter(Config::eWaitForRegistrationTimer, 0);
        // Has to be scripted before the response is posted, since the manager consults the facade
        // while handling it.
        world.log->SetResult("ProcessRegistrationUpdate", c.facadeAnswer);
        world.Login();
        world.Register(0, c.code, 3600, c.reason, c.retryAfter);
        const auto responses = world.Only("LoginResponse");
        // Tests the first character, as comparing the pointer with "" would say nothing about the
        // text. An empty entry demands that no login response was sent at all, whatever its code.
        if (c.loginResponse[0] == 0)
            EXPECT_TRUE(responses.empty()) << c.name;
        else
            EXPECT_EQ(responses, std::vector<std::string>{c.loginResponse}) << c.name;
        // A login still searching has one exact state. After a failure the shutdown may or may not
        // have run through to idle by the time the bus is quiet, so both states pass.
        if (c.masterState == eMsmControllerSearch)
            EXPECT_EQ(world.msm->GetState(), c.masterState) << c.name;
        else
            EXPECT_TRUE(world.State() == eMsmControllerShutdown || world.State() == eMsmIdle) << c.name;
        const int attempt = world.clock->ArmedPeriod(eTimerNextRegistrationAttempt, 0);
        const int response = world.clock->ArmedPeriod(eTimerRegistrationResponse, 0);
        if (c.attemptTimerMs != -2) {
            EXPECT_EQ(attempt, c.attemptTimerMs) << c.name;
        }
        if (c.responseTimerMs == -2) {
            // The renewed wait is not the full configured one but lies between half and nine
            // tenths of it: a setting of 20 s would allow 10000 to 18000 ms. A missing timer,
            // reported as -1, fails this lower bound.
            EXPECT_GE(response, wait * 1000 / 2) << c.name;
            EXPECT_LE(response, wait * 1000 * 9 / 10) << c.name;
        } else {
            EXPECT_EQ(response, c.responseTimerMs) << c.name;
        }
        EXPECT_EQ(world.msm->GetUnlistedTransitionCount(), 0) << c.name;
        // Runs for the two Retry-After rows. The clock fires a timer whose due time equals the
        // current time, so advancing by exactly 45000 or 60000 ms is enough, and the 99 s search
        // is still open then. The count of 2 is the login's REGISTER plus the retry.
        if (c.attemptTimerMs > 0) {
            world.Advance(c.attemptTimerMs);
            EXPECT_EQ(world.Calls("StartRegistration"), 2) << c.name << ": the retry sends a new REGISTER";
        }
    }
}

// A failed login's response says why, for the user to act on: the registrar's refusal in its own
// words, no answer (the registrar silent, or slower than the fast-response time), the name not
// resolved, the connection failed, or the server's certificate not trusted.
TEST(MsmRegistration, AFailedLoginSaysWhy)
{
    using Cause = std::wstring;
    // Builds the same format as LoginFailureSaid: the cause number, then a colon and the answer if
    // there is one. Without an answer the colon is left out too, so an unexpected answer in the
    // response makes the comparison fail.
    const auto said = [](int cause, const wchar_t* answer = L"") {
        return std::to_wstring(cause) + (*answer ? std::wstring(L":") + answer : L"");
    };
    struct Case {
        const char* name;
        // Runs after the login has been posted and handled, so each entry only has to supply the
        // event that ends it.
        std::function<void(CMsmWorld&)> fail;
        Cause expected;
    };
    // Returns a closure that is stored in the table and run later, so the flag is captured by
    // value; a reference to the parameter would dangle by then.
    const auto socketFailure = [](bool certificate) {
        return [certificate](CMsmWorld& world) {
            Msg::CSocketConnectionEvent lost;
            lost.targetId = 0;
            lost.eventType = Msg::eSOCKET_CONNECTION_EVENT_TYPE_DISCONNECTED;
            // The refusal is a value plus a flag saying it is present, and both are set. The plain
            // disconnection leaves both untouched and must be reported as a failed connection
            // instead.
            if (certificate) {
                lost.certificateRefused = true;
                lost.hasCertificateRefused = true;
            }
            world.Post(lost);
            world.Settle();
        };
    };
    const Case cases[] = {
        {"403", [](CMsmWorld& w) { w.Register(0, 403, 0, L"Forbidden"); }, said(Msg::eLoginFailureRefused, L"403 Forbidden")},
        {"silent registrar",
         [](CMsmWorld& w) {
             // One jump over the whole search interval, converted from seconds. Timers that fall
             // due within it are delivered earliest first, so the response wait expires before the
             // search ends.
             w.Advance(Config::CConfigurationManager::Instance()->GetIntParameter(Config::eControllerSearchInterval, 0) *
                       1000);
         },
         said(Msg::eLoginFailureNoAnswer)},
        {"fast response",
         [](CMsmWorld& w) {
             Msg::CSignalFastResponseEvent fast;
             fast.targetId = 0;
             w.Post(fast);
             w.Settle();
         },
         said(Msg::eLoginFailureNoAnswer)},
        {"certificate not trusted", socketFailure(true), said(Msg::eLoginFailureCertificateRefused)},
        {"connection refused", socketFailure(false), said(Msg::eLoginFailureConnectionFailed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that each world is gone before the next is built: worlds
        // share the configuration manager, the adaptor factory and the clock, and a world's
        // destructor clears the factory.
        CMsmWorld world;
        world.Login();
        c.fail(world);
        // Also fails when the response carries no cause ("none") or no login failed (an empty
        // text), so it proves that the failure was reported as well as its wording.
        EXPECT_EQ(world.LoginFailureSaid(), c.expected);
    }
    // The server's name not resolved ends the login at once.
    CMsmWorld world;
    // Scripted before the login because discovery runs during it. No later event is posted, so the
    // response 25 can come only from this result.
    world.log->SetResult("Discover", eMsmFailed);
    world.Login();
    EXPECT_EQ(world.CountOf("LoginResponse(25)"), 1);
    EXPECT_EQ(world.LoginFailureSaid(), said(Msg::eLoginFailureNameNotFound));
}

// Exact counts matter here: one event must give one completion, one stop of the network services
// and one response. Merely waiting for the texts would let a second handling pass unnoticed.
TEST(MsmRegistration, FastResponseErrorIsHandledOnce)
{
    CMsmWorld world;
    world.Login();
    Msg::CSignalFastResponseEvent fast;
    fast.targetId = 0;
    world.Post(fast);
    world.Settle();
    EXPECT_EQ(world.CountOf("LoginComplete(0,28,fatal)"), 1);
    EXPECT_EQ(world.Calls("StopOutboundNetworkServices"), 1);
    EXPECT_EQ(world.CountOf("LoginResponse(28)"), 1);
}

TEST(MsmRegistration, NoAnswerTimesOutAsAConnectionError)
{
    CMsmWorld world;
    auto* config = Config::CConfigurationManager::Instance();
    const int wait = config->GetIntParameter(Config::eWaitForRegistrationTimer, 0) * 1000;
    const int search = config->GetIntParameter(Config::eControllerSearchInterval, 0) * 1000;
    // The steps below rely on this order. If the search were not longer than the wait, the first
    // advance would also fire the activation timer and the search state could not be observed. It
    // is an ASSERT because continuing would be meaningless.
    ASSERT_LT(wait, search);
    world.Login();
    ASSERT_EQ(world.clock->ArmedPeriod(eTimerRegistrationResponse, 0), wait);
    world.Advance(wait);
    EXPECT_EQ(world.CountOf("TransactionTimeout(0)"), 1);
    EXPECT_EQ(world.State(), eMsmControllerSearch);
    // The line library's own time-out answer comes later: the given-up transaction ends nothing.
    world.Register(0, 408, 0, L"Request Timeout");
    // A completion here would mean that the late 408 was taken as the registrar's failure and the
    // login ended with 49 instead of staying in the search.
    EXPECT_EQ(world.Only("LoginComplete"), std::vector<std::string>{});
    // The activation timer then ends the search with 28.
    world.Advance(search - wait);
    // The two advances add up to wait + (search - wait), the whole search interval, so the
    // activation timer is due exactly now.
    EXPECT_EQ(world.CountOf("LoginResponse(28)"), 1);
    EXPECT_NE(world.State(), eMsmActive);
}

// A 408 to alice's REGISTER: the line library's own when local, else the registrar's.
void TimeoutAnswer(Msg::CSignalRegisterResponseEvent& response, bool local)
{
    response.targetId = 0;
    response.responseCode = 408;
    response.reason = L"Request Timeout";
    response.userName = L"alice@example.com";
    // The one field that differs between the two callers' answers. Code, reason and user are
    // identical, so any difference in the outcome comes from this flag.
    response.localTimeout = local;
}

// The REGISTER's transaction and our wait run equally long: whichever ends an unanswered REGISTER
// first, the login hears the same time-out. A 408 the registrar really sent stays a failure (49).
TEST(MsmRegistration, LocalTimeoutAnswerIsTheWaitsTimeout)
{
    for (const bool local : {true, false}) {
        SCOPED_TRACE(local ? "our own 408" : "the registrar's 408");
        CMsmWorld world;
        const int search =
            Config::CConfigurationManager::Instance()->GetIntParameter(Config::eControllerSearchInterval, 0) * 1000;
        world.Login();
        Msg::CSignalRegisterResponseEvent response;
        TimeoutAnswer(response, local);
        // Posted by hand, as the Register helper has no way to set localTimeout.
        world.Post(response);
        world.Settle();
        // Either answer has to cancel the response wait. One left armed would expire later and
        // report a second end for the same REGISTER.
        EXPECT_EQ(world.clock->ArmedPeriod(eTimerRegistrationResponse, 0), -1);
        if (local) {
            // The library's own 408 takes the path of an expired wait: the transaction times out,
            // no completion is sent, and the login stays in the search until the activation timer
            // ends it with 28.
            EXPECT_EQ(world.CountOf("TransactionTimeout(0)"), 1);
            EXPECT_EQ(world.Only("LoginComplete"), std::vector<std::string>{});
            EXPECT_EQ(world.State(), eMsmControllerSearch);
            world.Advance(search);
            EXPECT_EQ(world.CountOf("LoginResponse(28)"), 1);
        } else {
            // A 408 the registrar sent ends the login at once with the code the response table
            // gives it, with no advance of the clock.
            EXPECT_EQ(world.Only("LoginComplete"), std::vector<std::string>{"LoginComplete(0,49,fatal)"});
            EXPECT_EQ(world.CountOf("LoginResponse(49)"), 1);
        }
    }
}

// The controller's name resolves to several servers: an unanswered REGISTER moves the registration
// to the next one (the line torn down and discovered again) instead of failing the controller, and
// the search waits for it. Either that server answers, or, the last one silent too, the controller
// has failed and the search ends the login with 28.
TEST(MsmRegistration, UnansweredRegisterMovesToTheNextServerOfTheController)
{
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the next server answers" : "the next server is silent too");
        // The two intervals are chosen to overlap: the first REGISTER waits until 15 s, the second
        // from 15 s to 30 s, and the search interval passes at 20 s, in the middle of the second
        // wait.
        const int wait = 15000;
        const int search = 20000;
        CMsmWorld world({{L"127.0.0.1", 5060, 0}}, {{Config::eWaitForRegistrationTimer, wait / 1000},
                                                     {Config::eControllerSearchInterval, search / 1000}});
        // Set before the wait expires, since the answer decides between moving on and failing the
        // controller.
        world.log->SetResult("HasUntriedServer", 1);
        world.Login();
        world.Advance(wait);
        EXPECT_EQ(world.CountOf("TransactionTimeout(0)"), 0) << "the controller has not failed";
        // The old line is given up once, and discovery and REGISTER each run a second time; the
        // counts include the login's own first ones.
        EXPECT_EQ(world.Calls("PostUnregistration"), 1);
        EXPECT_EQ(world.Calls("Discover"), 2);
        EXPECT_EQ(world.Calls("StartRegistration"), 2);
        // The next server gets the full wait, not what is left of the search.
        EXPECT_EQ(world.clock->ArmedPeriod(eTimerRegistrationResponse, 0), wait);
        // Changed only after the move, so that the second expiry finds no server left. Set
        // earlier, it would have failed the controller at the first one.
        world.log->SetResult("HasUntriedServer", 0);
        // The search's interval passes while the next server's REGISTER waits: the search goes on.
        world.Advance(search - wait);
        EXPECT_EQ(world.State(), eMsmControllerSearch);
        EXPECT_EQ(world.Only("LoginResponse"), std::vector<std::string>{});
        if (answers) {
            world.Register(0);
            // The registration alone does not complete the activation: the world turns discovery
            // on, so the manager also waits for the feature subscription to be answered.
            world.FeatureSet(0);
            EXPECT_EQ(world.State(), eMsmActive);
            EXPECT_EQ(world.Only("LoginResponse"), std::vector<std::string>{"LoginResponse(0)"});
            continue;
        }
        // 2 * 15000 - 20000 is 10000 ms, which takes the clock from 20 s to 30 s, where the second
        // REGISTER's wait falls due.
        world.Advance(2 * wait - search);
        EXPECT_EQ(world.CountOf("TransactionTimeout(0)"), 1);
        EXPECT_EQ(world.Calls("Discover"), 2) << "no server left";
        // The search was carried past its first interval, so a further whole interval is allowed
        // for it to end.
        world.Advance(search);
        EXPECT_EQ(world.Only("LoginResponse"), std::vector<std::string>{"LoginResponse(28)"});
        EXPECT_NE(world.State(), eMsmActive);
    }
}

// Our wait and the line library's transaction end an unanswered REGISTER at about the same time,
// and the first of the two moves the registration on. The second, arriving a moment later, belongs
// to the server given up: it must not end the next server's registration (on a busy machine the
// order of the two is either way).
TEST(MsmRegistration, TheGivenUpServersSecondTimeOutEndsNothing)
{
    for (const bool ownWaitFirst : {true, false}) {
        SCOPED_TRACE(ownWaitFirst ? "our wait first, then the library's 408" : "the library's 408 first, then our wait");
        const int wait = 15000;
        CMsmWorld world({{L"127.0.0.1", 5060, 0}}, {{Config::eWaitForRegistrationTimer, wait / 1000}});
        world.log->SetResult("HasUntriedServer", 1);
        world.Login();
        Msg::CSignalRegisterResponseEvent localTimeout;
        TimeoutAnswer(localTimeout, true);
        // Our wait's expiry as the timer thread delivers it, already queued when the wait is cancelled.
        Msg::CTimerMessage expiry;
        // Built by hand because the test clock cannot produce it: cancelling a timer there removes
        // it, so an expiry already queued at that moment has to be imitated. It carries the same
        // timer id and period as the real wait.
        expiry.SetInfo(eTimerRegistrationResponse, 0, static_cast<unsigned>(wait), L"Registration Response Timer", 0);
        if (ownWaitFirst) {
            world.Advance(wait);
        } else {
            world.Post(localTimeout);
            world.Settle();
        }
        // The first time-out, whichever it was, has already been acted on: one REGISTER from the
        // login and one to the next server.
        EXPECT_EQ(world.Calls("StartRegistration"), 2) << "moved on to the next server";
        // Makes a wrongly accepted second time-out visible. With no server left it would fail the
        // controller and raise TransactionTimeout, rather than quietly moving on once more.
        world.log->SetResult("HasUntriedServer", 0);
        if (ownWaitFirst)
            world.Post(localTimeout);
        else
            world.Post(expiry);
        world.Settle();
        EXPECT_EQ(world.CountOf("TransactionTimeout(0)"), 0) << "the controller has not failed";
        EXPECT_EQ(world.Calls("StartRegistration"), 2);
        // Shows that the stale time-out did not cancel the new wait. ArmedPeriod gives the period
        // the timer was armed with, not the time remaining.
        EXPECT_EQ(world.clock->ArmedPeriod(eTimerRegistrationResponse, 0), wait) << "the next server's wait runs";
        // The next server must still be able to complete the login, which shows that its
        // registration was left intact and not merely that no failure was reported.
        world.Register(0);
        world.FeatureSet(0);
        EXPECT_EQ(world.State(), eMsmActive);
        EXPECT_EQ(world.Only("LoginResponse"), std::vector<std::string>{"LoginResponse(0)"});
    }
}

TEST(MsmRegistration, RedirectRewritesTheControllerListAndLogoffRestoresIt)
{
    // Transport 2 is TLS, which is why the saved list below reads transport=tls.
    CMsmWorld world({{L"10.0.0.1", 5061, 2}});
    auto* config = Config::CConfigurationManager::Instance();
    world.Login();
    Msg::CSignalRegisterRedirectEvent redirect;
    redirect.targetId = 0;
    redirect.responseCode = 302;
    // The usable contacts end up in reverse order: .2 is named first and .3 last, and the
    // rewritten list starts with .3. The transport is matched in any letter case and written back
    // in lower case.
    redirect.contacts.Add(L"sip:10.0.0.2:5061;transport=tls");
    redirect.contacts.Add(L"sip:10.0.0.9:5099;transport=tls"); // another port: ignored
    redirect.contacts.Add(L"sip:10.0.0.3:5061;transport=TLS");
    world.Post(redirect);
    world.Settle();
    EXPECT_EQ(world.CountOf("LoginResponse(35)"), 1);
    EXPECT_EQ(config->GetStringParameter(Config::eSipControllerList, L""),
              L"10.0.0.3:5061;transport=tls,10.0.0.2:5061;transport=tls");
    // The list in use before the redirect is kept here, in text form, so that a logoff can put it
    // back.
    EXPECT_EQ(config->GetStringParameter(Config::ePermSipControllerList, L""), L"10.0.0.1:5061;transport=tls");
    world.Logoff(true, true);
    // The logoff restores the original list and also empties the saved copy.
    EXPECT_EQ(config->GetStringParameter(Config::eSipControllerList, L""), L"10.0.0.1:5061;transport=tls");
    EXPECT_EQ(config->GetStringParameter(Config::ePermSipControllerList, L""), L"");
}

TEST(MsmRegistration, SharedControlChecks)
{
    struct Case {
        const char* name;
        int transport;
        // Left empty for the TCP case: no REGISTER goes out there, so there is no response to
        // inject and the refusal has to come from the login itself.
        std::vector<const wchar_t*> contacts;
        const char* loginResponse;
    };
    const Case cases[] = {
        {"over TCP the REGISTER is not even sent", 1, {}, "LoginResponse(21000)"},
        {"one shared-control device over TLS is accepted", 2,
         {L"sip:alice@127.0.0.1:5062", L"sip:alice@10.1.1.1:5061;transport=tls;+kelvane-sc-enabled"},
         "LoginResponse(0)"},
        {"two shared-control devices are refused", 2,
         {L"sip:alice@10.1.1.1:5061;transport=tls;kelvane-sc-enabled",
          L"sip:alice@10.1.1.2:5061;transport=tls;kelvane-sc-enabled"},
         "LoginResponse(21003)"},
        {"a device over TCP is refused", 2,
         {L"sip:alice@127.0.0.1:5062", L"sip:alice@10.1.1.1:5060;transport=tcp;kelvane-sc-enabled"},
         "LoginResponse(21002)"},
        {"no device is refused", 2, {L"sip:alice@127.0.0.1:5062"}, "LoginResponse(21001)"},
    };
    for (const Case& c : cases) {
        // The transport goes into both the controller's record and the general signalling setting,
        // so that the two agree in every case.
        CMsmWorld world({{L"127.0.0.1", 5061, c.transport}},
                        {{Config::eLoginMode, 2}, {Config::eSipSignalTransportType, c.transport}});
        world.Login();
        if (!c.contacts.empty())
            world.Register(0, 200, 3600, L"OK", 0, c.contacts);
        EXPECT_EQ(world.Only("LoginResponse"), std::vector<std::string>{c.loginResponse}) << c.name;
        if (c.transport == 1) {
            EXPECT_EQ(world.Calls("StartRegistration"), 0) << c.name;
        }
        if (std::string(c.loginResponse) == "LoginResponse(0)") {
            auto* shared = dynamic_cast<CSharedControlLink*>(world.msm->GetSharedControlManager());
            // Must be an ASSERT, as the next lines dereference the pointer.
            ASSERT_NE(shared, nullptr);
            // The address is kept up to its transport, and the marker that identified the device
            // is cut off. That marker is recognised with a leading plus, as in this case, and
            // without one, as in the refused cases.
            EXPECT_EQ(shared->Manager().GetPeerContact(), L"sip:alice@10.1.1.1:5061;transport=tls") << c.name;
            // Our own contact was registered as plain sip, but the address offered to the device
            // is in sips form with TLS.
            EXPECT_EQ(shared->Manager().GetOwnAddress(), L"sips:alice@127.0.0.1:5062;transport=tls") << c.name;
            // Once active, the master opens the dialog to that device through the active facade.
            world.FeatureSet(0);
            // The dialog goes to the same address with kelvane-shared-control appended in place of
            // the device's marker. Comparing the whole list also proves that just one session was
            // started.
            EXPECT_EQ(world.CallArguments("StartSCSession"),
                      std::vector<std::string>{"sip:alice@10.1.1.1:5061;transport=tls;kelvane-shared-control"})
                << c.name;
        }
    }
}

// Without a feature-set discovery: with one, an activated login starts the profile download, which
// has no adaptor here (27).
CMsmWorld WithoutDiscovery() { return CMsmWorld({{L"127.0.0.1", 5060, 0}}, {{Config::eDiscoverKelvaneEnvironment, 0}}); }

TEST(MsmRegistration, ActivateLoginUnregistersAndRegistersAgain)
{
    // The world cannot be copied; it is built in place from the function's return value, which
    // C++17 guarantees.
    CMsmWorld world = WithoutDiscovery();
    world.LoginToActive();
    // Remembers how much was reported during the login, so that only what the activation request
    // causes is compared below.
    const std::size_t mark = world.Texts().size();
    Msg::CActivateLoginRequest activate;
    world.Post(activate);
    world.Settle();
    EXPECT_EQ(world.Calls("StartUnregistration"), 1);
    // The adaptor only records the un-REGISTER, so the test has to answer it before anything
    // further happens.
    world.Unregistered(0);
    EXPECT_EQ(world.Calls("StartRegistration"), 2) << "the un-REGISTER's answer sends a fresh REGISTER at once";
    world.Register(0);
    EXPECT_EQ(world.State(), eMsmActive);
    EXPECT_EQ(world.SmState(0), eSMActive);
    auto texts = world.Texts();
    std::vector<std::string> after;
    for (std::size_t i = mark; i < texts.size(); ++i)
        if (texts[i].rfind("Login", 0) == 0 || texts[i].rfind("Unregistration", 0) == 0)
            after.push_back(texts[i]);
    // The filter also catches LoginResponse, LoginComplete and UnregistrationComplete. Their
    // absence here shows that the renewed registration is announced by status events alone, with
    // no second answer to the old login. The order is checked too.
    EXPECT_EQ(after, (std::vector<std::string>{"LoginStarted", "LoginStatus(registered,0)", "LoginActivated(0)"}));
    EXPECT_EQ(world.msm->GetUnlistedTransitionCount(), 0);
}

// The registration event package's reports about this contact (and about another one).
TEST(MsmRegistration, RegistrationEventStates)
{
    // The steps run in order on one world, each starting from the state the previous one left, so
    // they cannot be reordered freely.
    struct Step {
        const wchar_t* contact;
        Msg::etREGISTRATION_STATE state;
        Msg::etREGISTRATION_CONTACT_EVENT event;
        // The exact login texts expected from this step, in order; empty when the report must be
        // ignored.
        std::vector<std::string> reports;
        int registrationState;
    };
    const wchar_t* me = L"alice@127.0.0.1:5062"; // what the recording adaptor gives as the contact
    // The first step concerns a different contact: it carries the same inactive state as the
    // second, yet must produce no report and leave the registration active.
    const Step steps[] = {
        {L"alice@10.9.9.9:5060", Msg::eREGISTRATION_STATE_REGISTEREDINACTIVE, Msg::eREGISTRATION_CONTACT_EVENT_CREATED,
         {}, eRegRegisteredActive},
        {me, Msg::eREGISTRATION_STATE_REGISTEREDINACTIVE, Msg::eREGISTRATION_CONTACT_EVENT_CREATED,
         {"LoginStatus(inactive,0)"}, eRegRegisteredInactive},
        {me, Msg::eREGISTRATION_STATE_REGISTEREDACTIVE, Msg::eREGISTRATION_CONTACT_EVENT_REFRESHED,
         {"LoginActivated(0)", "LoginStatus(registered,0)"}, eRegRegisteredActive},
        {me, Msg::eREGISTRATION_STATE_UNREGISTERED, Msg::eREGISTRATION_CONTACT_EVENT_PROBATION,
         {"LoginStatus(unregistered,30)"}, eRegUnregistered},
    };
    CMsmWorld world = WithoutDiscovery();
    world.LoginToActive();
    for (const Step& step : steps) {
        // Taken anew for each step, as the collector keeps the messages of the login and of the
        // earlier steps.
        const std::size_t mark = world.Texts().size();
        Msg::CRegistrationStateChangeEvent change;
        change.targetId = 0;
        change.contact = step.contact;
        change.state = step.state;
        change.RegistrationContactEvent = step.event;
        change.ActiveID = true;
        world.Post(change);
        world.Settle();
        auto texts = world.Texts();
        std::vector<std::string> reports;
        for (std::size_t i = mark; i < texts.size(); ++i)
            if (texts[i].rfind("Login", 0) == 0)
                reports.push_back(texts[i]);
        EXPECT_EQ(reports, step.reports) << static_cast<int>(step.state);
        auto sm = world.msm->GetActiveSignalingManager();
        // Stops the test before the pointer is used on the next line.
        ASSERT_NE(sm, nullptr);
        EXPECT_EQ(sm->GetRegistrationManager()->GetRegistrationState(), step.registrationState);
    }
}

} // namespace
