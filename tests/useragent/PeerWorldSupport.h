#pragma once
// What the peer programs of the user agent service share: a private home for the XDG folders and
// every line of the core's log in a file of it, for a failing test's reader.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "CoreLogFile.h"
#include "ServiceTestSupport.h"
#include "core/Logger.h"
#include "message/catalogue/Devices.h"
#include "useragent/Account/WJAccount.h"

namespace ServiceTest {

// A fresh folder below /tmp named after the prefix, with the XDG folders of this process inside;
// empty when none could be made.
inline std::string MakePrivateHome(const char* prefix)
{
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return "";
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const std::string folder = pattern + "/" + name;
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        setenv(name, folder.c_str(), 1);
    }
    return pattern;
}

// Every category at the most detailed level into the sink, which the caller keeps.
inline void LogEverythingTo(CFileSink& sink)
{
    Utils::CLogger& logger = Utils::CLogger::Instance();
    logger.SetDebugLogEnabled(true);
    logger.SetLocalLogLevel(7);
    logger.SetCategories(Utils::CStringW(L"ALL"));
    logger.AddAdaptor(&sink, true);
    logger.Start();
}

// What a peer suite asks of the delegate's lines, running its main thread while it waits.
class CHeardLines {
public:
    CHeardLines(CTestMainThread& main, CRecordingDelegate& delegate) : m_Main(main), m_Delegate(delegate) {}

    size_t Mark() const { return m_Delegate.lines.size(); }
    int Count(const std::string& line) const
    {
        return static_cast<int>(std::count(m_Delegate.lines.begin(), m_Delegate.lines.end(), line));
    }
    // The lines since `from` that begin with the prefix.
    std::vector<std::string> Since(size_t from, const std::string& prefix) const
    {
        std::vector<std::string> found;
        const std::vector<std::string>& lines = m_Delegate.lines;
        for (size_t i = std::min(from, lines.size()); i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0)
                found.push_back(lines[i]);
        return found;
    }
    // Runs the main thread until a line with the prefix was heard since `from`.
    ::testing::AssertionResult Hears(const std::string& prefix, size_t from, int seconds) const
    {
        if (m_Main.RunUntil([&] { return !Since(from, prefix).empty(); }, std::chrono::seconds(seconds)))
            return ::testing::AssertionSuccess();
        std::string all;
        for (size_t i = from; i < m_Delegate.lines.size(); ++i)
            all += "\n  " + m_Delegate.lines[i];
        return ::testing::AssertionFailure() << "no \"" << prefix << "\" among" << all;
    }

private:
    CTestMainThread& m_Main;
    CRecordingDelegate& m_Delegate;
};

// The fixture of a peer suite whose world (Self::W(), public) has the `main` thread and the
// `delegate`: what its tests ask of the lines heard.
template <class Self>
class CPeerSuite : public ::testing::Test {
protected:
    static CHeardLines Heard() { return {Self::W().main, Self::W().delegate}; }
    static CRecordingDelegate& Delegate() { return Self::W().delegate; }
    static int Count(const std::string& line) { return Heard().Count(line); }
    static size_t Mark() { return Heard().Mark(); }
    static std::vector<std::string> Since(size_t from, const std::string& prefix) { return Heard().Since(from, prefix); }
    static ::testing::AssertionResult Hears(const std::string& prefix, size_t from, int seconds = 20)
    {
        return Heard().Hears(prefix, from, seconds);
    }
};

// alice's account at the server on 127.0.0.1 over UDP, with her password.
inline std::shared_ptr<WJAccount> AliceAccount(const std::string& password)
{
    auto account = std::make_shared<WJAccount>();
    account->setExtension("alice");
    account->setPassword(password);
    account->setSipDomain("127.0.0.1");
    account->setSipProxy("127.0.0.1");
    account->setSipTransport(0);
    return account;
}

// One of the endpoint's feature buttons by the feature's identifier, at a location, as the
// profile-server adaptor posts them after the login.
inline Msg::CZTFFeatureButton FnuButton(const wchar_t* fnu, int location)
{
    Msg::CZTFFeatureButton button;
    button.type = Msg::eZTF_FEATURE_BUTTON_TYPE_FNU;
    button.FNUType = fnu;
    button.location = location;
    button.hasLocation = true;
    return button;
}

} // namespace ServiceTest
