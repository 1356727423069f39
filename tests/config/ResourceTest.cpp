// The resource manager and its embedded and file adaptors, and the device identity behind
// "res://security/...".

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>
#include <fstream>
#include <string>

#include "../core/TempFolder.h"
#include "core/TextConversion.h"
#include "config/resource/DeviceIdentity.h"
#include "config/resource/EmbeddedResourceAdaptor.h"
#include "config/resource/FileResourceAdaptor.h"
#include "config/resource/ResourceManager.h"

namespace {

using Control::CResource;
using Control::ResourceRef;

std::string Bytes(const ResourceRef& r) { return std::string(reinterpret_cast<const char*>(r->m_pData), r->m_nLength); }

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

void SetModified(const std::string& path, time_t when)
{
    struct utimbuf times {when, when};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// Runs a test inside its own folder, which is the working directory for bare paths.
class InFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.Create("orsavel-res"));
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
        previous = buffer;
        std::filesystem::create_directory(folder.Path("served"));
        std::filesystem::create_directory(folder.Path("outside"));
        ASSERT_EQ(chdir(folder.Path("served").c_str()), 0);
        Control::CDeviceIdentity::SetDataFolder(folder.Path("data"));
        Control::CDeviceIdentity::SetPassPhrase(L"");
    }
    void TearDown() override
    {
        Control::CResourceManager::Destroy();
        Control::CDeviceIdentity::SetDataFolder("");
        Control::CDeviceIdentity::SetPassPhrase(L"");
        ASSERT_EQ(chdir(previous.c_str()), 0);
    }
    TestSupport::TempFolder folder;
    std::string previous;
};

using ResourceManager = InFolder;

TEST_F(ResourceManager, RoutesByPrefix)
{
    WriteFile("settings.txt", "local");
    auto* manager = Control::CResourceManager::Instance();
    EXPECT_EQ(manager, Control::CResourceManager::Instance());
    struct Case {
        const wchar_t* url;
        const char* bytes; // null: no resource
    };
    const Case cases[] = {
        {L"", nullptr},
        {L"res://no/such/file.txt", nullptr},
        {L"settings.txt", "local"}, // a bare path names a local file
        {L"file://settings.txt", "local"},
        {L"RES://config/CombinedParameterSpec.txt", nullptr},
        {L"https://127.0.0.1/", nullptr},
        {L"ftp://127.0.0.1/settings.txt", nullptr},
    };
    for (const Case& c : cases) {
        ResourceRef r = manager->GetResource(c.url, false);
        if (c.bytes == nullptr) {
            EXPECT_EQ(r, nullptr) << std::string(c.url, c.url + wcslen(c.url));
        } else {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(Bytes(r), c.bytes);
        }
    }
    // "res://" names that no embedded file has are not looked for on disk.
    WriteFile("res:", "");
    EXPECT_EQ(manager->GetResource(L"res://settings.txt", false), nullptr);

    EXPECT_NE(manager->GetResourceAdaptor(L"http://"), nullptr);
    EXPECT_EQ(manager->GetResourceAdaptor(L"http"), nullptr);

    // The UTF-16 table read as UTF-8 text ends at its first zero byte.
    Utils::CStringW text;
    ASSERT_TRUE(Control::CResourceManager::GetResourceAsString(L"res://config/CombinedParameterSpec.txt", text));
    EXPECT_EQ(text, L"*");
    ASSERT_TRUE(Control::CResourceManager::GetResourceAsString(L"res://mls/Mlf_English.xml", text));
    EXPECT_NE(std::wstring(text).find(L"<data name=\"languageName\">"), std::wstring::npos);
    Utils::CStringW untouched(L"keep");
    EXPECT_FALSE(Control::CResourceManager::GetResourceAsString(L"res://none", untouched));
    EXPECT_EQ(untouched, L"keep");

    EXPECT_TRUE(manager->Terminate());
    EXPECT_EQ(manager->GetResource(L"res://config/CombinedParameterSpec.txt", false), nullptr);
    EXPECT_EQ(manager->GetResource(L"settings.txt", false), nullptr);
    EXPECT_TRUE(manager->Terminate());
    EXPECT_EQ(Control::CResourceManager::Instance(), manager);
    Control::CResourceManager::Destroy();
    EXPECT_NE(Control::CResourceManager::Instance()->GetResource(L"res://config/CombinedParameterSpec.txt", false),
              nullptr);
}

TEST(EmbeddedResources, LookupAndContents)
{
    Control::CEmbeddedResourceAdaptor adaptor;
    EXPECT_EQ(adaptor.GetResource(L"res://security/sipca_pem.txt", false), nullptr) << "empty before Initialize";
    ASSERT_TRUE(adaptor.Initialize());
    ResourceRef table = adaptor.GetResource(L"res://config/CombinedParameterSpec.txt", false);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table, adaptor.GetResource(L"res://config/CombinedParameterSpec.txt", true));
    for (const wchar_t* missing : {L"res://", L"res:///config/CombinedParameterSpec.txt",
                                   L"res://Config/CombinedParameterSpec.txt", L"file://config/CombinedParameterSpec.txt"})
        EXPECT_EQ(adaptor.GetResource(missing, false), nullptr);

    // Only public material is compiled in: CA certificates that parse as CAs, DH parameters, seed text.
    for (const wchar_t* path : {L"res://security/sipca_pem.txt", L"res://security/kelvane_root_cert.txt",
                                L"res://security/kelvane_call_server_cert.txt"}) {
        ResourceRef r = adaptor.GetResource(path, false);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(Bytes(r).substr(0, 5), "-----");
        EXPECT_EQ(Bytes(r).substr(r->m_nLength - 2), "\r\n");
        BIO* bio = BIO_new_mem_buf(r->m_pData, r->m_nLength);
        X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        ASSERT_NE(certificate, nullptr);
        EXPECT_EQ(X509_check_ca(certificate), 1);
        X509_free(certificate);
        BIO_free(bio);
    }
    ResourceRef dh = adaptor.GetResource(L"res://security/dh1024_pem.txt", false);
    ASSERT_NE(dh, nullptr);
    EXPECT_EQ(Bytes(dh).find("-----BEGIN DH PARAMETERS-----"), 0u);
    ASSERT_NE(adaptor.GetResource(L"res://security/random_pem.txt", false), nullptr);
    ResourceRef logo = adaptor.GetResource(L"res://logo_main.jpg", false);
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(Bytes(logo).substr(0, 4), "\xFF\xD8\xFF\xE0");
    EXPECT_EQ(Bytes(logo).substr(logo->m_nLength - 2), "\xFF\xD9");
    std::size_t count = 0;
    const Control::SEmbeddedFile* files = Control::GetEmbeddedFiles(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string bytes(reinterpret_cast<const char*>(files[i].data), files[i].length);
        EXPECT_EQ(bytes.find("PRIVATE KEY"), std::string::npos) << files[i].path;
    }

    EXPECT_TRUE(adaptor.Terminate());
    EXPECT_EQ(adaptor.GetResource(L"res://config/CombinedParameterSpec.txt", false), nullptr);
}

using DeviceIdentity = InFolder;

TEST_F(DeviceIdentity, MadeOncePerInstallationAndKeptPrivate)
{
    const wchar_t* keyUrl = L"res://security/KelvaneBQDeskPhone_2_1_key.txt";
    const wchar_t* certificateUrl = L"res://security/KelvaneBQDeskPhone_2_1_pem.txt";
    Control::CEmbeddedResourceAdaptor first;
    first.Initialize();
    // Without a pass phrase no key is made.
    EXPECT_EQ(first.GetResource(keyUrl, false), nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder.Path("data/security")));
    // Reading the certificate alone finds none and makes none, also with a pass phrase.
    std::string stored = "left over";
    EXPECT_FALSE(Control::CDeviceIdentity::ReadCertificate(stored));
    EXPECT_TRUE(stored.empty());
    Control::CDeviceIdentity::SetPassPhrase(L"correct horse");
    EXPECT_FALSE(Control::CDeviceIdentity::ReadCertificate(stored));
    EXPECT_FALSE(std::filesystem::exists(folder.Path("data/security")));

    ResourceRef key = first.GetResource(keyUrl, false);
    ResourceRef certificate = first.GetResource(certificateUrl, false);
    ASSERT_NE(key, nullptr);
    ASSERT_NE(certificate, nullptr);
    struct stat info {};
    ASSERT_EQ(stat(folder.Path("data/security").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const char* name : {Control::CDeviceIdentity::kKeyFile, Control::CDeviceIdentity::kCertificateFile}) {
        ASSERT_EQ(stat(folder.Path(std::string("data/security/") + name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }

    // The key opens only with the pass phrase and belongs to the certificate.
    std::string keyText = Bytes(key);
    EXPECT_EQ(keyText.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), 0u);
    BIO* bio = BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size()));
    EXPECT_EQ(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>("wrong")), nullptr);
    BIO_free(bio);
    bio = BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size()));
    EVP_PKEY* privateKey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>("correct horse"));
    BIO_free(bio);
    ASSERT_NE(privateKey, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(privateKey), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(privateKey), 2048);
    bio = BIO_new_mem_buf(certificate->m_pData, certificate->m_nLength);
    X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(x509, nullptr);
    EXPECT_EQ(X509_check_private_key(x509, privateKey), 1);
    EXPECT_EQ(X509_check_ca(x509), 0);
    X509_free(x509);
    EVP_PKEY_free(privateKey);
    // Once stored, it is read back as served.
    ASSERT_TRUE(Control::CDeviceIdentity::ReadCertificate(stored));
    EXPECT_EQ(stored, Bytes(certificate));

    // The next start finds the same identity; another installation gets its own.
    Control::CEmbeddedResourceAdaptor again;
    again.Initialize();
    ASSERT_NE(again.GetResource(keyUrl, false), nullptr);
    EXPECT_EQ(Bytes(again.GetResource(keyUrl, false)), keyText);
    Control::CDeviceIdentity::SetDataFolder(folder.Path("other"));
    Control::CEmbeddedResourceAdaptor elsewhere;
    elsewhere.Initialize();
    ASSERT_NE(elsewhere.GetResource(keyUrl, false), nullptr);
    EXPECT_NE(Bytes(elsewhere.GetResource(keyUrl, false)), keyText);
}

class FileResources : public InFolder {
protected:
    void SetUp() override
    {
        InFolder::SetUp();
        WriteFile(folder.Path("served/a.txt"), "alpha");
        WriteFile(folder.Path("outside/secret.txt"), "secret");
        std::filesystem::create_directory(folder.Path("served/sub"));
        WriteFile(folder.Path("served/sub/b.txt"), "beta");
        adaptor.Initialize();
    }
    ResourceRef Get(const std::string& path)
    {
        return adaptor.GetResource(Utils::ConvertToUnicode(("file://" + path).c_str()), false);
    }
    Control::CFileResourceAdaptor adaptor;
};

TEST_F(FileResources, PathsThatLeaveTheServedFolderAreRefused)
{
    std::filesystem::create_symlink(folder.Path("outside/secret.txt"), folder.Path("served/link-out.txt"));
    std::filesystem::create_symlink(folder.Path("outside"), folder.Path("served/dir-out"));
    std::filesystem::create_symlink(folder.Path("served/sub/b.txt"), folder.Path("served/link-in.txt"));
    struct Case {
        std::string path;
        const char* bytes;
    };
    const Case cases[] = {
        {"a.txt", "alpha"},
        {"sub/b.txt", "beta"},
        {"sub/../a.txt", "alpha"},
        {"link-in.txt", "beta"},
        {folder.Path("served/a.txt"), "alpha"}, // absolute, but inside
        {"../outside/secret.txt", nullptr},
        {"sub/../../outside/secret.txt", nullptr},
        {"link-out.txt", nullptr},
        {"dir-out/secret.txt", nullptr},
        {folder.Path("outside/secret.txt"), nullptr},
        {"/etc/passwd", nullptr},
        {"", nullptr},
        {"missing.txt", nullptr},
        {".", nullptr},
    };
    for (const Case& c : cases) {
        ResourceRef r = Get(c.path);
        if (c.bytes == nullptr) {
            EXPECT_EQ(r, nullptr) << c.path;
        } else {
            ASSERT_NE(r, nullptr) << c.path;
            EXPECT_EQ(Bytes(r), c.bytes) << c.path;
        }
    }
    // Folders added on purpose are served, and then only they.
    ASSERT_TRUE(adaptor.AddServedFolder(folder.Path("outside")));
    ASSERT_NE(Get(folder.Path("outside/secret.txt")), nullptr);
    EXPECT_EQ(Get("a.txt"), nullptr);
}

TEST_F(FileResources, CachedWhileUnchanged)
{
    const std::string path = folder.Path("served/a.txt");
    SetModified(path, 1000000000);
    ResourceRef first = Get("a.txt");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Get("a.txt"), first);
    // Rewritten with the same time: the cached bytes are still served.
    WriteFile(path, "ALPHA");
    SetModified(path, 1000000000);
    EXPECT_EQ(Bytes(Get("a.txt")), "alpha");
    // A new time reads the file again.
    WriteFile(path, "changed");
    SetModified(path, 1000000100);
    ResourceRef second = Get("a.txt");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Bytes(second), "changed");
    EXPECT_EQ(adaptor.FindCachedFile(L"a.txt"), 0);
    // Two spellings, two entries; a deleted file drops its entry.
    ASSERT_NE(Get("./a.txt"), nullptr);
    EXPECT_EQ(adaptor.FindCachedFile(L"./a.txt"), 1);
    std::filesystem::remove(path);
    EXPECT_EQ(Get("a.txt"), nullptr);
    EXPECT_EQ(adaptor.FindCachedFile(L"a.txt"), -1);
    // An empty file is never cached.
    WriteFile(folder.Path("served/empty.txt"), "");
    EXPECT_EQ(Get("empty.txt"), nullptr);
    EXPECT_EQ(adaptor.FindCachedFile(L"empty.txt"), -1);
    adaptor.ClearCache();
    EXPECT_EQ(adaptor.FindCachedFile(L"./a.txt"), -1);
}

} // namespace

namespace {

using ResourceThreads = InFolder;

// Many threads asking at once read whole, unchanged bytes; a teardown while they run waits for the
// requests in flight and leaves every later request empty.
TEST_F(ResourceThreads, ConcurrentRequestsAndTeardown)
{
    WriteFile("shared.txt", std::string(100000, 'z'));
    auto* manager = Control::CResourceManager::Instance();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                ResourceRef r = manager->GetResource(t % 2 ? L"shared.txt" : L"res://security/sipca_pem.txt", false);
                if (r == nullptr || (t % 2 ? r->m_nLength != 100000 || r->m_pData[99999] != 'z'
                                           : r->m_pData[0] != '-'))
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> after{0};
    threads.clear();
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (!stop.load())
                manager->GetResource(L"res://config/CombinedParameterSpec.txt", false);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(manager->Terminate());
    for (int i = 0; i < 50; ++i)
        if (manager->GetResource(L"res://config/CombinedParameterSpec.txt", false) != nullptr)
            ++after;
    stop = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(after.load(), 0);
}

} // namespace
