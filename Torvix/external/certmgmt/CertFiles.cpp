#include "CertFiles.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "digcert/DigCert.h"

int cmt_write_file_atomic(const char* path, const void* data, size_t length, unsigned mode)
{
    if (path == nullptr || (data == nullptr && length != 0))
        return -1;
    const std::string temporary = std::string(path) + ".tmp";
    ::unlink(temporary.c_str());
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (descriptor == -1) {
        Dprintf(1, "Unable to create \"%s\"\n", temporary.c_str());
        return -1;
    }
    // The mode given at creation is narrowed by the umask; the file gets exactly the one asked.
    bool ok = ::fchmod(descriptor, mode) == 0;
    const char* cursor = static_cast<const char*>(data);
    size_t left = length;
    while (ok && left > 0) {
        const ssize_t written = ::write(descriptor, cursor, left);
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        if (ok) {
            cursor += written;
            left -= static_cast<size_t>(written);
        }
    }
    ok = ::fsync(descriptor) == 0 && ok;
    ok = ::close(descriptor) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), path) != 0) {
        Dprintf(1, "Unable to write \"%s\"\n", path);
        ::unlink(temporary.c_str());
        return -1;
    }
    // The rename itself is made durable with the folder.
    std::string folder(path);
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory != -1) {
        ::fsync(directory);
        ::close(directory);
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
