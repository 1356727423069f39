#include "CertFiles.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "CertMgr.h"
#include "core/File.h"
#include "digcert/DigCert.h"

int cmt_write_file_atomic(const char* path, const void* data, size_t length, unsigned mode)
{
    if (path == nullptr || (data == nullptr && length != 0))
        return -1;
    if (!Utils::WriteFileAtomically(path, data, length, mode)) {
        Dprintf(1, "Unable to write \"%s\"\n", path);
        return -1;
    }
    return 0;
}

int write_mycert_file(const char* path, const char* password, const char* friendlyName, EVP_PKEY* key, X509* cert,
                      STACK_OF(X509) * caCerts)
{
    if (path == nullptr || password == nullptr || key == nullptr || cert == nullptr)
        return -1;
    PKCS12* p12 = PKCS12_create(password, friendlyName, key, cert, caCerts, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 0, 0, 0);
    if (p12 == nullptr) {
        Dprintf(1, "write_mycert_file:PKCS12_create failed\n");
        ossl_print_errors(1);
        return -1;
    }
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    if (length <= 0) {
        Dprintf(1, "write_mycert_file:Unable to encode \"%s\"\n", path);
        return -1;
    }
    const int result = cmt_write_file_atomic(path, der, static_cast<size_t>(length), 0600);
    OPENSSL_free(der);
    return result;
}

char* get_p12_friendlyname(PKCS12* p12, const char* password, int passwordLength)
{
    if (p12 == nullptr)
        return nullptr;
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    char* name = nullptr;
    for (int i = 0; name == nullptr && safes != nullptr && i < sk_PKCS7_num(safes); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        const int type = OBJ_obj2nid(safe->type);
        if (type == NID_pkcs7_data)
            bags = PKCS12_unpack_p7data(safe);
        else if (type == NID_pkcs7_encrypted)
            bags = PKCS12_unpack_p7encdata(safe, password, passwordLength);
        for (int j = 0; name == nullptr && bags != nullptr && j < sk_PKCS12_SAFEBAG_num(bags); ++j)
            name = PKCS12_get_friendlyname(sk_PKCS12_SAFEBAG_value(bags, j));
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    return name;
}

int read_mycert_file(const char* path, const char* password, EVP_PKEY** key, X509** cert, STACK_OF(X509) * *caCerts,
                     char** friendlyName)
{
    if (path == nullptr || password == nullptr || key == nullptr || cert == nullptr)
        return -1;
    BIO* file = BIO_new_file(path, "rb");
    if (file == nullptr) {
        ERR_clear_error();
        return -1;
    }
    PKCS12* p12 = d2i_PKCS12_bio(file, nullptr);
    BIO_free(file);
    if (p12 == nullptr) {
        Dprintf(1, "read_mycert_file:Unable to read \"%s\"\n", path);
        ossl_print_errors(3);
        return -1;
    }
    EVP_PKEY* readKey = nullptr;
    X509* readCert = nullptr;
    STACK_OF(X509)* readCa = nullptr;
    if (PKCS12_parse(p12, password, &readKey, &readCert, &readCa) != 1 || readKey == nullptr || readCert == nullptr) {
        Dprintf(1, "read_mycert_file:Unable to parse \"%s\"\n", path);
        ossl_print_errors(3);
        EVP_PKEY_free(readKey);
        X509_free(readCert);
        sk_X509_pop_free(readCa, X509_free);
        PKCS12_free(p12);
        return -1;
    }
    if (friendlyName != nullptr)
        *friendlyName = get_p12_friendlyname(p12, password, static_cast<int>(std::strlen(password)));
    PKCS12_free(p12);
    *key = readKey;
    *cert = readCert;
    if (caCerts != nullptr)
        *caCerts = readCa;
    else
        sk_X509_pop_free(readCa, X509_free);
    return 0;
}

int write_trustcerts_file(const char* path, STACK_OF(X509) * certs)
{
    if (path == nullptr || certs == nullptr)
        return -1;
    if (sk_X509_num(certs) == 0) {
        Dprintf(3, "store_trustcerts:Trust certs list empty\n");
        return 0;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr)
        return -1;
    bool ok = true;
    for (int i = 0; ok && i < sk_X509_num(certs); ++i)
        ok = PEM_write_bio_X509(bio, sk_X509_value(certs, i)) == 1;
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    const int result = ok ? cmt_write_file_atomic(path, data, static_cast<size_t>(length), 0644) : -1;
    BIO_free(bio);
    return result;
}

STACK_OF(X509) * read_trustcerts_file(const char* path)
{
    if (path == nullptr)
        return nullptr;
    BIO* file = BIO_new_file(path, "r");
    if (file == nullptr) {
        Dprintf(1, "retrieve_trustcerts:Unable to open file \"%s\"\n", path);
        ERR_clear_error();
        return nullptr;
    }
    STACK_OF(X509)* certs = sk_X509_new_null();
    X509* cert;
    while (certs != nullptr && (cert = PEM_read_bio_X509(file, nullptr, nullptr, nullptr)) != nullptr)
        if (sk_X509_push(certs, cert) <= 0)
            X509_free(cert);
    ERR_clear_error();
    BIO_free(file);
    return certs;
}

// ---- Device identity and paths ----

namespace {

std::mutex& ConfigLock()
{
    static std::mutex lock;
    return lock;
}
std::function<bool(int, std::string&)>& ParameterReader()
{
    static std::function<bool(int, std::string&)> reader;
    return reader;
}
std::function<std::string()>& InstallPathReader()
{
    static std::function<std::string()> reader;
    return reader;
}

constexpr int kSerialNumberParameter = 7;
constexpr int kMacAddressParameter = 10;
constexpr size_t kIdentitySize = 24;
constexpr int kMaxLine = 255;
char sg_phone_sn[kIdentitySize];
char sg_phone_mac[kIdentitySize];

// Reads the parameter into the kept buffer once; an empty value is read again next time.
const char* KeptParameter(char* kept, int id, const char* failure)
{
    std::lock_guard<std::mutex> guard(ConfigLock());
    if (kept[0] != '\0')
        return kept;
    std::string value;
    if (!ParameterReader() || !ParameterReader()(id, value)) {
        Dprintf(3, "%s", failure);
        return nullptr;
    }
    std::snprintf(kept, kIdentitySize, "%s", value.c_str());
    return kept;
}

bool Folder(char* buffer)
{
    cmt_install_path(buffer);
    // Without an installation path the folder would land at the file system's root.
    return std::strcmp(buffer, "/certs") != 0;
}

bool FilePath(const char* name, std::string& path)
{
    char buffer[CMT_PATH_SIZE];
    if (cmt_mkfullpath(name, buffer, sizeof buffer) != 0)
        return false;
    path = buffer;
    return true;
}

int NoPassPhrase(char*, int, int, void*) { return -1; }

// A line without its trailing CR and LF, at most kMaxLine characters; false at the end of the file.
bool ReadLine(FILE* file, std::string& line)
{
    char buffer[kMaxLine + 1];
    if (file == nullptr || std::fgets(buffer, sizeof buffer, file) == nullptr)
        return false;
    line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return true;
}

char* Split(const std::string& text, size_t from, size_t length)
{
    return OPENSSL_strndup(text.c_str() + from, length);
}

} // namespace

void cmt_SetParameterReader(std::function<bool(int, std::string&)> reader)
{
    std::lock_guard<std::mutex> guard(ConfigLock());
    ParameterReader() = std::move(reader);
}

void cmt_SetInstallPathReader(std::function<std::string()> reader)
{
    std::lock_guard<std::mutex> guard(ConfigLock());
    InstallPathReader() = std::move(reader);
}

const char* cmt_get_PhoneSN()
{
    return KeptParameter(sg_phone_sn, kSerialNumberParameter, "cmt_get_PhoneSN:Unable to get phone serial number\n");
}

const char* cmt_get_PhoneMAC()
{
    return KeptParameter(sg_phone_mac, kMacAddressParameter, "cmt_get_PhoneMAC:Unable to get phone MAC address\n");
}

void cmt_reset_PhoneIdentity()
{
    std::lock_guard<std::mutex> guard(ConfigLock());
    OPENSSL_cleanse(sg_phone_sn, sizeof sg_phone_sn);
    OPENSSL_cleanse(sg_phone_mac, sizeof sg_phone_mac);
}

void cmt_install_path(char* buffer)
{
    if (buffer == nullptr)
        return;
    std::string path;
    {
        std::lock_guard<std::mutex> guard(ConfigLock());
        if (InstallPathReader())
            path = InstallPathReader()();
    }
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::snprintf(buffer, CMT_PATH_SIZE, "%s/certs", path.c_str());
}

int cmt_mkdir(const char* path) { return path != nullptr && ::mkdir(path, 0700) == 0 ? 0 : -1; }

int cmt_IsExistFile(const char* path)
{
    struct stat info{};
    return path != nullptr && ::stat(path, &info) == 0 ? 1 : 0;
}

int cmt_unlink(const char* path) { return path != nullptr && ::unlink(path) == 0 ? 0 : -1; }

int cmt_rename(const char* from, const char* to)
{
    return from != nullptr && to != nullptr && ::rename(from, to) == 0 ? 0 : -1;
}

int cmt_mkfullpath(const char* name, char* buffer, int size)
{
    if (buffer == nullptr || size <= 0 || name == nullptr)
        return -1;
    char folder[CMT_PATH_SIZE];
    if (!Folder(folder)) {
        Dprintf(1, "cmt_mkfullpath:No installation path\n");
        return -1;
    }
    cmt_mkdir(folder);
    // A path cut to the buffer would name another file: one that does not fit is refused.
    const int length = std::snprintf(buffer, static_cast<size_t>(size), "%s%s%s", folder,
                                     folder[std::strlen(folder) - 1] == '/' ? "" : "/", name);
    if (length < 0 || length >= size) {
        buffer[0] = '\0';
        Dprintf(1, "cmt_mkfullpath:The path of %s is longer than %d bytes\n", name, size - 1);
        return -1;
    }
    return 0;
}

int cmt_mycert_fname(unsigned number, int type, char* buffer, int size)
{
    if (number == 0 || type == 0 || buffer == nullptr || size <= 0)
        return -1;
    char path[CMT_PATH_SIZE];
    if (!Folder(path)) {
        Dprintf(1, "cmt_mycert_fname:No installation path\n");
        return -1;
    }
    cmt_mkdir(path);
    std::string full = path;
    if (type != CMT_MYCERT_ANY) {
        const char* name = cmt_get_mycert_type_str(type);
        if (name == nullptr) {
            Dprintf(1, "%s:Unable to get certificate type string for type 0x%x\n", "cmt_mycert_fname",
                    static_cast<unsigned>(type));
            return -1;
        }
        full += std::string("/") + name;
        cmt_mkdir(full.c_str());
    }
    char file[32];
    std::snprintf(file, sizeof file, "/mycert-%02u.p12", number);
    std::snprintf(buffer, static_cast<size_t>(size), "%s%s", full.c_str(), file);
    return 0;
}

// ---- Own certificates ----

int retrieve_mycerts()
{
    CmtListGuard guard(cmt_list_lock());
    if (!cmt_HasMyCertList())
        return -1;
    const char* password = cmt_get_PhoneSN();
    int count = 0;
    for (const MyCertTypeEntry* row = g_mycert_types; password != nullptr && row->type != 0; ++row) {
        char path[CMT_PATH_SIZE];
        if (cmt_mycert_fname(1, row->type, path, sizeof path) != 0) {
            Dprintf(9, "retrieve_mycerts:Unable to build the file name of type %s\n", row->name);
            continue;
        }
        if (!cmt_IsExistFile(path))
            continue;
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        STACK_OF(X509)* chain = nullptr;
        char* friendly = nullptr;
        if (read_mycert_file(path, password, &key, &cert, &chain, &friendly) != 0) {
            Dprintf(1, "retrieve_mycerts:Unable to parse PKCS#12 file \"%s\"\n", path);
            continue;
        }
        char* url = nullptr;
        char* caIdentifier = nullptr;
        if (friendly != nullptr) {
            const std::string name = friendly;
            const size_t comma = name.find(',');
            url = Split(name, 0, comma == std::string::npos ? name.size() : comma);
            if (comma != std::string::npos)
                caIdentifier = Split(name, comma + 1, name.size() - comma - 1);
        }
        OPENSSL_free(friendly);
        if (url == nullptr || lstAdd_mycert(key, cert, chain, row->type, url, caIdentifier) != 0) {
            Dprintf(5, "retrieve_mycerts:Unable to add the certificate of \"%s\"\n", path);
            EVP_PKEY_free(key);
            X509_free(cert);
            sk_X509_pop_free(chain, X509_free);
            OPENSSL_free(url);
            OPENSSL_free(caIdentifier);
            continue;
        }
        ++count;
    }
    Dprintf(9, "retrieve_mycerts:Retrieved %d mycerts\n", count);
    return 0;
}

int store_mycerts()
{
    CmtListGuard guard(cmt_list_lock());
    if (!cmt_HasMyCertList())
        return -1;
    const int count = getMyCertCount();
    if (count == 0) {
        cleanup_mycert_files();
        Dprintf(9, "store_mycerts:MyCert list empty, ignoring...\n");
        return 0;
    }
    const char* password = cmt_get_PhoneSN();
    if (password == nullptr)
        return -1;
    cmt_sync(1, 1);
    const MyCertEntry* entry = lst_nth_mycert(0);
    std::string friendly = entry->url;
    if (entry->caIdentifier != nullptr && entry->caIdentifier[0] != '\0')
        friendly += std::string(",") + entry->caIdentifier;
    char path[CMT_PATH_SIZE];
    int result = 0;
    if (cmt_mycert_fname(1, entry->type, path, sizeof path) != 0) {
        Dprintf(9, "store_mycerts:Unable to build the file name\n");
        result = -1;
    } else if (write_mycert_file(path, password, friendly.c_str(), entry->privateKey, entry->cert, entry->caCerts) !=
               0) {
        Dprintf(1, "store_mycerts:Unable to store PKCS#12 object in file\n");
        result = -1;
    } else {
        // The one file written replaces the files of every other type.
        for (const MyCertTypeEntry* row = g_mycert_types; row->type != 0; ++row) {
            char other[CMT_PATH_SIZE];
            if (row->type != entry->type && cmt_mycert_fname(1, row->type, other, sizeof other) == 0)
                cmt_unlink(other);
        }
        if (count > 1) {
            Dprintf(1, "store_mycerts:Too may mycerts - only %dcerts allowed\n", 1);
            result = -1;
        }
    }
    cmt_sync(1, 0);
    return result;
}

void cleanup_mycert_files()
{
    CmtListGuard guard(cmt_list_lock());
    if (!cmt_HasMyCertList())
        return;
    for (const MyCertTypeEntry* row = g_mycert_types; row->type != 0; ++row) {
        char path[CMT_PATH_SIZE];
        if (cmt_mycert_fname(1, row->type, path, sizeof path) == 0 && cmt_IsExistFile(path))
            cmt_unlink(path);
    }
}

// ---- Trusted certificates ----

int retrieve_trustcerts()
{
    CmtListGuard guard(cmt_list_lock());
    if (!cmt_HasTrustCertList())
        return -1;
    std::string path;
    if (!FilePath("trustcerts.txt", path)) {
        Dprintf(1, "retrieve_trustcerts:Unable to build the path\n");
        return -1;
    }
    if (!cmt_IsExistFile(path.c_str()))
        return 0;
    BIO* file = BIO_new_file(path.c_str(), "r");
    if (file == nullptr) {
        Dprintf(1, "retrieve_trustcerts:Unable to open file \"%s\"\n", path.c_str());
        ERR_clear_error();
        return -1;
    }
    lstCleanup_tmp_trustcert(0);
    X509* cert;
    while ((cert = PEM_read_bio_X509(file, nullptr, NoPassPhrase, nullptr)) != nullptr)
        if (lstAdd_trustcert(cert) != 0) {
            X509_free(cert);
            Dprintf(1, "%s:Unable to add certificate totrusted cert list\n", "retrieve_trustcerts");
            lstCleanup_tmp_trustcert(0);
            BIO_free(file);
            ERR_clear_error();
            return -1;
        }
    ERR_clear_error();
    BIO_free(file);
    if (finalize_trustcerts() != 0) {
        Dprintf(1, "%s:Unable to finalize Trust Certs\n", "retrieve_trustcerts");
        return -1;
    }
    Dprintf(9, "retrieve_trustcerts:We have %d trusted certs\n", getTrustCertCount());
    return 0;
}

int store_trustcerts()
{
    CmtListGuard guard(cmt_list_lock());
    if (!cmt_HasTrustCertList())
        return -1;
    std::string path;
    if (!FilePath("trustcerts.txt", path))
        return -1;
    cmt_sync(2, 1);
    const int result = write_trustcerts_file(path.c_str(), getTrustCerts());
    cmt_sync(2, 0);
    if (result != 0)
        Dprintf(1, "store_trustcerts:Unable to write certificate totrusted cert list file\n");
    return result;
}

void cleanup_trustcert_file()
{
    std::string path;
    if (FilePath("trustcerts.txt", path))
        cmt_unlink(path.c_str());
}

// ---- Names of the trusted-certificate files ----

CmtList* tc_fname_str2list(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const std::string head(text, strnlen(text, kMaxLine));
    CmtList* list = cmt_list_new(nullptr);
    if (list == nullptr)
        return nullptr;
    size_t start = 0;
    while (start <= head.size()) {
        const size_t end = head.find_first_of(",\r\n", start);
        const size_t stop = end == std::string::npos ? head.size() : end;
        if (stop > start &&
            cmt_list_add(list, const_cast<char*>(head.c_str() + start), static_cast<int>(stop - start), 1) != 0) {
            cmt_list_cleanup(list);
            return nullptr;
        }
        start = stop + 1;
    }
    if (cmt_list_count(list) <= 0) {
        Dprintf(1, "%s:Invalid format of trusted cert file names\n", "tc_fname_str2list");
        cmt_list_cleanup(list);
        return nullptr;
    }
    return list;
}

CmtList* retrieve_tc_fnames()
{
    std::string path;
    if (!FilePath("tcfname.txt", path))
        return nullptr;
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        Dprintf(1, "%s:Unable to open file \"%s\"\n", "retrieve_tc_fnames", path.c_str());
        return nullptr;
    }
    CmtList* list = cmt_list_new(nullptr);
    std::string line;
    while (list != nullptr && ReadLine(file, line))
        if (cmt_list_add(list, const_cast<char*>(line.c_str()), static_cast<int>(line.size()), 1) != 0) {
            Dprintf(1, "%s:Unable to add entry \"%s\" to list\n", "retrieve_tc_fnames", line.c_str());
            cmt_list_cleanup(list);
            list = nullptr;
        }
    std::fclose(file);
    return list;
}

int store_tc_fnames(CmtList* list)
{
    std::string path;
    if (list == nullptr || !FilePath("tcfname.txt", path)) {
        Dprintf(1, "%s:Unable to open file \"%s\"\n", "store_tc_fnames", "tcfname.txt");
        return -1;
    }
    std::string text;
    for (int i = 0; i < cmt_list_count(list); ++i)
        text += std::string(cmt_list_nth(list, i)) + "\n";
    if (cmt_write_file_atomic(path.c_str(), text.data(), text.size(), 0644) != 0) {
        Dprintf(1, "%s:Unable to open file \"%s\"\n", "store_tc_fnames", path.c_str());
        return -1;
    }
    return 0;
}

void cleanup_tc_fnames(const void* temporary)
{
    std::string path;
    if (FilePath(temporary != nullptr ? "tcfname.txt.tmp" : "tcfname.txt", path))
        cmt_unlink(path.c_str());
}

int tc_fname_cmp(CmtList* a, CmtList* b)
{
    if (a == nullptr || b == nullptr || cmt_list_count(a) != cmt_list_count(b))
        return -1;
    for (int i = 0; i < cmt_list_count(a); ++i)
        if (cmt_list_find(b, cmt_list_nth(a, i), nullptr) < 0)
            return -1;
    return 0;
}

char* cmt_get_tc_fnames_string()
{
    CmtList* list = retrieve_tc_fnames();
    if (list == nullptr)
        return nullptr;
    std::string joined;
    for (int i = 0; i < cmt_list_count(list); ++i) {
        const char* name = cmt_list_nth(list, i);
        if (name[0] != '\0')
            joined += (joined.empty() ? "" : ",") + std::string(name);
    }
    cmt_list_cleanup(list);
    return joined.empty() ? nullptr : OPENSSL_strdup(joined.c_str());
}

// ---- Pending requests ----

int get_pendreq_values(FILE* file, const char* const* keys, const char** key, char** value)
{
    if (file == nullptr || keys == nullptr || key == nullptr || value == nullptr)
        return -1;
    std::string line;
    while (ReadLine(file, line) && !line.empty()) {
        const char* matched = nullptr;
        for (const char* const* candidate = keys; matched == nullptr && *candidate != nullptr; ++candidate)
            if (line.compare(0, std::strlen(*candidate), *candidate) == 0)
                matched = *candidate;
        if (matched == nullptr)
            continue;
        size_t at = std::strlen(matched);
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])))
            ++at;
        if (at < line.size() && line[at] == '=')
            ++at;
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])))
            ++at;
        if (at >= line.size())
            continue;
        *value = OPENSSL_strdup(line.c_str() + at);
        if (*value == nullptr) {
            Dprintf(1, "get_pendreq_values:Memory allocation failure\n");
            return -1;
        }
        *key = matched;
        return 0;
    }
    return -1;
}

int retrieve_pendreqs()
{
    CmtListGuard guard(cmt_list_lock());
    std::string path;
    if (!FilePath("pending.txt", path))
        return -1;
    if (!cmt_IsExistFile(path.c_str()))
        return 0;
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        Dprintf(1, "retrieve_pendreqs:Unable to open file \"%s\"\n", path.c_str());
        return -1;
    }
    static const char* const keys[] = {"URL", "PROXY", "SUBJECT", "TYPE", "RENEW", "CA_ID", nullptr};
    EVP_PKEY* key;
    while ((key = PEM_read_PrivateKey(file, nullptr, NoPassPhrase, nullptr)) != nullptr) {
        char* fields[4] = {};  // URL, PROXY, SUBJECT, CA_ID
        int type = 0;
        int renew = 0;
        const char* name = nullptr;
        char* text = nullptr;
        while (get_pendreq_values(file, keys, &name, &text) == 0) {
            char** field = nullptr;
            if (name == keys[0])
                field = &fields[0];
            else if (name == keys[1])
                field = &fields[1];
            else if (name == keys[2])
                field = &fields[2];
            else if (name == keys[5])
                field = &fields[3];
            if (field != nullptr) {
                OPENSSL_free(*field);
                *field = text;
                continue;
            }
            (name == keys[3] ? type : renew) = std::atoi(text);
            OPENSSL_free(text);
        }
        if (lstAdd_pendreq(fields[0], fields[1], fields[2], fields[3], type, key, renew) != 0) {
            Dprintf(1, "%s:Unable to add entry to pending requests list\n", "retrieve_pendreqs");
            for (char* field : fields)
                OPENSSL_free(field);
            EVP_PKEY_free(key);
        }
    }
    ERR_clear_error();
    std::fclose(file);
    Dprintf(9, "retrieve_pendreqs:We have %d pending requests\n", getPendReqCount());
    return 0;
}

int store_pendreqs()
{
    CmtListGuard guard(cmt_list_lock());
    std::string path;
    if (!FilePath("pending.txt", path)) {
        Dprintf(1, "store_pendreqs:Unable to build the path\n");
        return -1;
    }
    const int count = getPendReqCount();
    if (count == 0) {
        cmt_unlink(path.c_str());
        Dprintf(3, "store_pendreqs:Pending requests list empty\n");
        return 0;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr)
        return -1;
    bool ok = true;
    for (int i = 0; ok && i < count; ++i) {
        const PendReqEntry* entry = lst_nth_pendreq(i);
        ok = entry != nullptr && PEM_write_bio_PrivateKey(bio, entry->privateKey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (!ok) {
            Dprintf(1, "store_pendreqs:Unable to write private key topending requests file\n");
            break;
        }
        BIO_printf(bio, "%s=%s\n", "URL", entry->url);
        if (entry->proxy != nullptr)
            BIO_printf(bio, "%s=%s\n", "PROXY", entry->proxy);
        BIO_printf(bio, "%s=%s\n", "SUBJECT", entry->subject != nullptr ? entry->subject : "");
        BIO_printf(bio, "%s=%d\n", "TYPE", entry->type);
        BIO_printf(bio, "%s=%d\n", "RENEW", entry->renew);
        if (entry->caIdentifier != nullptr)
            BIO_printf(bio, "%s=%s\n\n", "CA_ID", entry->caIdentifier);
        BIO_printf(bio, "\n");
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    const int result = ok ? cmt_write_file_atomic(path.c_str(), data, static_cast<size_t>(length), 0600) : -1;
    // The buffer held private keys.
    OPENSSL_cleanse(data, static_cast<size_t>(length));
    BIO_free(bio);
    return result;
}

void cleanup_pendreq_file()
{
    std::string path;
    if (FilePath("pending.txt", path))
        cmt_unlink(path.c_str());
}

// ---- Comparisons and renewal ----

namespace {

int g_Renew_After_Percent = 90;

bool SameName(X509_NAME* name, const char* text)
{
    char buffer[256] = {};
    return name != nullptr && text != nullptr && X509_NAME_oneline(name, buffer, sizeof buffer) != nullptr &&
           std::strcmp(buffer, text) == 0;
}

} // namespace

int cmt_IsSameSubject(X509* cert, const char* text)
{
    return cert != nullptr && SameName(X509_get_subject_name(cert), text) ? 1 : 0;
}

int cmt_IsSameIssuer(X509* cert, const char* text)
{
    return cert != nullptr && SameName(X509_get_issuer_name(cert), text) ? 1 : 0;
}

int cmt_IsSameCertStack(STACK_OF(X509) * a, STACK_OF(X509) * b)
{
    if (a == nullptr || b == nullptr || sk_X509_num(a) != sk_X509_num(b))
        return 0;
    for (int i = 0; i < sk_X509_num(a); ++i) {
        bool found = false;
        for (int j = 0; !found && j < sk_X509_num(b); ++j)
            found = X509_cmp(sk_X509_value(a, i), sk_X509_value(b, j)) == 0;
        if (!found)
            return 0;
    }
    return 1;
}

int cmt_SetRenewAfter(int percent)
{
    if (percent < 1 || percent > 99) {
        Dprintf(1, "cmt_SetRenewAfter:Invalid range\n");
        return -1;
    }
    CmtListGuard guard(cmt_list_lock());
    g_Renew_After_Percent = percent;
    return 0;
}

int cmt_GetRenewAfter()
{
    CmtListGuard guard(cmt_list_lock());
    return g_Renew_After_Percent;
}

struct tm* ASN1_TIME2tm(const ASN1_TIME* time)
{
    if (time == nullptr)
        return nullptr;
    ASN1_GENERALIZEDTIME* general = ASN1_TIME_to_generalizedtime(time, nullptr);
    if (general == nullptr)
        return nullptr;
    const char* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(general));
    auto* result = static_cast<struct tm*>(std::calloc(1, sizeof(struct tm)));
    if (result != nullptr &&
        std::sscanf(text, "%04d%02d%02d%02d%02d%02dZ", &result->tm_year, &result->tm_mon, &result->tm_mday,
                    &result->tm_hour, &result->tm_min, &result->tm_sec) != 6) {
        std::free(result);
        result = nullptr;
    }
    ASN1_GENERALIZEDTIME_free(general);
    if (result != nullptr) {
        result->tm_year -= 1900;
        result->tm_mon -= 1;
    }
    return result;
}

int isTime2RenewCertAt(X509* cert, int percent, long long now)
{
    if (cert == nullptr || percent < 1 || percent > 99)
        return 0;
    struct tm* before = ASN1_TIME2tm(X509_get0_notBefore(cert));
    struct tm* after = ASN1_TIME2tm(X509_get0_notAfter(cert));
    int result = 0;
    if (before != nullptr && after != nullptr) {
        const long long start = static_cast<long long>(timegm(before));
        const long long end = static_cast<long long>(timegm(after));
        const long long point = start + (end - start) * percent / 100;
        char text[64];
        Dprintf(9, "%s:Not Before time %s", "isTime2RenewCert", asctime_r(before, text));
        Dprintf(9, "%s:Not After time %s", "isTime2RenewCert", asctime_r(after, text));
        const time_t instant = static_cast<time_t>(now);
        struct tm broken{};
        gmtime_r(&instant, &broken);
        Dprintf(9, "%s:Current time %s", "isTime2RenewCert", asctime_r(&broken, text));
        const time_t renew = static_cast<time_t>(point);
        gmtime_r(&renew, &broken);
        Dprintf(9, "%s:Renew time %s", "isTime2RenewCert", asctime_r(&broken, text));
        result = point < now ? 1 : 0;
    }
    std::free(before);
    std::free(after);
    return result;
}

int isTime2RenewCert(X509* cert, int percent) { return isTime2RenewCertAt(cert, percent, std::time(nullptr)); }
