// The HTTP client over libcurl against the scripted python peer and nginx on 127.0.0.1: every
// exchange is checked at both ends.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "../../core/LogCapture.h"
#include "HttpPeer.h"
#include "adaptor/http/HTTPCache.h"
#include "core/TextConversion.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"

using peertest::W;

namespace {

using peertest::HttpPeer;
using Clock = std::chrono::steady_clock;

// The converter's result is a temporary that lives to the end of this statement, so the text is
// copied into an own string before it goes. The copy is made from a plain char pointer and
// therefore ends at the first zero byte.
std::string Utf8(const Utils::CStringW& s) { return std::string(static_cast<const char*>(Utils::UnicodeToUTF8(s))); }
std::string Bytes(const CHTTPResponse& r)
{
    // Pointer and length are used together, so zero bytes inside a binary body are kept, unlike in
    // Utf8. A response without a buffer gives an empty string, because a std::string must not be
    // built from a null pointer.
    return r.m_dataBuffer.m_pData != nullptr ? std::string(reinterpret_cast<const char*>(r.m_dataBuffer.m_pData), r.m_dataBuffer.m_nLength)
                                             : std::string();
}
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The display language set for the test, taken back afterwards.
class DisplayLanguage {
public:
    explicit DisplayLanguage(const wchar_t* language)
    {
        // The configuration manager is one shared instance, so the language set here holds for
        // whatever code reads it until the destructor tears the instance down. Initialize has to
        // come before the parameter is set.
        Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
        config->Initialize();
        config->SetParameter(Config::eLanguageInUse, language);
    }
    // Being a destructor, this also runs when a failed ASSERT leaves the test early, so the German
    // setting does not reach the tests that follow.
    ~DisplayLanguage()
    {
        Config::CConfigurationManager::Instance()->Terminate();
        Config::CConfigurationManager::Destroy();
    }
};

struct Exchange {
    const char* name;
    const wchar_t* method; // empty: FetchURL's default
    bool post;             // through PostURL
    const wchar_t* body;
    const wchar_t* header; // a header of the request's own, "Name: value"
    // Unused places are nullptr and are skipped by the check. The texts are searched anywhere in
    // the request, so one starting with \r\n\r\n pins the beginning of the body.
    const char* sent[4];   // what the peer must have received
    const char* notSent;   // and must not have
};

// The Content-Length of 19 counts UTF-8 bytes, not characters: "grüße" takes 7, the two spaces 2,
// the two CJK characters 6 and the emoji 4. The expected bytes are split before the "e" because a
// hex escape takes in all hex digits that follow, and \x9fe would be a different escape.
const Exchange kExchanges[] = {
    {"GET with the default headers", L"", false, L"", nullptr,
     {"GET /x/echo HTTP/1.1", "Pragma: no-cache", "Cache-Control: no-cache", "Expires: 0"}, "Content-Length"},
    {"GET names the client and the language", L"GET", false, L"", nullptr,
     {"User-Agent: Mozilla/4.0 (compatible; MSIE 6.0)", "Accept-Language: de", nullptr, nullptr}, nullptr},
    {"POST carries UTF-8", L"", true, L"gr\u00fc\u00dfe \u6771\u4eac \U0001F389", nullptr,
     {"POST /x/echo HTTP/1.1", "Content-Length: 19", "\r\n\r\ngr\xc3\xbc\xc3\x9f" "e \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\x89", nullptr},
     nullptr},
    {"POST without a body", L"POST", false, L"", nullptr, {"POST /x/echo HTTP/1.1", "Content-Length: 0", nullptr, nullptr}, nullptr},
    {"custom method without a body", L"PURGE", false, L"", nullptr, {"PURGE /x/echo HTTP/1.1", nullptr, nullptr, nullptr},
     "Content-Length"},
    {"custom method with a body", L"PROPFIND", false, L"<a/>", nullptr,
     {"PROPFIND /x/echo HTTP/1.1", "Content-Length: 4", "\r\n\r\n<a/>", nullptr}, nullptr},
    {"own cache headers replace the defaults", L"GET", false, L"", L"Cache-Control: max-age=5",
     {"Cache-Control: max-age=5", "Pragma: no-cache", nullptr, nullptr}, "Cache-Control: no-cache"},
    {"own language kept", L"GET", false, L"", L"Accept-Language: sv", {"Accept-Language: sv", nullptr, nullptr, nullptr},
     "Accept-Language: de"},
};

TEST(HttpClientPeer, ExchangesCheckedAtBothEnds)
{
    HttpPeer peer;
    ASSERT_TRUE(peer.Start());
    // Set before the client exists and, by reverse destruction, taken back after the client is
    // gone. The Accept-Language: de expected in the table comes from this setting.
    DisplayLanguage german(L"German");
    CHTTPInterface client;
    // One client runs the whole table, so a method, body or header left over from one row would
    // show up in the next. The order of the rows is part of the test: a row with the default GET
    // has to work after a POST or a custom method as well.
    for (const Exchange& e : kExchanges) {
        SCOPED_TRACE(e.name);
        CHTTPRequest request(false, false);
        request.m_sAction = e.method;
        request.m_sData = e.body;
        if (e.header != nullptr) {
            const std::wstring h(e.header);
            // Splits at the first colon and skips the one space after it. For "Cache-Control:
            // max-age=5" the colon is at 13, so the name is the first 13 characters and the value
            // starts at 15. A table entry without that space would lose the first character of its
            // value.
            request.m_headerInfo.SetHeader(h.substr(0, h.find(L':')).c_str(), h.substr(h.find(L':') + 2).c_str());
        }
        CHTTPResponse response;
        const etHTTP_RESULT result = e.post ? client.PostURL(peer.Url("/x/echo").c_str(), request, response)
                                            : client.FetchURL(peer.Url("/x/echo").c_str(), request, response);
        // An ASSERT, because the checks below read the echoed request and mean nothing without an
        // answer.
        ASSERT_EQ(result, eHTTP_OK);
        EXPECT_EQ(response.GetResponseCode(), 200);
        const std::string received = Utf8(response.m_sData);
        // The first line of the answer is not part of the request: it identifies the connection
        // and is compared on its own further down. What follows it must equal, byte for byte, the
        // request the peer recorded.
        EXPECT_EQ(received.substr(received.find('\n') + 1), peer.Last("/x/echo")) << "the answer is what the peer got";
        for (const char* part : e.sent) {
            if (part != nullptr) {
                EXPECT_NE(received.find(part), std::string::npos) << part << "\n" << received;
            }
        }
        if (e.notSent != nullptr) {
            EXPECT_EQ(received.find(e.notSent), std::string::npos) << e.notSent;
        }
    }
    // All of it over one kept connection; a HEAD answer has headers and no body.
    CHTTPRequest head(false, false);
    // The method reaches the client as a plain string, yet HEAD needs treatment of its own: the
    // answer announces a Content-Length for a body that does not come, and waiting for that body
    // would hang the exchange or fail it.
    head.m_sAction = L"HEAD";
    CHTTPResponse headers;
    ASSERT_EQ(client.FetchURL(peer.Url("/x/echo").c_str(), head, headers), eHTTP_OK);
    EXPECT_EQ(headers.GetResponseCode(), 200);
    EXPECT_TRUE(headers.m_sData.IsEmpty());
    EXPECT_TRUE(headers.m_headerInfo.IsHeaderSet(L"Content-Length"));
    // Neither request names a method, so GET and POST come from the function that is called.
    CHTTPRequest get(false, false), post(false, false);
    post.m_sData = L"x";
    CHTTPResponse first, second;
    client.FetchURL(peer.Url("/x/echo").c_str(), get, first);
    client.PostURL(peer.Url("/x/echo").c_str(), post, second);
    const std::string a = Utf8(first.m_sData), b = Utf8(second.m_sData);
    EXPECT_EQ(a.substr(0, a.find('\n')), b.substr(0, b.find('\n'))) << "same client port: one connection";
    // The 8 rows of the table plus the HEAD, the GET and the POST make 11 requests. A silent retry
    // or a request sent twice would raise the count.
    EXPECT_EQ(peer.Hits("/x/echo"), static_cast<int>(sizeof(kExchanges) / sizeof(kExchanges[0])) + 3);

    // A UTF-8 body arrives as text; the one-argument fetch gives it too.
    CHTTPResponse utf8;
    ASSERT_EQ(client.FetchURL(peer.Url("/x/utf8").c_str(), CHTTPRequest(false, false), utf8), eHTTP_OK);
    EXPECT_EQ(W(utf8.m_sData), L"gr\u00fc\u00dfe \u2013 \u6771\u4eac \U0001F389");
    // This overload returns the text itself and has no response object, so a failure could show up
    // here only as different text.
    EXPECT_EQ(W(client.FetchURL(peer.Url("/x/utf8").c_str())), W(utf8.m_sData));
}

// One client whose settings change between requests: each request goes out with the settings of
// its moment, whether the handle was kept configured, reset or newly opened. The agent and the
// redirect steps repeat their URL and method, so only the changed setting tells them apart.
TEST(HttpClientPeer, SettingsChangedBetweenRequestsTakeEffect)
{
    HttpPeer peer;
    ASSERT_TRUE(peer.Start());
    CHTTPInterface client;
    struct Step {
        const char* name;
        // A plain function pointer, which the lambdas convert to because they capture nothing; the
        // client to change is handed in as the argument.
        void (*change)(CHTTPInterface&);
        const wchar_t* method;
        const char* path;
        etHTTP_RESULT result;
        int status;
        const char* sent;    // in what the echo gives back (or the body), when not null
        const char* notSent; // not in it
    };
    // The steps build on each other, so they cannot be reordered freely. The agent set in the
    // second step is expected again in the last two, after the time-out and after CloseConnection,
    // which shows that settings belong to the client and not to its handle. With redirects off the
    // 302 itself is the result and still counts as eHTTP_OK. The time-out step expects status 0,
    // as no status was received.
    const Step steps[] = {
        {"defaults", [](CHTTPInterface&) {}, L"GET", "/x/echo", eHTTP_OK, 200, "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0)",
         nullptr},
        {"new agent", [](CHTTPInterface& c) { c.SetUserAgent(L"Orsavel/2.0"); }, L"GET", "/x/echo", eHTTP_OK, 200,
         "User-Agent: Orsavel/2.0", "MSIE"},
        {"custom method", [](CHTTPInterface&) {}, L"PURGE", "/x/echo", eHTTP_OK, 200, "PURGE /x/echo", nullptr},
        {"plain GET again", [](CHTTPInterface&) {}, L"", "/x/echo", eHTTP_OK, 200, "GET /x/echo", "PURGE"},
        {"redirects off", [](CHTTPInterface& c) { c.SetMaxRedirects(0); }, L"GET", "/redirect", eHTTP_OK, 302, nullptr, "hello"},
        {"redirects on", [](CHTTPInterface& c) { c.SetMaxRedirects(2); }, L"GET", "/redirect", eHTTP_OK, 200, "hello", nullptr},
        {"transfer time-out lowered", [](CHTTPInterface& c) { c.SetTransferTimeout(1); }, L"GET", "/slow",
         eHTTP_TIMEOUT, 0, nullptr, nullptr},
        {"new handle with the settings so far", [](CHTTPInterface&) {}, L"GET", "/x/echo", eHTTP_OK, 200,
         "User-Agent: Orsavel/2.0", nullptr},
        {"closed and reopened", [](CHTTPInterface& c) { c.CloseConnection(); }, L"GET", "/x/echo", eHTTP_OK, 200,
         "User-Agent: Orsavel/2.0", nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The change is applied before the request is built and sent, while the connection of the
        // previous step may still be open.
        step.change(client);
        // With the first flag set the body is delivered as raw bytes, which is why it is read
        // through Bytes and not from m_sData.
        CHTTPRequest request(true, false);
        request.m_sAction = step.method;
        CHTTPResponse response;
        const auto start = Clock::now();
        ASSERT_EQ(client.FetchURL(Utils::ConvertToUnicode((peer.Base() + step.path).c_str()), request, response), step.result);
        // This bound matters for the /slow step: a lowered time-out that did not reach the already
        // configured handle would let the request run on.
        EXPECT_LT(Seconds(Clock::now() - start), 5.0);
        EXPECT_EQ(response.GetResponseCode(), step.status);
        const std::string received = Bytes(response);
        if (step.sent != nullptr) {
            EXPECT_NE(received.find(step.sent), std::string::npos) << received;
        }
        if (step.notSent != nullptr) {
            EXPECT_EQ(received.find(step.notSent), std::string::npos) << received;
        }
    }
}

struct Credentials {
    const char* name;
    bool https;
    const char* path;
    etHTTP_AUTH_METHOD method;
    const wchar_t* password;
    int status;
    // Judged by the last request the peer holds for the path. With digest, a first request without
    // credentials may draw the challenge, and the one that answers it is what counts.
    bool authorizationSent;
};

// Basic only encodes the password, so it is expected to go out over https alone, whereas digest
// sends a hash and is allowed over plain http. A wrong digest password is therefore sent and
// refused, while a withheld basic password gives the same 401 with no Authorization header. The
// colon in the password matters for basic, where the first colon separates user and password.
const Credentials kCredentials[] = {
    {"digest chosen by any", false, "/x/digest", eHTTP_AUTH_ANY, L"p\u00e4ss:word", 200, true},
    {"digest asked for", false, "/x/digest", eHTTP_AUTH_DIGEST, L"p\u00e4ss:word", 200, true},
    {"digest with a wrong password", false, "/x/digest", eHTTP_AUTH_DIGEST, L"wrong", 401, true},
    {"basic-only server over http gets no password", false, "/x/basic", eHTTP_AUTH_ANY, L"p\u00e4ss:word", 401, false},
    {"basic asked for over http is withheld", false, "/x/basic", eHTTP_AUTH_BASIC, L"p\u00e4ss:word", 401, false},
    {"basic over https", true, "/x/basic", eHTTP_AUTH_BASIC, L"p\u00e4ss:word", 200, true},
    {"any over https takes basic", true, "/x/basic", eHTTP_AUTH_ANY, L"p\u00e4ss:word", 200, true},
};

TEST(HttpClientPeer, ServerCredentialsNeverRevealThePasswordInClearText)
{
    peertest::TestPki pki;
    ASSERT_TRUE(pki.Make());
    HttpPeer plain, secure;
    ASSERT_TRUE(plain.Start());
    ASSERT_TRUE(secure.Start(pki.Path("server.pem"), pki.Path("server.key")));
    peertest::TrustOneRoot store(pki.Path("ca.pem"));
    // The source is handed over by address, so it must be taken back before the local store ends;
    // the call with nullptr at the end of the test does that.
    SecurityUtils::CSecurityUtils::SetCertificateSource(&store);
    TestSupport::CaptureSink sink;
    {
        TestSupport::LoggerScope scope(sink, 7);
        for (const Credentials& c : kCredentials) {
            SCOPED_TRACE(c.name);
            HttpPeer& peer = c.https ? secure : plain;
            // A client of its own for each row, so that no connection or authentication state from
            // an earlier row decides the outcome.
            CHTTPInterface client;
            client.SetAuthMethod(c.method);
            client.SetAuthInfo(L"alice", c.password);
            // Emptied right before the fetch. Otherwise the "password was not sent" line of one
            // withheld row would satisfy the check of the next.
            sink.Clear();
            CHTTPResponse response;
            // A 401 is a completed exchange for the client, so rows that are refused also return
            // eHTTP_OK; the refusal is seen in the status code alone.
            ASSERT_EQ(client.FetchURL(peer.Url(c.path).c_str(), CHTTPRequest(false, false), response), eHTTP_OK);
            EXPECT_EQ(response.GetResponseCode(), c.status);
            EXPECT_EQ(peer.Last(c.path).find("Authorization:") != std::string::npos, c.authorizationSent);
            if (!c.authorizationSent) {
                EXPECT_TRUE(sink.Contains(L"password was not sent")) << "the log says why";
            }
            // Checked for rows that do send credentials too: the log may hold neither the header's
            // name nor the password.
            EXPECT_FALSE(sink.Contains(L"Authorization")) << "no credentials in the log";
            EXPECT_FALSE(sink.Contains(c.password));
        }
    }
    Utils::CLogger::Instance().RemoveAdaptor(&sink);
    SecurityUtils::CSecurityUtils::SetCertificateSource(nullptr);
}

TEST(HttpClientPeer, ConditionalGetServesTheCachedCopy)
{
    HttpPeer peer;
    ASSERT_TRUE(peer.Start());
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place.
    char pattern[] = "/tmp/orsavel-cond-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string bodyPath = dir + "/body.bin";
    CHTTPCache* cache = CHTTPCache::Instance();
    // The cache is a shared instance, so its old path is kept for the end of the test. Both calls
    // of Clear fall between the switch to the temporary directory and the switch back.
    const Utils::CStringW oldPath = cache->GetCachePath();
    cache->SetCachePath(Utils::ConvertToUnicode((dir + "/httpcache.xml").c_str()));
    cache->Clear();

    CHTTPInterface client;
    CHTTPRequest request(false, true);
    // The body goes to this file as well as into the response. Later the same file is the source
    // of the body when the server answers 304.
    request.m_sLocalPath = Utils::ConvertToUnicode(bodyPath.c_str());
    CHTTPResponse response;
    ASSERT_EQ(client.FetchURL(peer.Url("/x/cond").c_str(), request, response), eHTTP_OK);
    EXPECT_EQ(response.GetResponseCode(), 200);
    EXPECT_EQ(W(response.m_sData), L"cached b\u00f6dy");
    EXPECT_EQ(peertest::ReadFile(bodyPath), "cached b\xc3\xb6" "dy");
    EXPECT_EQ(peer.Last("/x/cond").find("If-"), std::string::npos);
    // Since the request stays without validators, the conditional headers of the second fetch can
    // only come from the cache.
    EXPECT_TRUE(request.m_sEntityTag.IsEmpty() && !request.m_ifModifiedSince.IsSet() && !request.m_bBinaryData)
        << "the caller's request is not changed";

    // The stored validators make the next GET conditional, and the 304 is served from the file.
    ASSERT_EQ(client.FetchURL(peer.Url("/x/cond").c_str(), request, response), eHTTP_OK);
    // The caller sees the 304 together with a full body, so code that accepts nothing but 200
    // would reject a good answer from the cache.
    EXPECT_EQ(response.GetResponseCode(), 304);
    EXPECT_EQ(W(response.m_sData), L"cached b\u00f6dy");
    const std::string conditional = peer.Last("/x/cond");
    EXPECT_NE(conditional.find("If-None-Match: \"c1\""), std::string::npos) << conditional;
    EXPECT_NE(conditional.find("If-Modified-Since: Wed, 21 Oct 2015 07:28:00 GMT"), std::string::npos) << conditional;
    // Asked for as raw bytes, the body comes undecoded: 12 bytes instead of 11 characters, as the
    // "ö" takes two bytes in UTF-8.
    CHTTPRequest bytes(true, true);
    bytes.m_sLocalPath = request.m_sLocalPath;
    ASSERT_EQ(client.FetchURL(peer.Url("/x/cond").c_str(), bytes, response), eHTTP_OK);
    EXPECT_EQ(Bytes(response), "cached b\xc3\xb6" "dy");

    // With the copy gone, the 304 turns into a full fetch and the entry is stored anew.
    std::remove(bodyPath.c_str());
    const int before = peer.Hits("/x/cond");
    ASSERT_EQ(client.FetchURL(peer.Url("/x/cond").c_str(), request, response), eHTTP_OK);
    EXPECT_EQ(response.GetResponseCode(), 200);
    EXPECT_EQ(W(response.m_sData), L"cached b\u00f6dy");
    // One call of FetchURL makes two requests here: the conditional one, answered 304 with no file
    // left to serve, and then a plain one. The latter is the last the peer saw, hence no "If-"
    // header in it.
    EXPECT_EQ(peer.Hits("/x/cond"), before + 2);
    EXPECT_EQ(peer.Last("/x/cond").find("If-"), std::string::npos);
    EXPECT_EQ(peertest::ReadFile(bodyPath), "cached b\xc3\xb6" "dy");
    EXPECT_NE(peertest::ReadFile(dir + "/httpcache.xml").find("<entityTag>\"c1\"</entityTag>"), std::string::npos);

    cache->Clear();
    cache->SetCachePath(oldPath);
    std::system(("rm -rf '" + dir + "'").c_str());
}

struct Failure {
    const char* name;
    std::string path; // below the peer, or a whole URL
    // A 0 here or in maxBytes leaves the client's own setting alone. maxContentLength differs: it
    // is copied into the response in every row, 0 included.
    int transferTimeout;
    int maxContentLength;
    unsigned int maxBytes;
    etHTTP_RESULT result;
    double seconds; // ends within
};

TEST(HttpClientPeer, FailuresEndWithTheirCodes)
{
    HttpPeer peer;
    ASSERT_TRUE(peer.Start());
    // A port that was free and on which this test starts no listener, so the connection is refused
    // at once instead of running into a time-out.
    const std::string refused = "http://127.0.0.1:" + std::to_string(peertest::FreePort(SOCK_STREAM)) + "/";
    // The .invalid domain is reserved and does not resolve. The file scheme needs its row because
    // libcurl can read local files by URL, so it is up to the client to limit the schemes. The two
    // size limits are tested with and without an announced length, as without one the excess shows
    // only while the body arrives.
    const Failure failures[] = {
        {"host not resolved", "http://host.invalid/", 0, 0, 0, eHTTP_HOST_NOT_RESOLVED, 10},
        {"connection refused", refused, 0, 0, 0, eHTTP_CONNECT_FAILED, 5},
        {"answer slower than the transfer time-out", "/slow", 1, 0, 0, eHTTP_TIMEOUT, 4},
        {"announced length above the limit", "/big", 0, 1000, 0, eHTTP_FAILED, 5},
        {"unannounced chunked body above the bound", "/x/chunked-big", 0, 0, 512 * 1024, eHTTP_FAILED, 10},
        {"unannounced body above the response's limit", "/big-unannounced", 0, 4096, 0, eHTTP_FAILED, 10},
        {"connection closed mid-body", "/x/close-mid-body", 0, 0, 0, eHTTP_PARTIAL_FILE, 5},
        {"no such scheme", "file:///etc/passwd", 0, 0, 0, eHTTP_UNSUPPORTED_PROTOCOL, 2},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        CHTTPInterface client;
        if (f.transferTimeout > 0)
            client.SetTransferTimeout(f.transferTimeout);
        if (f.maxBytes > 0)
            client.SetMaxResponseBytes(f.maxBytes);
        CHTTPResponse response;
        response.m_nMaxContentLength = f.maxContentLength;
        // A leading slash marks a path on the peer; anything else is taken as a whole URL.
        const std::string url = f.path[0] == '/' ? peer.Base() + f.path : f.path;
        const auto start = Clock::now();
        EXPECT_EQ(client.FetchURL(Utils::ConvertToUnicode(url.c_str()), CHTTPRequest(true, false), response), f.result);
        // The code alone is not enough: a limit that took effect only after the whole transfer
        // would give the same result, but late.
        EXPECT_LT(Seconds(Clock::now() - start), f.seconds);
        EXPECT_FALSE(client.HasHandle()) << "a failed exchange closes the connection";
        // What arrived before the failure may stay in the buffer, but no more than 524288 bytes of
        // it, the bound set in the chunked row.
        EXPECT_LE(response.m_dataBuffer.m_nLength, 512u * 1024u);
    }
}

TEST(HttpClientPeer, CancelStopsOnlyItsOwnClient)
{
    HttpPeer peer;
    ASSERT_TRUE(peer.Start());
    CHTTPInterface first, second;
    etHTTP_RESULT firstResult = eHTTP_OK, secondResult = eHTTP_OK;
    // The flags are atomic because the main thread reads secondDone while its thread may still be
    // running. The results and firstEnd are plain variables, since they are read only after the
    // join.
    std::atomic<bool> firstDone{false}, secondDone{false};
    Clock::time_point firstEnd;
    std::thread a([&] {
        CHTTPResponse r;
        firstResult = first.FetchURL(peer.Url("/x/trickle").c_str(), CHTTPRequest(true, false), r);
        firstEnd = Clock::now();
        firstDone = true;
    });
    std::thread b([&] {
        CHTTPResponse r;
        secondResult = second.FetchURL(peer.Url("/x/trickle").c_str(), CHTTPRequest(true, false), r);
        secondDone = true;
    });
    // Gives both exchanges time to get under way. A cancel that came before the first one had
    // started would stop nothing, and the thread would run on.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // A client made meanwhile clears no one's cancel request.
    CHTTPInterface third;
    // Taken before the cancel is asked, so the measured time covers the whole reaction. The end is
    // stamped inside the thread, which keeps the time spent in join out of it.
    const auto cancelled = Clock::now();
    first.CancelRequest(true);
    a.join();
    EXPECT_EQ(firstResult, eHTTP_CANCELLED);
    EXPECT_LT(Seconds(firstEnd - cancelled), 1.5) << "within one progress interval";
    // Has to be read before the second client is cancelled too; only in this gap does it show that
    // the cancel stayed with its own client.
    EXPECT_FALSE(secondDone.load()) << "the other client's exchange runs on";
    second.CancelRequest(true);
    b.join();
    EXPECT_EQ(secondResult, eHTTP_CANCELLED);

    // The next request opens a new handle and completes.
    EXPECT_FALSE(first.HasHandle());
    CHTTPResponse again;
    EXPECT_EQ(first.FetchURL(peer.Url("/hello").c_str(), CHTTPRequest(false, false), again), eHTTP_OK);
    EXPECT_TRUE(first.HasHandle());
    // A cancel asked between two exchanges stops neither: the next one runs to its end.
    third.CancelRequest(true);
    EXPECT_EQ(third.FetchURL(peer.Url("/hello").c_str(), CHTTPRequest(false, false), again), eHTTP_OK);
    EXPECT_EQ(third.FetchURL(peer.Url("/hello").c_str(), CHTTPRequest(false, false), again), eHTTP_OK);
}

// A SetAuthInfo from another thread waits for the running exchange: closing takes the client's lock.
TEST(HttpClientPeer, NewCredentialsWaitForTheRunningExchange)
{
    HttpPeer peer;
    ASSERT_TRUE(peer.Start());
    CHTTPInterface client;
    client.SetTransferTimeout(2);
    std::atomic<bool> done{false};
    // Taken before the thread starts, so the waiting time measured below cannot come out shorter
    // than the exchange itself.
    const auto start = std::chrono::steady_clock::now();
    std::thread t([&] {
        CHTTPResponse r;
        client.FetchURL(peer.Url("/x/trickle").c_str(), CHTTPRequest(true, false), r);
        done = true;
    });
    // Only once the server holds the request is the exchange surely running.
    for (int i = 0; i < 200 && peer.Hits("/x/trickle") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop gives up after 200 waits of 10 ms, about two seconds; a count of 0 here means the
    // request did not arrive in that time.
    ASSERT_EQ(peer.Hits("/x/trickle"), 1);
    client.SetAuthInfo(L"bob", L"x");
    // It returned only once the exchange had run into its two-second limit (the exchange's thread
    // may not have stored its flag yet).
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    t.join();
    EXPECT_TRUE(done.load());
    EXPECT_FALSE(client.HasHandle());
}

struct TlsCase {
    const char* name;
    // The base name of a certificate and its key: "server" stands for server.pem and server.key in
    // the test PKI.
    const char* certificate;
    etHTTP_RESULT result;
};

TEST(HttpClientPeer, HttpsIsCheckedAgainstTheCertificateStore)
{
    peertest::TestPki pki;
    ASSERT_TRUE(pki.Make());
    peertest::TrustOneRoot store(pki.Path("ca.pem"));
    SecurityUtils::CSecurityUtils::SetCertificateSource(&store);
    const TlsCase cases[] = {
        {"CA in the store", "server", eHTTP_OK},
        {"unknown CA", "stranger", eHTTP_PEER_VERIFICATION_FAILED},
        {"wrong host name", "wronghost", eHTTP_PEER_VERIFICATION_FAILED},
        {"expired", "expired", eHTTP_PEER_VERIFICATION_FAILED},
    };
    for (const TlsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The certificate is fixed when the peer starts, so each case needs a peer of its own, and
        // its hit count begins at zero.
        HttpPeer peer;
        ASSERT_TRUE(peer.Start(pki.Path(std::string(c.certificate) + ".pem"), pki.Path(std::string(c.certificate) + ".key")));
        CHTTPInterface client;
        CHTTPRequest request(false, false);
        request.m_sData = L"secret body";
        CHTTPResponse response;
        EXPECT_EQ(client.PostURL(peer.Url("/x/echo").c_str(), request, response), c.result);
        // The certificate is checked during the handshake, before the HTTP request is written, so
        // a refused server has counted no request at all.
        EXPECT_EQ(peer.Hits("/x/echo"), c.result == eHTTP_OK ? 1 : 0) << "no request body reaches a refused server";
    }
    // Once through nginx.
    char pattern[] = "/tmp/orsavel-nginx-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    {
        // The inner block ends the nginx peer before the directory it was started with is deleted.
        peertest::NginxPeer nginx;
        ASSERT_TRUE(nginx.Start(dir, "<ok/>", pki.Path("server.pem"), pki.Path("server.key")));
        CHTTPInterface client;
        CHTTPRequest request(false, false);
        request.m_sData = L"<q/>";
        CHTTPResponse response;
        // The Url of this peer comes without a scheme, which is put in front here.
        EXPECT_EQ(client.PostURL((L"https" + nginx.Url("/soap")).c_str(), request, response), eHTTP_OK);
        EXPECT_EQ(response.GetResponseCode(), 200);
        EXPECT_EQ(W(response.m_sData), L"<ok/>");
        // The server keeps running with the same certificate and only the source of the CA goes
        // away, so the refusal below is due to that alone. It takes a new client, because the
        // first one may still hold a connection that was verified earlier.
        SecurityUtils::CSecurityUtils::SetCertificateSource(nullptr);
        CHTTPInterface untrusting;
        EXPECT_EQ(untrusting.PostURL((L"https" + nginx.Url("/soap")).c_str(), request, response), eHTTP_PEER_VERIFICATION_FAILED);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    SecurityUtils::CSecurityUtils::SetCertificateSource(nullptr);
}

} // namespace

namespace {

// The host rule for a finished handshake: the server's certificate must name the host.
TEST(HttpClientPeer, VerifyHostNeedsTheServersName)
{
    peertest::TestPki pki;
    ASSERT_TRUE(pki.Make());
    HttpPeer peer;
    ASSERT_TRUE(peer.Start(pki.Path("server.pem"), pki.Path("server.key")));
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(peer.Port()));
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The context gets no CA and no verify mode, and an OpenSSL client then finishes the handshake
    // whatever the certificate. So VerifyHost is tested by itself, apart from the chain check.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* session = SSL_new(context);
    SSL_set_fd(session, s);
    ASSERT_EQ(SSL_connect(session), 1);
    // 0 means the certificate names the host. The address is passed as text and has to match what
    // the certificate carries. Another name, a missing name and a missing session all give 51, so
    // absent input counts as a mismatch.
    EXPECT_EQ(CHTTPInterface::VerifyHost(session, "127.0.0.1"), 0);
    EXPECT_EQ(CHTTPInterface::VerifyHost(session, "elsewhere.example"), 51);
    EXPECT_EQ(CHTTPInterface::VerifyHost(session, nullptr), 51);
    EXPECT_EQ(CHTTPInterface::VerifyHost(nullptr, "127.0.0.1"), 51);
    SSL_shutdown(session);
    SSL_free(session);
    SSL_CTX_free(context);
    // SSL_set_fd leaves the socket to the caller, so SSL_free does not close it. It is closed last
    // because SSL_shutdown still writes its closing message to it.
    close(s);
}

} // namespace
