// Hostile files: far too large, nested ten thousand deep, not UTF-8, cut off. Each gives its
// defined result or a clear error, with memory bounded.
#include <sys/resource.h>

#include "LocalDataTestSupport.h"

using namespace LocalDataTest;

namespace {

long PeakKilobytes()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void MakeHuge(const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out << "<ConfigData><version>1</version>";
    out.close();
    std::filesystem::resize_file(path, 100u * 1024 * 1024);
}

std::string Nested(const char* root, int depth)
{
    std::string text = std::string("<") + root + ">";
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text + "</" + root + ">";
}

} // namespace

// Files of 100 MB are refused unread: the configuration read reports 1, the contact read 1, and
// the data in memory stays.
TEST(HostileFiles, HugeFilesAreRefusedUnread)
{
    CTempFolder folder;
    for (const char* name : {"config.xml", "contacts.xml", "userprofile.xml", "addresses.xml", "dirservers.xml"})
        MakeHuge(folder.File(name));
    const long before = PeakKilobytes();
    CLocalDataAdaptor adaptor(folder.Path());
    eReturnCode status;
    const Msg::CConfigData read = ReadBack(folder, &status);
    EXPECT_EQ(status, eRC_FAILED);
    EXPECT_EQ(read.parameter.GetSize(), 0u);
    Utils::CArray<Msg::CContact> contacts;
    EXPECT_EQ(adaptor.GetContacts(contacts, 0, -1), eRC_FAILED);
    Utils::CArray<Msg::CUserMode> modes;
    adaptor.GetAllUserModes(modes);
    EXPECT_EQ(modes.GetSize(), 4u);
    // The refused files are not replaced by empty ones.
    EXPECT_EQ(std::filesystem::file_size(folder.File("config.xml")), 100u * 1024 * 1024);
    EXPECT_LT(PeakKilobytes() - before, 64 * 1024);
}

// Each row: a file, its content, and what the adaptor makes of it after a configuration read and
// a contact read.
TEST(HostileFiles, DeepInvalidAndCutOffFiles)
{
    struct Case {
        const char* name;
        const char* file;
        std::string content;
        eReturnCode readStatus;
        unsigned int contacts;
        unsigned int modes;
        std::wstring firstLastName;
    } cases[] = {
        {"contacts nested deep", "contacts.xml", Nested("Contactlist", 10000), eRC_SUCCESS, 0, 4, L""},
        {"profile nested deep", "userprofile.xml", Nested("UserModelist", 10000), eRC_SUCCESS, 0, 4, L""},
        {"one contact nested deep", "contacts.xml",
         "<Contactlist><Contact><id>1</id>" + Nested("notes", 10000) + "</Contact></Contactlist>", eRC_SUCCESS, 0, 4,
         L""},
        {"config nested deep", "config.xml", "<version>1</version>" + Nested("parameter", 10000), eRC_SUCCESS, 0, 4,
         L""},
        {"contacts invalid UTF-8", "contacts.xml",
         "<Contactlist><Contact><id>1</id><lastName>\xc3\x28\xff</lastName></Contact></Contactlist>", eRC_SUCCESS, 1,
         4, L"\u00c3(\u00ff"},
        {"contacts without end tag", "contacts.xml", "<Contactlist><Contact><id>3</id><lastName>x", eRC_SUCCESS, 0, 4,
         L""},
        {"profile without end tag", "userprofile.xml", "<UserModelist><UserMode><id>9</id>", eRC_SUCCESS, 0, 4, L""},
        {"empty contacts file", "contacts.xml", "", eRC_SUCCESS, 0, 4, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempFolder folder;
        WriteAll(folder.File(c.file), c.content);
        CLocalDataAdaptor adaptor(folder.Path());
        CObserver observer;
        adaptor.RegisterConfigDataObserver(&observer);
        ASSERT_EQ(adaptor.StartConfigDataRead(), eRC_SUCCESS);
        ASSERT_TRUE(observer.WaitReads(1));
        adaptor.UnregisterConfigDataObserver(&observer);
        EXPECT_EQ(observer.readStatus, c.readStatus);
        Utils::CArray<Msg::CContact> contacts;
        EXPECT_EQ(adaptor.GetContacts(contacts, 0, -1), eRC_SUCCESS);
        ASSERT_EQ(contacts.GetSize(), c.contacts);
        if (c.contacts > 0)
            EXPECT_EQ(W(contacts[0].lastName), c.firstLastName);
        Utils::CArray<Msg::CUserMode> modes;
        adaptor.GetAllUserModes(modes);
        EXPECT_EQ(modes.GetSize(), c.modes);
        // The next contact still gets a sound id.
        Msg::CContact added;
        ASSERT_EQ(adaptor.AddContact(added), eRC_SUCCESS);
        EXPECT_EQ(added.id, c.contacts > 0 ? 2 : 1);
    }
}
