// Crash safety: child processes rewrite the files in a loop and are killed at random moments;
// a write that the file-size limit stops leaves the old file. Each suite runs in its own process,
// so the children are forked from a process without other threads.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "LocalDataTestSupport.h"
#include "core/TextConversion.h"

using namespace LocalDataTest;

namespace {

constexpr int kContacts = 20;
constexpr int kParameters = 3000;

std::wstring Gen(int generation) { return L"gen-" + std::to_wstring(generation); }

Msg::CConfigData ConfigOf(int generation)
{
    Msg::CConfigData data;
    data.version = std::to_wstring(generation).c_str();
    for (int i = 0; i < kParameters; ++i)
        data.parameter.Add(Param((L"P" + std::to_wstring(i)).c_str(), Gen(generation) + L" <&> padding padding"));
    return data;
}

// The generation a file holds, or -1 when it is not whole and consistent.
int ConfigGeneration(const std::string& path)
{
    Msg::CConfigData data;
    CLocalDataAdaptor::Deserialize(Utils::UTF8ToUnicode(ReadAll(path).c_str()), data);
    if (data.parameter.GetSize() != kParameters)
        return -1;
    const int generation = data.version.ToInt();
    for (unsigned int i = 0; i < data.parameter.GetSize(); ++i)
        if (W(data.parameter[i].value) != Gen(generation) + L" <&> padding padding")
            return -1;
    return generation;
}

int ContactsGeneration(const std::string& path)
{
    Utils::CArray<Msg::CContact> list;
    CLocalDataAdaptor::Deserialize(Utils::UTF8ToUnicode(ReadAll(path).c_str()), list);
    if (list.GetSize() != kContacts)
        return -1;
    const std::wstring name = W(list[0].lastName);
    if (name.rfind(L"gen-", 0) != 0 || W(list[0].notes) != name)
        return -1;
    return std::stoi(name.substr(4));
}

int ProfileGeneration(const std::string& path)
{
    Utils::CArray<Msg::CUserMode> modes;
    CLocalDataAdaptor::Deserialize(Utils::UTF8ToUnicode(ReadAll(path).c_str()), modes);
    if (modes.GetSize() != 4)
        return -1;
    const std::wstring label = W(modes[1].label);
    if (label.rfind(L"gen-", 0) != 0 || W(modes[1].note) != label)
        return -1;
    return std::stoi(label.substr(4));
}

// Generation 0 of the three files, written by the parent.
void WriteGenerationZero(const CTempFolder& folder)
{
    CLocalDataAdaptor adaptor(folder.Path());
    Utils::CArray<Msg::CContact> list;
    for (int i = 0; i < kContacts; ++i) {
        Msg::CContact c;
        c.id = i + 1;
        c.lastName = Gen(0).c_str();
        c.notes = Gen(0).c_str();
        c.firstName = std::wstring(5000, L'x').c_str();
        list.Add(c);
    }
    Utils::CStringW contacts;
    CLocalDataAdaptor::Serialize(list, contacts);
    ASSERT_TRUE(CLocalDataAdaptor::WriteWholeFile(adaptor.ContactsFilePath(), contacts));
    Msg::CUserMode office;
    office.id = L"2";
    office.label = Gen(0).c_str();
    office.note = Gen(0).c_str();
    ASSERT_EQ(adaptor.UpdateUserMode(office), eRC_SUCCESS);
    ASSERT_TRUE(CLocalDataAdaptor::WriteWholeFile(adaptor.ConfigFilePath(), [] {
        Utils::CStringW text;
        CLocalDataAdaptor::Serialize(ConfigOf(0), text);
        return text;
    }()));
}

struct Report {
    char file;
    int generation;
};

// The child: rewrites each file with the next generation, forever, and reports every finished
// write through the pipe (one small write each, so the parent never sees half a report).
[[noreturn]] void RewriteForever(const CTempFolder& folder, int reportFd)
{
    CLocalDataAdaptor adaptor(folder.Path());
    Utils::CArray<Msg::CContact> list;
    adaptor.GetContacts(list, 0, -1);
    // Ready: the moments of the kill are counted from here, whatever the start-up cost.
    Report ready{'r', 0};
    if (::write(reportFd, &ready, sizeof ready) < 0)
        ::_exit(3);
    for (int generation = 1;; ++generation) {
        const Utils::CStringW name = Gen(generation).c_str();
        Msg::CContact first = list[0];
        first.lastName = name;
        first.notes = name;
        bool ok = adaptor.UpdateContact(first) == eRC_SUCCESS;
        Utils::CStringW text;
        Report report{'c', generation};
        if (ok && ::write(reportFd, &report, sizeof report) < 0)
            ::_exit(3);
        CLocalDataAdaptor::Serialize(ConfigOf(generation), text);
        ok = CLocalDataAdaptor::WriteWholeFile(adaptor.ConfigFilePath(), text);
        report = {'f', generation};
        if (ok && ::write(reportFd, &report, sizeof report) < 0)
            ::_exit(3);
        Msg::CUserMode office;
        office.id = L"2";
        office.label = name;
        office.note = name;
        ok = adaptor.UpdateUserMode(office) == eRC_SUCCESS;
        report = {'p', generation};
        if (ok && ::write(reportFd, &report, sizeof report) < 0)
            ::_exit(3);
    }
}

} // namespace

TEST(CrashSafety, KilledWritersLeaveTheOldOrTheNewFile)
{
    CTempFolder folder;
    std::mt19937 random(62);
    std::uniform_int_distribution<int> delayUs(200, 80000);
    int sawNew = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each round starts from generation 0 again, so the expected generations stay small.
        WriteGenerationZero(folder);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            RewriteForever(folder, fds[1]);
        }
        ::close(fds[1]);
        Report report{};
        ASSERT_EQ(::read(fds[0], &report, sizeof report), static_cast<ssize_t>(sizeof report));
        ASSERT_EQ(report.file, 'r');
        int done[3] = {0, 0, 0};
        auto take = [&done](const Report& r) { done[r.file == 'c' ? 0 : r.file == 'f' ? 1 : 2] = r.generation; };
        // Every fourth round kills only after all three files were replaced once, so that new
        // files are seen however slow the machine; the others at any moment from the start.
        if (round % 4 == 0)
            while (report.file != 'p' && ::read(fds[0], &report, sizeof report) == sizeof report)
                take(report);
        ::usleep(static_cast<useconds_t>(delayUs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        while (::read(fds[0], &report, sizeof report) == sizeof report)
            take(report);
        ::close(fds[0]);
        const int found[3] = {ContactsGeneration(folder.File("contacts.xml")),
                              ConfigGeneration(folder.File("config.xml")),
                              ProfileGeneration(folder.File("userprofile.xml"))};
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE("file " + std::to_string(f));
            EXPECT_TRUE(found[f] == done[f] || found[f] == done[f] + 1)
                << "holds " << found[f] << ", last finished " << done[f];
            sawNew += found[f] > 0;
        }
    }
    // The children got far enough to replace files, so the checks above saw real writes.
    EXPECT_GT(sawNew, 0);
    // Temporary files of cut-short writes are removed when the adaptor next starts.
    CLocalDataAdaptor next(folder.Path());
    for (auto& entry : std::filesystem::directory_iterator(folder.root))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
}

// A write that the file-size limit stops fails with 1 and leaves the old file as it was.
TEST(CrashSafety, WriteStoppedByTheFileSizeLimitKeepsTheOldFile)
{
    CTempFolder folder;
    {
        CLocalDataAdaptor adaptor(folder.Path());
        Utils::CArray<Msg::CContact> list;
        adaptor.GetContacts(list, 0, -1);
        Msg::CContact c;
        c.lastName = L"old";
        ASSERT_EQ(adaptor.AddContact(c), eRC_SUCCESS);
        ASSERT_EQ(adaptor.ActivateUserMode(L"1"), eRC_SUCCESS);
        ASSERT_TRUE(CLocalDataAdaptor::WriteWholeFile(adaptor.ConfigFilePath(), L"<ConfigData/>"));
    }
    const std::string before[3] = {ReadAll(folder.File("contacts.xml")), ReadAll(folder.File("userprofile.xml")),
                                   ReadAll(folder.File("config.xml"))};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        CLocalDataAdaptor adaptor(folder.Path());
        Utils::CArray<Msg::CContact> list;
        adaptor.GetContacts(list, 0, -1);
        Msg::CContact big;
        big.notes = std::wstring(10000, L'n').c_str();
        int failures = 0;
        failures += adaptor.AddContact(big) == eRC_FAILED ? 0 : 1;
        Msg::CUserMode mode;
        mode.id = L"2";
        mode.label = std::wstring(10000, L'l').c_str();
        failures += adaptor.UpdateUserMode(mode) == eRC_FAILED ? 0 : 2;
        // The configuration goes through the same replacement (the writer thread's own report of
        // a failed file is shown elsewhere; no thread is started in a forked child).
        Msg::CConfigData data;
        data.version = L"2";
        data.parameter.Add(Param(L"Big", std::wstring(10000, L'v')));
        Utils::CStringW text;
        CLocalDataAdaptor::Serialize(data, text);
        failures += CLocalDataAdaptor::WriteWholeFile(adaptor.ConfigFilePath(), text) ? 4 : 0;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll(folder.File("contacts.xml")), before[0]);
    EXPECT_EQ(ReadAll(folder.File("userprofile.xml")), before[1]);
    EXPECT_EQ(ReadAll(folder.File("config.xml")), before[2]);
    for (auto& entry : std::filesystem::directory_iterator(folder.root))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
}
