// The configuration file "config.xml": its text form and scanner, the read and write cycles on
// their own threads, and what a restart reads back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "LocalDataTestSupport.h"

using namespace LocalDataTest;

namespace {

std::vector<std::pair<std::wstring, std::wstring>> Pairs(const Msg::CConfigData& data)
{
    std::vector<std::pair<std::wstring, std::wstring>> out;
    for (unsigned int i = 0; i < data.parameter.GetSize(); ++i)
        out.emplace_back(W(data.parameter[i].name), W(data.parameter[i].value));
    return out;
}

} // namespace

TEST(LocalConfigFile, FirstReadCreatesTheFilesAndReportsAnEmptyConfiguration)
{
    CTempFolder folder;
    CLocalDataAdaptor adaptor(folder.Path());
    EXPECT_TRUE(adaptor.IsAdaptorInitialized());
    EXPECT_EQ(W(adaptor.GetAdaptorName()), L"LocalData");
    EXPECT_EQ(adaptor.GetDataSource(), eCONFIG_XML);
    EXPECT_TRUE(adaptor.IsDataStoredLocally());
    EXPECT_TRUE(adaptor.IsAdaptorWritable());
    EXPECT_FALSE(adaptor.IsAuthenticationRequired());

    CObserver observer;
    adaptor.RegisterConfigDataObserver(&observer);
    ASSERT_EQ(adaptor.StartConfigDataRead(), eRC_SUCCESS);
    ASSERT_TRUE(observer.WaitReads(1));
    adaptor.UnregisterConfigDataObserver(&observer);
    EXPECT_EQ(observer.readStatus, eRC_SUCCESS);
    EXPECT_EQ(observer.reporter, static_cast<IBaseDataAdaptor*>(&adaptor));
    EXPECT_EQ(W(observer.read.version), L"1");
    EXPECT_EQ(observer.read.parameter.GetSize(), 0u);
    for (const char* name : {"config.xml", "userprofile.xml", "addresses.xml"}) {
        EXPECT_TRUE(std::filesystem::exists(folder.File(name))) << name;
        EXPECT_EQ(ModeOf(folder.File(name)), 0600u) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.File("dirservers.xml")));
    Utils::CArray<Msg::CUserMode> modes;
    adaptor.GetAllUserModes(modes);
    ASSERT_EQ(modes.GetSize(), 4u);
    EXPECT_TRUE(modes[1].active);
}

// A thousand parameters whose values hold every character that could end a value early, come back
// from a restart unchanged; the file is the user's alone.
TEST(LocalConfigFile, ThousandParametersSurviveARestart)
{
    CTempFolder folder;
    const std::wstring hostile[] = {L"a & b < c > d \" e ' f",
                                    L"</value>",
                                    L"<value/>",
                                    L"</parameter><parameter><name>x</name><value>y</value></parameter>",
                                    L"\U0001F600 \U00010348 \u00e9",
                                    L"",
                                    L"&amp; stays &amp;",
                                    L"<name>n</name>",
                                    L"   spaced   ",
                                    L"line\r\nbreak"};
    Msg::CConfigData data;
    data.version = L"1700000000";
    for (int i = 0; i < 1000; ++i) {
        std::wstring name = L"Param" + std::to_wstring(i);
        data.parameter.Add(Param(name.c_str(), hostile[i % 10] + std::to_wstring(i)));
    }
    data.parameter.Add(Param(L"EmptyValue", L""));
    {
        CLocalDataAdaptor adaptor(folder.Path());
        eReturnCode status;
        ASSERT_TRUE(Write(adaptor, data, &status));
        EXPECT_EQ(status, eRC_SUCCESS);
    }
    EXPECT_EQ(ModeOf(folder.File("config.xml")), 0600u);
    eReturnCode status;
    const Msg::CConfigData back = ReadBack(folder, &status);
    EXPECT_EQ(status, eRC_SUCCESS);
    EXPECT_EQ(W(back.version), L"1700000000");
    EXPECT_EQ(Pairs(back), Pairs(data));
}

// The scanner over files as earlier versions wrote them (values raw) and as the edge cases of
// the format give them; a file that is not whole, or not UTF-8, is a failed read and goes aside.
TEST(LocalConfigFile, ScannerReadsRawAndEdgeCaseFiles)
{
    const char* head = "<ConfigData xmlns=\"x\">\r\n";
    struct Case {
        const char* name;
        std::string body;
        eReturnCode status;
        std::wstring version;
        std::vector<std::pair<std::wstring, std::wstring>> parameters;
    } cases[] = {
        {"raw values", "<version>7</version>\r\n<parameter>\r\n<name>A</name>\r\n<value>x & y</value>\r\n</parameter>\r\n"
                       "<parameter>\r\n<name>B</name>\r\n<value>1 < 2</value>\r\n</parameter>\r\n</ConfigData>",
         eRC_SUCCESS, L"7", {{L"A", L"x & y"}, {L"B", L"1 < 2"}}},
        {"no version", "<parameter><name>A</name><value>1</value></parameter></ConfigData>", eRC_SUCCESS, L"1", {}},
        {"empty version", "<version></version><parameter><name>A</name><value>1</value></parameter></ConfigData>",
         eRC_SUCCESS, L"1", {}},
        {"empty-element version", "<version/><parameter><name>A</name><value>1</value></parameter></ConfigData>",
         eRC_SUCCESS, L"1", {}},
        {"empty-element value", "<version>2</version><parameter><name>A</name><value/></parameter></ConfigData>",
         eRC_SUCCESS, L"2", {{L"A", L""}}},
        {"last value missing",
         "<version>2</version><parameter><name>A</name><value>1</value></parameter><parameter><name>B</name>"
         "</parameter></ConfigData>",
         eRC_SUCCESS, L"2", {{L"A", L"1"}}},
        {"ampersand without entity", "<version>4</version><parameter><name>A</name><value>&x; &amp &</value>"
                                     "</parameter></ConfigData>", eRC_SUCCESS, L"4", {{L"A", L"&x; &amp &"}}},
        {"missing end tag", "<version>3</version><parameter><name>A</name><value>1", eRC_FAILED, L"", {}},
        {"without the root's end", "<version>3</version><parameter><name>A</name><value>1</value></parameter>",
         eRC_FAILED, L"", {}},
        {"text between the parameters", "<version>3</version>junk<parameter><name>A</name><value>1</value>"
                                        "</parameter></ConfigData>", eRC_FAILED, L"", {}},
        {"invalid UTF-8", "<version>5</version><parameter><name>A</name><value>\xff\xfe</value></parameter>"
                          "</ConfigData>", eRC_FAILED, L"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempFolder folder;
        WriteAll(folder.File("config.xml"), head + c.body);
        eReturnCode status;
        const Msg::CConfigData back = ReadBack(folder, &status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(W(back.version), c.version);
        EXPECT_EQ(Pairs(back), c.parameters);
        EXPECT_EQ(std::filesystem::exists(folder.File("config.xml")), c.status == eRC_SUCCESS);
    }
}

TEST(LocalConfigFile, ParameterHelpers)
{
    Msg::CConfigData data;
    EXPECT_TRUE(CLocalDataAdaptor::AddReplaceParameter(data, L"A", L"1"));
    EXPECT_FALSE(CLocalDataAdaptor::AddReplaceParameter(data, L"A", L"1"));
    EXPECT_TRUE(CLocalDataAdaptor::AddReplaceParameter(data, L"A", L"2"));
    EXPECT_TRUE(CLocalDataAdaptor::AddReplaceParameter(data, L"B", L"3"));
    ASSERT_EQ(data.parameter.GetSize(), 2u);
    Msg::CStringParameter found;
    EXPECT_TRUE(CLocalDataAdaptor::LookupParameter(data, L"A", found));
    EXPECT_EQ(W(found.value), L"2");
    EXPECT_FALSE(CLocalDataAdaptor::LookupParameter(data, L"a", found));
}

// While a cycle runs (the reader held in opening a FIFO that stands in for "config.xml"), both
// starts answer 2 and take nothing; the cycle then ends with its report.
TEST(LocalConfigFile, BusyWhileACycleRuns)
{
    CTempFolder folder;
    ASSERT_EQ(::mkfifo(folder.File("config.xml").c_str(), 0600), 0);
    CLocalDataAdaptor adaptor(folder.Path());
    CObserver observer;
    adaptor.RegisterConfigDataObserver(&observer);
    ASSERT_EQ(adaptor.StartConfigDataRead(), eRC_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Msg::CConfigData data;
    data.version = L"2";
    EXPECT_EQ(adaptor.StartConfigDataRead(), eRC_IN_PROGRESS);
    EXPECT_EQ(adaptor.StartConfigDataWrite(data), eRC_IN_PROGRESS);
    // Opening the FIFO's other end lets the reader go on; a FIFO is no file to read.
    const int end = ::open(folder.File("config.xml").c_str(), O_WRONLY);
    ASSERT_GE(end, 0);
    ::close(end);
    ASSERT_TRUE(observer.WaitReads(1));
    adaptor.UnregisterConfigDataObserver(&observer);
    EXPECT_EQ(observer.readStatus, eRC_FAILED);
    EXPECT_EQ(observer.writes, 0);
}

// A write in which one file cannot be replaced still writes the other two and reports 1.
TEST(LocalConfigFile, WriteWithOneUnwritableFileReportsFailure)
{
    CTempFolder folder;
    std::filesystem::create_directory(folder.File("userprofile.xml"));
    std::filesystem::create_directory(folder.File("userprofile.xml/keep"));
    CLocalDataAdaptor adaptor(folder.Path());
    Msg::CConfigData data;
    data.version = L"9";
    data.parameter.Add(Param(L"A", L"1"));
    eReturnCode status;
    ASSERT_TRUE(Write(adaptor, data, &status));
    EXPECT_EQ(status, eRC_FAILED);
    EXPECT_NE(ReadAll(folder.File("config.xml")).find("<value>1</value>"), std::string::npos);
    EXPECT_NE(ReadAll(folder.File("addresses.xml")).find("UserAddresslist"), std::string::npos);
    // No temporary file is left behind.
    int entries = 0;
    for (auto& entry : std::filesystem::directory_iterator(folder.root)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 3);
}

// Destroying the adaptor while its writer still reports waits for the report to finish.
TEST(LocalConfigFile, DestroyWaitsForARunningCycle)
{
    CTempFolder folder;
    auto* adaptor = new CLocalDataAdaptor(folder.Path());
    CObserver observer;
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    observer.hook = [&] {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finished = true;
    };
    adaptor->RegisterConfigDataObserver(&observer);
    Msg::CConfigData data;
    data.version = L"1";
    ASSERT_EQ(adaptor->StartConfigDataWrite(data), eRC_SUCCESS);
    while (!inside)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    delete adaptor;
    EXPECT_TRUE(finished);
}

// A cycle that has reported is over for its caller: a write started at once after the read's
// report is taken (the configuration manager saves right after its start-up read and does not
// retry).
TEST(LocalConfigFile, StartRightAfterAReportIsAccepted)
{
    CTempFolder folder;
    CLocalDataAdaptor adaptor(folder.Path());
    CObserver observer;
    adaptor.RegisterConfigDataObserver(&observer);
    Msg::CConfigData data;
    data.version = L"3";
    for (int i = 1; i <= 20; ++i) {
        ASSERT_EQ(adaptor.StartConfigDataRead(), eRC_SUCCESS) << i;
        ASSERT_TRUE(observer.WaitReads(i));
        ASSERT_EQ(adaptor.StartConfigDataWrite(data), eRC_SUCCESS) << i;
        ASSERT_TRUE(observer.WaitWrites(i));
    }
    adaptor.UnregisterConfigDataObserver(&observer);
}
