/*
 * Keeps an RSA key and its self-signed certificate as two PEM files in a security folder. Load
 * returns the stored pair, or with a pass phrase set makes a new one in memory and writes it out.
 * Folder and pass phrase are shared by the whole process, so set them before Load. One lock guards
 * both; the public methods take it and the helpers that read them expect it to be held.
 */
#include "config/resource/DeviceIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/File.h"
#include "core/TextConversion.h"

namespace Control {
namespace {

// Not recursive: a public method or helper that calls another public method while holding it would
// deadlock.
std::mutex g_Lock;
std::string g_DataFolder;
std::string g_PassPhrase;

constexpr long kValidityDays = 3650;
constexpr size_t kMaxPemBytes = 64 * 1024;

// These deleters let unique_ptr release the OpenSSL objects on each early return in Generate.
struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* c) const { X509_free(c); } };

// Tries the configured folder, then XDG_DATA_HOME if it is an absolute path, then HOME, and at
// last the current directory.
std::string DataFolder()
{
    if (!g_DataFolder.empty())
        return g_DataFolder;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/orsavel";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.local/share/orsavel";
}

// Makes one level after another: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the root
// slash. Existing levels are accepted and keep their mode; new ones are open to the owner alone.
bool MakeFolders(const std::string& path)
{
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Reads a small owner-only file; a file that others could read is closed to them first.
bool ReadPrivateFile(const std::string& path, std::string& text)
{
    // A symbolic link as the last part of the path is refused. The checks below use the open
    // descriptor, so they concern the very file that is read, even if the name is replaced
    // meanwhile.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
              static_cast<size_t>(info.st_size) <= kMaxPemBytes;
    // Mode 0644 leaves 044 under this mask, so the file is narrowed to 0600 before it is read; if
    // that fails, the read fails.
    if (ok && (info.st_mode & 077) != 0)
        ok = fchmod(fd, 0600) == 0;
    text.clear();
    char buffer[4096];
    while (ok) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        // Checked again while reading, because the file can grow after fstat reported its size.
        ok = text.size() <= kMaxPemBytes;
    }
    close(fd);
    // An empty file counts as not readable, which lets Load make a new pair.
    return ok && !text.empty();
}

// Replaced whole, so a crash never leaves half a key.
bool WritePrivateFile(const std::string& path, const std::string& text)
{
    return Utils::WriteFileAtomically(path, text.data(), text.size(), 0600);
}

std::string BioText(BIO* bio)
{
    // Points into the BIO's own buffer, so it is copied out below and must not be freed.
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string text;
    // Stored with CR LF line ends like the other PEM resources.
    for (long i = 0; i < length; ++i) {
        // "A\nB" becomes "A\r\nB"; a line end that already has its CR does not get a second one.
        if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r'))
            text.push_back('\r');
        text.push_back(data[i]);
    }
    return text;
}

bool AddExtension(X509* certificate, int nid, const char* value)
{
    // The certificate is passed as both issuer and subject because it signs itself. The subject
    // key identifier "hash" is computed from the subject's public key, so that key must already be
    // set.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr)
        return false;
    // X509_add_ext stores a copy, so the extension made here is freed whether or not adding
    // worked. Position -1 appends it.
    bool ok = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return ok;
}

struct KeyContextFree { void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); } };

// A new 2048-bit RSA key; null when none could be made. Step by step rather than through the
// one-call form, whose variable argument list the forwarders to OpenSSL cannot pass on.
EVP_PKEY* NewRsaKey()
{
    std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 2048) <= 0 || EVP_PKEY_generate(context.get(), &key) <= 0)
        return nullptr;
    return key;
}

bool Generate(std::string& keyPem, std::string& certificatePem)
{
    std::unique_ptr<EVP_PKEY, KeyFree> key(NewRsaKey());
    std::unique_ptr<X509, CertFree> certificate(X509_new());
    if (!key || !certificate)
        return false;
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof(serial)) != 1)
        return false;
    // With the top bit clear the serial stays below 2^63: a first byte of 0xff becomes 0x7f, and
    // the encoded integer needs no leading zero byte.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof(serial), nullptr);
    bool ok = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) != nullptr;
    BN_free(number);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    // The order matters: the subject name is complete before it is copied as issuer, the public
    // key is set before the key identifier is derived, and signing comes last because it covers
    // everything before it. Version value 2 means X.509 v3, which extensions require. The first
    // failing step skips the rest.
    ok = ok && X509_set_version(certificate.get(), 2) == 1 &&
         X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) != nullptr &&
         X509_time_adj_ex(X509_getm_notAfter(certificate.get()), kValidityDays, 0, nullptr) != nullptr &&
         X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Orsavel"), -1,
                                    -1, 0) == 1 &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>("Orsavel softphone device"), -1, -1,
                                    0) == 1 &&
         X509_set_issuer_name(certificate.get(), name) == 1 && X509_set_pubkey(certificate.get(), key.get()) == 1 &&
         AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(certificate.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         AddExtension(certificate.get(), NID_ext_key_usage, "clientAuth") &&
         AddExtension(certificate.get(), NID_subject_key_identifier, "hash") &&
         X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0;
    if (!ok)
        return false;
    std::unique_ptr<BIO, BioFree> keyBio(BIO_new(BIO_s_mem()));
    std::unique_ptr<BIO, BioFree> certBio(BIO_new(BIO_s_mem()));
    if (!keyBio || !certBio)
        return false;
    // The private key leaves memory only in encrypted form. Load refuses an empty pass phrase
    // before it gets here.
    if (PEM_write_bio_PKCS8PrivateKey(keyBio.get(), key.get(), EVP_aes_256_cbc(), g_PassPhrase.data(),
                                      static_cast<int>(g_PassPhrase.size()), nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(certBio.get(), certificate.get()) != 1)
        return false;
    keyPem = BioText(keyBio.get());
    certificatePem = BioText(certBio.get());
    return true;
}

} // namespace

void CDeviceIdentity::SetDataFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(g_Lock);
    g_DataFolder = folder;
}

std::string CDeviceIdentity::GetSecurityFolder()
{
    std::lock_guard<std::mutex> guard(g_Lock);
    return DataFolder() + "/security";
}

void CDeviceIdentity::SetPassPhrase(const Utils::CStringW& passPhrase)
{
    std::lock_guard<std::mutex> guard(g_Lock);
    Utils::CStringA bytes = Utils::UnicodeToUTF8(static_cast<const wchar_t*>(passPhrase));
    // The old pass phrase is wiped first, because assign may move to a new buffer and leave the
    // old bytes behind in freed memory.
    OPENSSL_cleanse(g_PassPhrase.data(), g_PassPhrase.size());
    g_PassPhrase.assign(bytes.GetBuffer() != nullptr ? bytes.GetBuffer() : "", static_cast<size_t>(bytes.GetLength()));
}

bool CDeviceIdentity::ReadCertificate(std::string& certificatePem)
{
    std::lock_guard<std::mutex> guard(g_Lock);
    if (ReadPrivateFile(DataFolder() + "/security/" + kCertificateFile, certificatePem))
        return true;
    // A failed read can leave part of the file in the text; the caller gets an empty string
    // instead.
    certificatePem.clear();
    return false;
}

bool CDeviceIdentity::Load(std::string& keyPem, std::string& certificatePem)
{
    std::lock_guard<std::mutex> guard(g_Lock);
    const std::string folder = DataFolder() + "/security";
    const std::string keyPath = folder + "/" + kKeyFile;
    const std::string certificatePath = folder + "/" + kCertificateFile;
    // Stored files are returned even when no pass phrase is set. If either one cannot be read,
    // both are made anew, since a new key needs its own certificate.
    if (ReadPrivateFile(keyPath, keyPem) && ReadPrivateFile(certificatePath, certificatePem))
        return true;
    keyPem.clear();
    certificatePem.clear();
    if (g_PassPhrase.empty() || !MakeFolders(folder))
        return false;
    if (!Generate(keyPem, certificatePem))
        return false;
    // The certificate goes first: a key without its certificate is made again next time.
    if (!WritePrivateFile(certificatePath, certificatePem) || !WritePrivateFile(keyPath, keyPem)) {
        // A pair that could not be stored is not handed out, because the next call would make a
        // different one.
        keyPem.clear();
        certificatePem.clear();
        return false;
    }
    return true;
}

} // namespace Control
