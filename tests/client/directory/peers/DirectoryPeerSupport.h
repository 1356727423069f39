#pragma once
// The directory search tests' surroundings: the configured core (for the sealed password), the
// contacts' services with their settings, certificates made once per suite, slapd servers in
// folders of their own, and every interface log line captured, so that no test password may
// appear in one.

#include <gtest/gtest.h>

#include <mutex>

#include "../../../peers/Slapd.h"
#include "../../../useragent/ConfiguredTest.h"
#include "../../contacts/ContactsTestSupport.h"
#include "../DirectoryTestSupport.h"
#include "Client/Contacts/LDAPCredentials.h"
#include "Client/Contacts/SearchLDAPContactExecutor.h"

namespace DirectoryTest {

inline constexpr const char* kPeople = "ou=people,dc=example,dc=com";
inline constexpr const char* kReader = "cn=reader,dc=example,dc=com";
inline constexpr const char* kReaderPassword = "reader-secret";

struct CapturedLog {
    static CapturedLog& instance()
    {
        static CapturedLog log;
        return log;
    }
    static void Write(WJCoreLogger::Level, const char* text)
    {
        std::lock_guard<std::mutex> lock(instance().lock);
        instance().lines.emplace_back(text);
    }
    bool Contains(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(this->lock);
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

class DirectoryPeer : public UserAgentTest::CConfiguredTest {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/orsavel-ldap-XXXXXX";
        s_dir = mkdtemp(pattern);
        s_certs = new peertest::TestCertificates(s_dir);
    }
    static void TearDownTestSuite()
    {
        delete s_certs;
        s_certs = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(s_dir, ignored);
    }
    void SetUp() override
    {
        CConfiguredTest::SetUp();
        ASSERT_TRUE(s_certs->ok);
        WJCoreLogger::setUseNSLogFallbackLogging(true);
        WJCoreLogger::setLogTraceEnabled(true);
        WJCoreLogger::setLogDebugEnabled(true);
        {
            std::lock_guard<std::mutex> lock(CapturedLog::instance().lock);
            CapturedLog::instance().lines.clear();
        }
        WJCoreLogger::setSystemLogWriter(&CapturedLog::Write);
        around = std::make_unique<ContactsTest::Surroundings>();
    }
    void TearDown() override
    {
        executor.reset();
        // What the worker still holds is let go before the services go.
        WaitForWorker();
        around.reset();
        WJCoreLogger::setSystemLogWriter(nullptr);
        for (const std::string& secret : secrets)
            EXPECT_FALSE(CapturedLog::instance().Contains(secret)) << "a password reached the log";
        CConfiguredTest::TearDown();
    }
    // The worker has run everything queued before now.
    void WaitForWorker()
    {
        EXPECT_TRUE(WaitForQueue(loop, SearchQueue::ldapSearchQueue()));
    }

    std::unique_ptr<peertest::Slapd> StartSlapd(peertest::Slapd::Options options = {})
    {
        const std::string dir = s_dir + "/slapd" + std::to_string(++s_count);
        auto s = std::make_unique<peertest::Slapd>(dir, *s_certs, options);
        EXPECT_TRUE(s->Start()) << s->Log();
        return s;
    }

    // Simple binds of the reader logged since the offset (slapd logs two BIND lines per bind), once
    // the log holds the line that answers our last request (none: at once).
    size_t ReaderBinds(peertest::Slapd& slapd, size_t from = 0, const std::string& last = "SEARCH RESULT")
    {
        if (!last.empty()) {
            EXPECT_TRUE(slapd.WaitForLog(last, 5000, from));
        }
        return slapd.CountInLog("BIND dn=\"cn=reader,dc=example,dc=com\" method=128", from);
    }

    LDAPCredentials& Settings() { return *around->finder->ldapCredentials(); }
    // The server over StartTLS (or ldaps), the reader's bind when auth is 1.
    void Use(peertest::Slapd& slapd, bool ldaps, int64_t auth, const std::string& user = {},
             const std::string& password = {}, const std::string& host = "127.0.0.1")
    {
        Settings().setServer(host);
        Settings().setPort(std::to_string(ldaps ? slapd.tlsPort : slapd.port));
        if (ldaps)
            Settings().setServer("ldaps://" + host);
        Settings().setSearchBase(kPeople);
        Settings().setSearchScope(4);
        Settings().setAuthType(auth);
        Settings().setUser(user);
        Settings().setPassword(password);
        Settings().setCaCertificateFile(s_certs->ca());
        if (!password.empty())
            secrets.push_back(password);
    }

    SearchLDAPContactExecutor& Executor()
    {
        if (!executor) {
            executor = std::make_unique<SearchLDAPContactExecutor>(*around->finder, loop);
            executor->setDelegate(&delegate);
        }
        return *executor;
    }
    // One search of the text to its end.
    bool Search(const std::string& text, double seconds = 60)
    {
        const int ends = delegate.ends;
        Executor().updateSearchText(text);
        Executor().search();
        return RunUntilEnded(loop, delegate, ends + 1, seconds);
    }

    // Stops the server and starts a search of the text: the request is out and the worker polls.
    bool SearchOnStoppedServer(peertest::Slapd& slapd, const std::string& text)
    {
        slapd.Pause();
        Executor().updateSearchText(text);
        Executor().search();
        return RunUntil(loop, [&] { return executor->searchMsgId() != -1; }, 30);
    }

    static inline std::string s_dir;
    static inline peertest::TestCertificates* s_certs = nullptr;
    static inline int s_count = 0;

    std::unique_ptr<ContactsTest::Surroundings> around;
    RunLoop loop;
    RecordingDelegate delegate;
    std::unique_ptr<SearchLDAPContactExecutor> executor;
    std::vector<std::string> secrets;
};

} // namespace DirectoryTest
