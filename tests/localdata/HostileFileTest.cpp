// Hostile files: far too large, nested ten thousand deep, not UTF-8, cut off. Each gives its
// defined result or a clear error, with memory bounded.
#include <sys/resource.h>

#include "LocalDataTestSupport.h"
#include "core/TextConversion.h"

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

// The copies of a file set aside in the folder.
std::vector<std::string> Aside(const CTempFolder& folder, const char* name)
{
    std::vector<std::string> found;
    const std::string prefix = std::string(name) + ".damaged-";
    for (const auto& entry : std::filesystem::directory_iterator(folder.root))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(entry.path().string());
    return found;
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

// Files of 100 MB are refused unread: the configuration read reports 1, the contact read 1, the
// data in memory stays, and each file is set aside whole, not replaced by an empty one.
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
    for (const char* name : {"config.xml", "contacts.xml", "userprofile.xml", "addresses.xml", "dirservers.xml"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(std::filesystem::exists(folder.File(name)));
        const std::vector<std::string> aside = Aside(folder, name);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(std::filesystem::file_size(aside[0]), 100u * 1024 * 1024);
        EXPECT_EQ(ModeOf(aside[0]), 0600u);
    }
    EXPECT_LT(PeakKilobytes() - before, 64 * 1024);
}

// Each row: a file, its content, and what the adaptor makes of it after a configuration read and
// a contact read. A file that does not parse whole fails its read and goes aside; an empty one is
// an empty list.
TEST(HostileFiles, DeepInvalidAndCutOffFiles)
{
    struct Case {
        const char* name;
        const char* file;
        std::string content;
        eReturnCode readStatus;
        eReturnCode contactsStatus;
        unsigned int modes;
    } cases[] = {
        {"contacts nested deep", "contacts.xml", Nested("Contactlist", 10000), eRC_SUCCESS, eRC_FAILED, 4},
        {"profile nested deep", "userprofile.xml", Nested("UserModelist", 10000), eRC_FAILED, eRC_SUCCESS, 4},
        {"one contact nested deep", "contacts.xml",
         "<Contactlist><Contact><id>1</id>" + Nested("notes", 10000) + "</Contact></Contactlist>", eRC_SUCCESS,
         eRC_FAILED, 4},
        {"config nested deep", "config.xml", "<version>1</version>" + Nested("parameter", 10000), eRC_FAILED,
         eRC_SUCCESS, 4},
        {"contacts invalid UTF-8", "contacts.xml",
         "<Contactlist><Contact><id>1</id><lastName>\xc3\x28\xff</lastName></Contact></Contactlist>", eRC_SUCCESS,
         eRC_FAILED, 4},
        {"contacts without end tag", "contacts.xml", "<Contactlist><Contact><id>3</id><lastName>x", eRC_SUCCESS,
         eRC_FAILED, 4},
        {"profile without end tag", "userprofile.xml", "<UserModelist><UserMode><id>9</id>", eRC_FAILED, eRC_SUCCESS,
         4},
        {"addresses with a second root", "addresses.xml", "<UserAddresslist/><UserAddresslist/>", eRC_FAILED,
         eRC_SUCCESS, 4},
        {"empty contacts file", "contacts.xml", "", eRC_SUCCESS, eRC_SUCCESS, 4},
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
        EXPECT_EQ(adaptor.GetContacts(contacts, 0, -1), c.contactsStatus);
        EXPECT_EQ(contacts.GetSize(), 0u);
        Utils::CArray<Msg::CUserMode> modes;
        adaptor.GetAllUserModes(modes);
        EXPECT_EQ(modes.GetSize(), c.modes);
        const bool damaged = !c.content.empty();
        const std::vector<std::string> aside = Aside(folder, c.file);
        ASSERT_EQ(aside.size(), damaged ? 1u : 0u);
        if (damaged) {
            EXPECT_EQ(ReadAll(aside[0]), c.content);
        }
        // A contact is added only to a list that was read.
        Msg::CContact added;
        EXPECT_EQ(adaptor.AddContact(added), c.contactsStatus);
        EXPECT_EQ(added.id, c.contactsStatus == eRC_SUCCESS ? 1 : -1);
    }
}

// The user's files damaged as a crash or a disk damages them: cut in the middle, a block of zeros
// at a third, grown past the size bound. Each read fails and reports it, the damaged file is kept
// aside unchanged, and nothing is written over it from what could not be read.
TEST(HostileFiles, DamagedFilesAreKeptAsideAndNeverOverwritten)
{
    constexpr int kCount = 40;
    Msg::CConfigData config;
    config.version = L"12";
    for (int i = 0; i < kCount; ++i)
        config.parameter.Add(Param((L"Parameter" + std::to_wstring(i)).c_str(), std::wstring(20, L'v')));
    Utils::CStringW configText;
    CLocalDataAdaptor::Serialize(config, configText);
    Utils::CArray<Msg::CContact> list;
    for (int i = 0; i < kCount; ++i) {
        Msg::CContact contact;
        contact.id = i + 1;
        contact.lastName = (L"Contact " + std::to_wstring(i)).c_str();
        list.Add(contact);
    }
    Utils::CStringW contactsText;
    CLocalDataAdaptor::Serialize(list, contactsText);
    const std::string whole[2] = {Utils::UnicodeToUTF8(configText.GetBuffer()).GetBuffer(),
                                  Utils::UnicodeToUTF8(contactsText.GetBuffer()).GetBuffer()};
    auto cut = [](const std::string& text) { return text.substr(0, text.size() / 2); };
    auto zeros = [](const std::string& text) {
        std::string damaged = text;
        damaged.replace(text.size() / 3, 512, std::string(512, '\0'));
        return damaged;
    };
    auto large = [](const std::string& text) {
        return text + "<!--" + std::string(static_cast<size_t>(CLocalDataAdaptor::kMaxFileBytes), ' ') + "-->";
    };
    struct Damage {
        const char* name;
        std::function<std::string(const std::string&)> make;
    } damages[] = {{"cut in the middle", cut}, {"zeros at a third", zeros}, {"over the size bound", large}};
    for (const Damage& damage : damages) {
        for (int file = 0; file < 2; ++file) {
            SCOPED_TRACE(std::string(damage.name) + (file == 0 ? " config.xml" : " contacts.xml"));
            CTempFolder folder;
            const char* name = file == 0 ? "config.xml" : "contacts.xml";
            const std::string bytes = damage.make(whole[file]);
            WriteAll(folder.File(name), bytes);
            CLocalDataAdaptor adaptor(folder.Path());
            if (file == 0) {
                CObserver observer;
                adaptor.RegisterConfigDataObserver(&observer);
                ASSERT_EQ(adaptor.StartConfigDataRead(), eRC_SUCCESS);
                ASSERT_TRUE(observer.WaitReads(1));
                EXPECT_EQ(observer.readStatus, eRC_FAILED);
                EXPECT_EQ(observer.read.parameter.GetSize(), 0u);
                // Read again (the caller tries once more): still failed, nothing made in its place.
                ASSERT_EQ(adaptor.StartConfigDataRead(), eRC_SUCCESS);
                ASSERT_TRUE(observer.WaitReads(2));
                EXPECT_EQ(observer.readStatus, eRC_FAILED);
                adaptor.UnregisterConfigDataObserver(&observer);
                // Nor is a save written in its place.
                eReturnCode written;
                EXPECT_TRUE(Write(adaptor, config, &written));
                EXPECT_EQ(written, eRC_FAILED);
            } else {
                Utils::CArray<Msg::CContact> read;
                EXPECT_EQ(adaptor.GetContacts(read, 0, -1), eRC_FAILED);
                EXPECT_EQ(adaptor.GetContacts(read, 0, -1), eRC_FAILED);
                Msg::CContact added;
                added.lastName = L"new";
                EXPECT_EQ(adaptor.AddContact(added), eRC_FAILED);
                EXPECT_EQ(adaptor.DeleteContact(1), eRC_FAILED);
            }
            EXPECT_FALSE(std::filesystem::exists(folder.File(name)));
            const std::vector<std::string> aside = Aside(folder, name);
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_TRUE(ReadAll(aside[0]) == bytes);
            EXPECT_EQ(ModeOf(aside[0]), 0600u);
            if (file == 1) {
                // The user chooses to start empty: an empty list, the damaged one still aside.
                EXPECT_EQ(adaptor.DeleteAllContacts(), eRC_SUCCESS);
                Msg::CContact added;
                EXPECT_EQ(adaptor.AddContact(added), eRC_SUCCESS);
                EXPECT_EQ(added.id, 1);
                EXPECT_TRUE(ReadAll(aside[0]) == bytes);
            }
        }
    }
}

// Only when the caller accepts the readable part is a damaged file's content used; the file still
// goes aside.
TEST(HostileFiles, ReadablePartOnlyWhenAccepted)
{
    Msg::CConfigData config;
    config.version = L"3";
    for (int i = 0; i < 40; ++i)
        config.parameter.Add(Param((L"P" + std::to_wstring(i)).c_str(), L"value"));
    Utils::CStringW text;
    CLocalDataAdaptor::Serialize(config, text);
    const std::string bytes = Utils::UnicodeToUTF8(text.GetBuffer()).GetBuffer();
    CTempFolder folder;
    WriteAll(folder.File("config.xml"), bytes.substr(0, bytes.size() / 2));
    CLocalDataAdaptor adaptor(folder.Path());
    adaptor.AcceptReadablePart(true);
    eReturnCode status;
    CObserver observer;
    adaptor.RegisterConfigDataObserver(&observer);
    ASSERT_EQ(adaptor.StartConfigDataRead(), eRC_SUCCESS);
    ASSERT_TRUE(observer.WaitReads(1));
    adaptor.UnregisterConfigDataObserver(&observer);
    status = observer.readStatus;
    EXPECT_EQ(status, eRC_SUCCESS);
    EXPECT_GT(observer.read.parameter.GetSize(), 10u);
    EXPECT_LT(observer.read.parameter.GetSize(), 40u);
    EXPECT_EQ(Aside(folder, "config.xml").size(), 1u);
    // What was read may now be saved.
    EXPECT_TRUE(Write(adaptor, observer.read, &status));
    EXPECT_EQ(status, eRC_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(folder.File("config.xml")));
}
