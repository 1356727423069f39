// The HTTP records, the HTTP cache, the transport's tables and the SOAP envelope, without a peer.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../core/LogCapture.h"
#include "adaptor/http/HTTPCache.h"
#include "adaptor/http/httpcurl/CurlHTTPInterface.h"
#include "adaptor/soap/SOAPMessage.h"
#include "core/File.h"
#include "core/Markup.h"
#include "core/TextConversion.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"

namespace {

std::wstring W(const Utils::CStringW& s) { return std::wstring(static_cast<const wchar_t*>(s)); }

struct HeaderCase {
    const char* name;
    const wchar_t* raw;
    int status;
    const wchar_t* reason;
    int retryAfter;
    int count;
    const wchar_t* header; // looked up by this name ...
    const wchar_t* value;  // ... gives this value (null: not found)
};

const HeaderCase kHeaderCases[] = {
    {"interim 100 then 200", L"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nX-One: 1\r\n\r\n", 200, L"OK", -1, 1, L"X-One", L"1"},
    {"server name holding HTTP keeps the status line",
     L"HTTP/1.1 503 Service Unavailable\r\nServer: Example-HTTPAPI/2.0\r\nRetry-After: 120\r\n\r\n", 503,
     L"Service Unavailable", 120, 2, L"Server", L"Example-HTTPAPI/2.0"},
    {"HTTP/ inside a value", L"HTTP/1.1 503 Busy\r\nVia: HTTP/1.1 proxy\r\nRetry-After: 5\r\n\r\n", 503, L"Busy", 5, 2,
     L"via", L"HTTP/1.1 proxy"},
    {"redirect then the final answer", L"HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\nHTTP/1.1 200 OK\r\nX-B: 2\r\n\r\n", 200,
     L"OK", -1, 1, L"Location", nullptr},
    {"Retry-After as a date", L"HTTP/1.1 503 Busy\r\nRetry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n\r\n", 503, L"Busy", -1,
     1, L"Retry-After", L"Wed, 21 Oct 2015 07:28:00 GMT"},
    {"lower-case name found in any case", L"HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n", 200, L"OK", -1, 1,
     L"Content-Length", L"5"},
    {"duplicates kept, the first found", L"HTTP/1.0 200 OK\r\nX-Dup: a\r\nX-Dup: b\r\n\r\n", 200, L"OK", -1, 2, L"X-DUP", L"a"},
    {"line without colon dropped, empty value kept", L"HTTP/1.1 200 OK\r\nno colon here\r\nX-Empty:\r\n\r\n", 200, L"OK", -1,
     1, L"X-Empty", L""},
    {"blanks and controls stripped", L"HTTP/1.1 204 No Content\r\n  X-Pad \t:  v w \t\r\n", 204, L"No Content", -1, 1,
     L"X-Pad", L"v w"},
    {"code without reason phrase", L"HTTP/1.1 200\r\nA: b\r\n", 0, L"", -1, 1, L"A", L"b"},
    {"code that is no number", L"HTTP/1.1 2x0 OK\r\n\r\n", -1, L"OK", -1, 0, L"A", nullptr},
    {"reason phrase with blanks", L"HTTP/1.1 404 Not Found Here\r\n", 404, L"Not Found Here", -1, 0, L"A", nullptr},
    {"nothing at all", L"", 0, L"", -1, 0, L"A", nullptr},
    {"length of an earlier response not taken", L"HTTP/1.1 302 Found\r\nContent-Length: 3\r\n\r\nHTTP/1.1 200 OK\r\nX-B: 2\r\n\r\n",
     200, L"OK", -1, 1, L"Content-Length", nullptr},
    {"two lengths, the first counts", L"HTTP/1.1 200 OK\r\nContent-Length : 7\r\nContent-Length: 9\r\n\r\n", 200, L"OK", -1, 2,
     L"content-length", L"7"},
    {"UTF-8 value", L"HTTP/1.1 200 OK\r\nX-Name: caf\u00e9 \U0001F600\r\n\r\n", 200, L"OK", -1, 1, L"X-Name",
     L"caf\u00e9 \U0001F600"},
};

TEST(HttpHeaderBlock, RawBlocksParseToTheLastResponse)
{
    for (const HeaderCase& c : kHeaderCases) {
        SCOPED_TRACE(c.name);
        CHTTPHeaderInfo info;
        info.m_nStatusCode = 99;
        info.SetHeader(L"Stale", L"x");
        info.Parse(c.raw);
        // The transport hands over the received bytes: read from them, the block gives the same.
        CHTTPHeaderInfo fromBytes;
        fromBytes.SetHeader(L"Stale", L"x");
        const Utils::CStringA bytes = Utils::UnicodeToUTF8(c.raw);
        int announced = -2;
        fromBytes.ParseUTF8(static_cast<const char*>(bytes), static_cast<size_t>(bytes.GetLength()), &announced);
        int lookedUp = -2;
        info.GetHeader(L"Content-Length", lookedUp);
        EXPECT_EQ(announced, lookedUp);
        // Copied before its header lines were read, a block keeps them.
        const CHTTPHeaderInfo copied(fromBytes);
        for (const CHTTPHeaderInfo* parsed : std::initializer_list<const CHTTPHeaderInfo*>{&info, &fromBytes, &copied}) {
            EXPECT_EQ(parsed->m_nStatusCode, c.status);
            EXPECT_EQ(W(parsed->m_sStatusText), c.reason);
            EXPECT_EQ(parsed->m_nRetryAfter, c.retryAfter);
            EXPECT_EQ(parsed->GetHeaderCount(), c.count);
            Utils::CStringW value;
            EXPECT_EQ(parsed->GetHeader(c.header, value), c.value != nullptr);
            EXPECT_EQ(W(value), c.value != nullptr ? c.value : L"");
        }
    }
}

// A received block is read on the first look; threads that look at once all see it whole.
TEST(HttpHeaderBlock, BlockFromBytesReadOnceByConcurrentLookups)
{
    const std::string raw = "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n";
    for (int round = 0; round < 20; ++round) {
        CHTTPHeaderInfo info;
        info.ParseUTF8(raw.data(), raw.size());
        std::atomic<int> good{0};
        std::vector<std::thread> threads;
        for (const wchar_t* name : {L"A", L"B", L"C", L"D"})
            threads.emplace_back([&info, &good, name] {
                Utils::CStringW value;
                if (info.GetHeader(name, value) && info.GetHeaderCount() == 4 && value.GetLength() == 1)
                    ++good;
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(good.load(), 4);
    }
}

TEST(HttpHeaderBlock, LookupsAndReplacement)
{
    CHTTPHeaderInfo info;
    info.Parse(L"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nAge: 12\r\nAge: 13\r\nLast-Modified: Wed, 21 Oct 2015 07:28:00 GMT\r\n");
    info.SetHeader(L"content-TYPE", L"text/plain");
    CHTTPHeader header;
    ASSERT_TRUE(info.GetHeader(0, header));
    EXPECT_EQ(W(header.m_sName), L"Content-Type") << "the existing spelling stays";
    EXPECT_EQ(W(header.m_sValue), L"text/plain");
    EXPECT_FALSE(info.GetHeader(-1, header));
    EXPECT_FALSE(info.GetHeader(info.GetHeaderCount(), header));
    int age = 0;
    EXPECT_TRUE(info.GetHeader(L"Age", age));
    EXPECT_EQ(age, 12);
    EXPECT_FALSE(info.GetHeader(L"Missing", age));
    EXPECT_EQ(age, -1);
    Utils::CDateTime when;
    EXPECT_TRUE(info.GetHeader(L"Last-Modified", when));
    EXPECT_EQ(when.GetTime(), 1445412480L);
    EXPECT_FALSE(info.GetHeader(L"Expires", when));
    EXPECT_FALSE(info.IsHeaderSet(L"Expires"));
    info.SetHeader(L"X-New", L"1");
    EXPECT_EQ(info.FindHeader(L"x-new"), info.GetHeaderCount() - 1);
    info.Clear();
    EXPECT_EQ(info.GetHeaderCount(), 0);
    EXPECT_EQ(info.m_nRetryAfter, -1);
}

struct LanguageCase {
    const wchar_t* language;
    const wchar_t* tag; // empty: no header
};

const LanguageCase kLanguages[] = {
    {L"Arabic", L"ar"},  {L"Brazilian Portuguese", L"pt-BR"}, {L"Chinese", L"zh-Hans"}, {L"Castilian", L"es-ES"},
    {L"Canadian French", L"fr-CA"}, {L"C", L"fr-CA"}, {L"Dutch", L"nl"}, {L"English", L"en"}, {L"French", L""},
    {L"German", L"de"}, {L"Hebrew", L"he"}, {L"Italian", L"it"}, {L"Japanese", L"ja"}, {L"Korean", L"ko"},
    {L"Latin American Spanish", L"es"}, {L"Parisian French", L"fr"}, {L"Russian", L"ru"}, {L"english", L""}, {L"", L""},
};

TEST(HttpHeaderBlock, AcceptLanguageFollowsTheDisplayLanguage)
{
    Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
    ASSERT_TRUE(config->Initialize());
    for (const LanguageCase& c : kLanguages) {
        SCOPED_TRACE(testing::Message() << std::string(c.language, c.language + wcslen(c.language)));
        ASSERT_EQ(config->SetParameter(Config::eLanguageInUse, c.language), 0);
        CHTTPHeaderInfo info;
        info.SetAcceptLanguageHeader();
        info.SetAcceptLanguageHeader();
        Utils::CStringW tag;
        EXPECT_EQ(info.GetHeader(ACCEPT_LANGUAGE_HEADER, tag), c.tag[0] != L'\0');
        EXPECT_EQ(W(tag), c.tag);
        EXPECT_LE(info.GetHeaderCount(), 1) << "a second call adds nothing";
    }
    CHTTPHeaderInfo own;
    own.SetHeader(L"accept-language", L"sv");
    own.SetAcceptLanguageHeader();
    EXPECT_EQ(own.GetHeaderCount(), 1);
    config->Terminate();
    Config::CConfigurationManager::Destroy();
}

TEST(HttpDataBuffer, GrowsExactlyAndEndsInZero)
{
    CHTTPDataBuffer buffer;
    const unsigned char bytes[] = {'a', 'b', 'c', 'd', 'e'};
    EXPECT_EQ(buffer.AppendData(bytes, 0), 0);
    EXPECT_EQ(buffer.m_pData, nullptr);
    EXPECT_EQ(buffer.SetSize(0), 1);
    EXPECT_EQ(buffer.AppendData(bytes, 5), 5);
    EXPECT_EQ(buffer.m_nCapacity, 6u);
    EXPECT_EQ(buffer.m_nLength, 5u);
    EXPECT_EQ(buffer.m_pData[5], 0);
    EXPECT_EQ(buffer.AppendData(bytes, 2), 2);
    EXPECT_EQ(buffer.m_nCapacity, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.m_pData)), "abcdeab");
    EXPECT_EQ(buffer.SetSize(100), 101);
    EXPECT_EQ(buffer.m_nLength, 0u);
    buffer.Release();
    EXPECT_EQ(buffer.m_nCapacity, 0u);
}

TEST(HttpTransportTables, EveryLibraryCodeMapsAsListed)
{
    for (int i = 0; i < CHTTPInterface::kCodeCount; ++i)
        EXPECT_EQ(CHTTPInterface::GetReturnCodeCURLCode(CHTTPInterface::kCodeTable[i].code), CHTTPInterface::kCodeTable[i].result)
            << CHTTPInterface::kCodeTable[i].code;
    EXPECT_EQ(CHTTPInterface::GetReturnCodeCURLCode(2), eHTTP_FAILED);
    EXPECT_EQ(CHTTPInterface::GetReturnCodeCURLCode(60), eHTTP_PEER_VERIFICATION_FAILED);
    EXPECT_EQ(CHTTPInterface::GetReturnCodeCURLCode(9999), eHTTP_FAILED);
}

// Each option whose failure is reported: refused by the library, it ends the request with the
// mapped code and the row's log text, before anything is sent.
TEST(HttpTransportTables, EveryReportedOptionFailureEndsTheRequest)
{
    TestSupport::CaptureSink sink;
    {
        TestSupport::LoggerScope scope(sink, 6);
        for (int i = 0; i < CHTTPInterface::OptionCount(); ++i) {
            const CHTTPInterface::SOptionRow row = CHTTPInterface::OptionRow(i);
            if (row.failure == nullptr)
                continue;
            const std::wstring text(row.failure);
            SCOPED_TRACE(std::string(text.begin(), text.end()));
            CHTTPInterface::FailOptionForTest(row.option);
            sink.Clear();
            bool seen = false;
            // One request of each kind; the row's condition holds for at least one of them.
            for (const wchar_t* method : {L"GET", L"POST", L"HEAD"}) {
                for (etAUTHENTICATION_TYPE type : {eAUTH_SERVER, eAUTH_PROXY}) {
                    CHTTPInterface client;
                    client.SetAuthenticationType(type);
                    client.SetAuthInfo(L"user", L"secret");
                    client.SetProxyAuthInfo(L"proxyuser", L"proxysecret");
                    client.SetProxyInfo(type == eAUTH_PROXY, L"127.0.0.1:9");
                    client.SetTransferTimeout(5);
                    CHTTPRequest request(false, false);
                    request.m_sAction = method;
                    request.m_sData = std::wstring(method) == L"POST" ? L"body" : L"";
                    CHTTPResponse response;
                    if (client.RequestURL(L"http://127.0.0.1:9/", request, response) == eHTTP_OUT_OF_MEMORY)
                        seen = true;
                }
            }
            EXPECT_TRUE(seen);
            EXPECT_TRUE(sink.Contains(text.substr(0, text.find(L'%') == std::wstring::npos ? text.size() - 1 : text.find(L'%'))));
            EXPECT_FALSE(sink.Contains(L"secret")) << "no password in any log line";
        }
        CHTTPInterface::FailOptionForTest(0);
    }
    Utils::CLogger::Instance().RemoveAdaptor(&sink);
}

class HttpCacheFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orsavel-httpcache-XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        dir = made;
        index = dir + "/httpcache.xml";
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    CachedObject Entry(const wchar_t* url, const wchar_t* path, long when = 1445412480L, const wchar_t* tag = L"\"t\"")
    {
        CachedObject e;
        e.url = url;
        e.localPath = path;
        e.entityTag = tag;
        e.modifiedTime = when;
        return e;
    }
    std::string Index()
    {
        std::ifstream f(index);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string dir, index;
};

TEST_F(HttpCacheFiles, LookupsStoreReplaceAndReload)
{
    CHTTPCache cache;
    cache.SetCachePath(Utils::CStringW(std::wstring(index.begin(), index.end()).c_str()));
    CachedObject probe = Entry(L"http://a/1", L"/p/1");
    EXPECT_FALSE(cache.GetObject(probe)) << "a missing index is an empty cache";
    cache.AddObject(Entry(L"http://a/1", L"/p/1", 0));
    EXPECT_EQ(cache.GetCount(), 0) << "no time, not stored";
    EXPECT_TRUE(Index().empty());

    cache.AddObject(Entry(L"http://a/1", L"/p/1"));
    cache.AddObject(Entry(L"http://a/2", L"/p/2", 1445412481L, L"\"two\""));
    EXPECT_NE(Index().find("<modifiedTime>2015-10-21T07:28:00Z</modifiedTime>"), std::string::npos);
    // A path stored under another URL is no match, even when that URL is stored elsewhere.
    CachedObject other = Entry(L"http://a/2", L"/p/1");
    EXPECT_FALSE(cache.GetObject(other));
    // Without a path the URL finds the entry and hands its path back.
    CachedObject byUrl = Entry(L"http://a/2", L"", 0, L"");
    ASSERT_TRUE(cache.GetObject(byUrl));
    EXPECT_EQ(W(byUrl.localPath), L"/p/2");
    EXPECT_EQ(W(byUrl.entityTag), L"\"two\"");
    EXPECT_EQ(byUrl.modifiedTime.GetTime(), 1445412481L);
    // The same path replaces the entry, whatever its URL.
    cache.AddObject(Entry(L"http://b/9", L"/p/1"));
    EXPECT_EQ(cache.GetCount(), 2);
    EXPECT_EQ(cache.FindObjectByURL(L"http://a/1"), -1);

    // A removal reaches the file only with the next store.
    cache.RemoveObject(Entry(L"http://a/2", L"/p/2"));
    EXPECT_EQ(cache.GetCount(), 1);
    CHTTPCache restarted;
    restarted.SetCachePath(cache.GetCachePath());
    CachedObject back = Entry(L"http://a/2", L"/p/2");
    EXPECT_TRUE(restarted.GetObject(back));
}

TEST_F(HttpCacheFiles, IndexWithOtherElementNamesIsRead)
{
    std::ofstream(index) << "<cache><entry><localPath>/q</localPath><url>http://q</url><junk>x</junk>"
                            "<modifiedTime>Wed, 21 Oct 2015 07:28:00 GMT</modifiedTime></entry><e2><url>http://r</url></e2></cache>";
    CHTTPCache cache;
    cache.SetCachePath(Utils::CStringW(std::wstring(index.begin(), index.end()).c_str()));
    CachedObject q = Entry(L"http://q", L"/q", 0, L"");
    ASSERT_TRUE(cache.GetObject(q));
    EXPECT_EQ(q.modifiedTime.GetTime(), 1445412480L);
    EXPECT_EQ(cache.GetCount(), 2);
}

// The index is replaced whole: a link planted at its name is replaced and the file it names left
// alone, the index is private, a damaged index is not used, and writers killed during 50 saves
// (half of them stopped in the middle of the write first) always leave a whole index.
TEST_F(HttpCacheFiles, IndexIsReplacedWholeNeverFollowed)
{
    const std::string victim = dir + "/victim.txt";
    std::ofstream(victim) << "precious";
    ASSERT_EQ(::symlink(victim.c_str(), index.c_str()), 0);
    const Utils::CStringW path(std::wstring(index.begin(), index.end()).c_str());
    {
        CHTTPCache cache;
        cache.SetCachePath(path);
        cache.AddObject(Entry(L"http://a/1", L"/p/1"));
    }
    struct stat info {};
    ASSERT_EQ(::lstat(index.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream kept(victim);
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "precious");

    // A cut index is not used; the next save replaces it.
    const std::string whole = Index();
    std::ofstream(index, std::ios::trunc) << whole.substr(0, whole.size() / 2);
    {
        CHTTPCache cache;
        cache.SetCachePath(path);
        CachedObject probe = Entry(L"http://a/1", L"/p/1");
        EXPECT_FALSE(cache.GetObject(probe));
        cache.AddObject(Entry(L"http://a/2", L"/p/2"));
        EXPECT_EQ(cache.GetCount(), 1);
    }

    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            CHTTPCache cache;
            cache.SetCachePath(path);
            if (round % 2 == 0)
                Utils::SetAtomicWriteHook([] { ::raise(SIGSTOP); });
            for (int i = 0;; ++i) {
                const std::wstring url = L"http://x/" + std::to_wstring(round) + L"/" + std::to_wstring(i);
                cache.AddObject(Entry(url.c_str(), (L"/body/" + std::wstring(2000, L'b') + std::to_wstring(i)).c_str()));
                if (i == 0 && ::write(ready[1], "r", 1) != 1)
                    ::_exit(1);
            }
        }
        ::close(ready[1]);
        int status = 0;
        if (round % 2 == 0) {
            ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
            ASSERT_TRUE(WIFSTOPPED(status));
        } else {
            char byte = 0;
            ASSERT_EQ(::read(ready[0], &byte, 1), 1);
            ::usleep(static_cast<useconds_t>(100 + 97 * round));
        }
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(ready[0]);
        const std::string text = Index();
        XML::CMarkup strict;
        ASSERT_TRUE(strict.SetDocStrict(text.data(), text.size())) << W(strict.GetError());
        CHTTPCache reader;
        reader.SetCachePath(path);
        CachedObject probe = Entry(L"http://a/2", L"/p/2");
        EXPECT_TRUE(reader.GetObject(probe));
    }
}

// A test operation: its parameters are texts.
class TextsMessage : public CSOAPMessage {
public:
    explicit TextsMessage(const wchar_t* name = L"echo") { m_sMsgName = name; }
    void SerializeContents(XML::CMarkup& writer) override
    {
        for (unsigned int i = 0; i < texts.GetSize(); ++i)
            writer.AddElem(L"text", texts[i]);
    }
    void DeserializeContents(XML::CMarkup& reader) override
    {
        read = true;
        while (reader.FindElem())
            texts.Add(reader.GetData());
    }
    Utils::CArray<Utils::CStringW> texts;
    bool read = false;
};

TEST(SoapEnvelope, WrittenWithTheNamespacesInOrderAndReadBack)
{
    TextsMessage out;
    out.SetNamespace(L"urn:orsavel-test");
    out.texts.Add(Utils::CStringW(L"a & b < c > d ]]> e"));
    out.texts.Add(Utils::CStringW(L"\U0001F600 \u00e9"));
    const std::wstring text = W(out.Serialize());
    EXPECT_EQ(text.find(L"<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                        L"xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                        L"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                        L"xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">"),
              0u);
    EXPECT_NE(text.find(L"<soapenv:Body>\r\n<ns1:echo xmlns:ns1=\"urn:orsavel-test\">"), std::wstring::npos);
    EXPECT_EQ(text.find(L"<?xml"), std::wstring::npos);
    TextsMessage in;
    in.Deserialize(Utils::CStringW(text.c_str()));
    ASSERT_EQ(in.texts.GetSize(), 2u);
    EXPECT_EQ(W(in.texts[0]), L"a & b < c > d ]]> e");
    EXPECT_EQ(W(in.texts[1]), L"\U0001F600 \u00e9");

    TextsMessage bare;
    EXPECT_NE(W(bare.Serialize()).find(L"<ns1:echo xmlns:ns1=\"\"/>"), std::wstring::npos) << std::string(W(bare.Serialize()).begin(), W(bare.Serialize()).end());
}

// What goes on the wire is the envelope text encoded, byte for byte, whatever the operation holds.
TEST(SoapEnvelope, WireBytesAreTheEnvelopeTextInUTF8)
{
    struct Case {
        const char* name;
        const wchar_t* msgName;
        const wchar_t* ns;
        std::vector<const wchar_t*> texts;
    };
    const Case cases[] = {
        {"no contents, no namespace", L"echo", L"", {}},
        {"markup characters and non-BMP text", L"echo", L"urn:orsavel-test",
         {L"a & b < c > d ]]> e", L"\U0001F600 \u00e9 \u20ac", L"", L"'quoted' \"double\""}},
        {"namespace needing escapes", L"getThing", L"urn:a&b\"c<d>", {L"x"}},
        {"long contents", L"getList", L"urn:x", std::vector<const wchar_t*>(200, L"entry text of some length")},
        {"lone surrogate and a value past the last code point", L"echo", L"urn:x", {L"a\xD800z", L"b\x110000y"}},
        {"empty name", L"", L"urn:x", {L"v"}},
        {"name with a blank and a non-ASCII letter", L"get \u00c4rger", L"urn:x", {L"v"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextsMessage m(c.msgName);
        m.SetNamespace(c.ns);
        for (const wchar_t* t : c.texts)
            m.texts.Add(Utils::CStringW(t));
        const Utils::CStringA expected = Utils::UnicodeToUTF8(static_cast<const wchar_t*>(m.Serialize()));
        std::string wire = "kept";
        m.SerializeUTF8(wire);
        EXPECT_EQ(wire, "kept" + std::string(static_cast<const char*>(expected), static_cast<size_t>(expected.GetLength())));
    }
}

TEST(SoapEnvelope, ReadingNeedsEnvelopeThenBody)
{
    struct Case {
        const char* name;
        const wchar_t* doc;
        bool read;
    };
    const Case cases[] = {
        {"unprefixed", L"<Envelope><Body><anyResponse><text>1</text></anyResponse></Body></Envelope>", true},
        {"other prefix", L"<S:Envelope xmlns:S=\"x\"><S:Body><r><text>1</text></r></S:Body></S:Envelope>", true},
        {"header first", L"<Envelope><Header/><Body><r><text>1</text></r></Body></Envelope>", false},
        {"no envelope", L"<Body><r><text>1</text></r></Body>", false},
        {"empty body", L"<Envelope><Body/></Envelope>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextsMessage m;
        m.Deserialize(Utils::CStringW(c.doc));
        EXPECT_EQ(m.read, c.read);
        EXPECT_EQ(m.texts.GetSize(), c.read ? 1u : 0u);
    }
}

} // namespace
