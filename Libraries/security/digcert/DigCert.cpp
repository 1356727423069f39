#include "DigCert.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

int g_DebugLevel = 3;

namespace {

std::atomic<DprintfFunc> g_DprintfFunc{nullptr};
std::atomic<bool> sg_local_display{false};

std::mutex& DprintfMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

// A read-only memory BIO over a text; null for a null text or length 0.
BIO* TextBio(const char* text, int length)
{
    if (text == nullptr || length <= 0)
        return nullptr;
    return BIO_new_mem_buf(text, length);
}

template <class T, class Read>
int LoadPem(const char* text, int length, T** out, Read read)
{
    if (out == nullptr)
        return -1;
    BIO* bio = TextBio(text, length);
    if (bio == nullptr)
        return -1;
    *out = read(bio);
    BIO_free(bio);
    return *out != nullptr ? 0 : -1;
}

template <class Write>
int ExtractPem(bool ok, char** text, int* length, Write write, bool logAllocation)
{
    if (!ok || text == nullptr || length == nullptr)
        return -1;
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        if (logAllocation)
            Dprintf(3, "Memory allocation failure\n");
        return -1;
    }
    int result = -1;
    if (write(bio) == 1)
        result = extractBIOdata(bio, 1, text, length);
    BIO_free(bio);
    return result;
}

} // namespace

void Dprintf(int level, const char* format, ...)
{
    DprintfFunc sink = g_DprintfFunc;
    if (level > g_DebugLevel && sink == nullptr)
        return;
    std::lock_guard<std::mutex> guard(DprintfMutex());
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    if (sg_local_display) {
        const time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        printf("%02d/%02d/%04d.%02d:%02d:%02d:%s", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
               local.tm_hour, local.tm_min, local.tm_sec, text);
        fflush(stdout);
    }
    if (sink != nullptr)
        sink(level, text);
}

void setDprintfFunc(DprintfFunc sink) { g_DprintfFunc = sink; }

void toggleLocalDprintf()
{
    const bool on = !sg_local_display;
    sg_local_display = on;
    printf(on ? "Dprintf local display turned ON\n" : "Dprintf local display turned OFF\n");
}

int loadCert2X509(const char* text, int length, X509** cert)
{
    return LoadPem(text, length, cert, [](BIO* b) { return PEM_read_bio_X509(b, nullptr, nullptr, nullptr); });
}

int loadPrivKey2EVP(const char* text, int length, EVP_PKEY** key)
{
    if (key == nullptr || text == nullptr || length <= 0)
        return -1;
    BIO* bio = BIO_new_mem_buf(text, length);
    if (bio == nullptr) {
        Dprintf(3, "Memory allocation failure\n");
        return -1;
    }
    *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (*key == nullptr) {
        Dprintf(3, "PEM_read_bio_PrivateKey failed\n");
        return -1;
    }
    return 0;
}

int loadPrivKey2RSA(const char* text, int length, EVP_PKEY** key)
{
    return LoadPem(text, length, key, [](BIO* b) -> EVP_PKEY* {
        // No password callback: OpenSSL's default would ask on the terminal for an encrypted key.
        auto noPassword = [](char*, int, int, void*) { return 0; };
        EVP_PKEY* read = PEM_read_bio_PrivateKey(b, nullptr, noPassword, nullptr);
        if (read != nullptr && EVP_PKEY_get_base_id(read) != EVP_PKEY_RSA) {
            EVP_PKEY_free(read);
            read = nullptr;
        }
        ERR_clear_error();
        return read;
    });
}

int loadCSR2X509_REQ(const char* text, int length, X509_REQ** request)
{
    return LoadPem(text, length, request, [](BIO* b) { return PEM_read_bio_X509_REQ(b, nullptr, nullptr, nullptr); });
}

int loadCRL2X509_CRL(const char* text, int length, X509_CRL** crl)
{
    return LoadPem(text, length, crl, [](BIO* b) { return PEM_read_bio_X509_CRL(b, nullptr, nullptr, nullptr); });
}

int extractCertfromX509(X509* cert, char** text, int* length)
{
    return ExtractPem(cert != nullptr, text, length, [cert](BIO* b) { return PEM_write_bio_X509(b, cert); }, true);
}

int extractPrivKeyfromEVP(EVP_PKEY* key, char** text, int* length)
{
    // The traditional unencrypted form (an RSA PRIVATE KEY block for RSA keys).
    return ExtractPem(key != nullptr, text, length,
                      [key](BIO* b) {
                          return PEM_write_bio_PrivateKey_traditional(b, key, nullptr, nullptr, 0, nullptr, nullptr);
                      },
                      true);
}

int extractCSRfromX509_REQ(X509_REQ* request, char** text, int* length)
{
    return ExtractPem(request != nullptr, text, length, [request](BIO* b) { return PEM_write_bio_X509_REQ(b, request); },
                      false);
}

int extractCRLfromX509(X509_CRL* crl, char** text, int* length)
{
    return ExtractPem(crl != nullptr, text, length, [crl](BIO* b) { return PEM_write_bio_X509_CRL(b, crl); }, false);
}

int X509_to_DER(X509* cert, unsigned char** der, int* length)
{
    if (cert == nullptr || der == nullptr || length == nullptr)
        return -1;
    unsigned char* out = nullptr;
    const int size = i2d_X509(cert, &out);
    if (size <= 0) {
        Dprintf(3, "X509_to_DER:Unable to convert X509 Cert to DER format\n");
        ossl_print_errors(3);
        return -1;
    }
    *der = out;
    *length = size;
    return 0;
}

int DER_to_X509(const unsigned char* der, int length, X509** cert)
{
    if (der == nullptr || length <= 0 || cert == nullptr)
        return -1;
    const unsigned char* cursor = der;
    X509* result = d2i_X509(nullptr, &cursor, length);
    if (result == nullptr) {
        Dprintf(3, "DER_to_X509:Unable to convert DER Cert to X509 format\n");
        ossl_print_errors(3);
        return -1;
    }
    *cert = result;
    return 0;
}

int extractBIOdata(BIO* bio, int terminate, char** buffer, int* length)
{
    if (bio == nullptr || buffer == nullptr || length == nullptr)
        return -1;
    const long pending = static_cast<long>(BIO_ctrl_pending(bio));
    if (pending <= 0) {
        Dprintf(1, "No data in BIO to read\n");
        return -1;
    }
    char* data = static_cast<char*>(OPENSSL_malloc(static_cast<size_t>(pending) + 8));
    if (data == nullptr) {
        Dprintf(1, "Memory allocation failure\n");
        return -1;
    }
    int count = static_cast<int>(pending);
    if (readBIOdata(bio, data, &count) != 0) {
        Dprintf(3, "readBIOdata failed\n");
        OPENSSL_free(data);
        *buffer = nullptr;
        *length = 0;
        return -1;
    }
    if (terminate)
        data[count] = '\0';
    *buffer = data;
    *length = count;
    return 0;
}

int readBIOdata(BIO* bio, char* buffer, int* length)
{
    if (bio == nullptr || buffer == nullptr || length == nullptr)
        return -1;
    int total = 0;
    while (total < *length) {
        const int got = BIO_read(bio, buffer + total, *length - total);
        if (got <= 0)
            break;
        total += got;
    }
    if (total == 0) {
        Dprintf(1, "readBIOdata:Unable to read BIO\n");
        return -1;
    }
    *length = total;
    return 0;
}

int readBIOstr(BIO* bio, char* buffer, int size)
{
    if (bio == nullptr || buffer == nullptr || size <= 0)
        return -1;
    int count = size - 1;
    if (count == 0 || readBIOdata(bio, buffer, &count) != 0) {
        Dprintf(3, "Unable to read BIO data\n");
        return -1;
    }
    buffer[count] = '\0';
    return 0;
}

void ossl_print_errors(int level)
{
    unsigned long error;
    while ((error = ERR_get_error()) != 0) {
        char text[256];
        ERR_error_string_n(error, text, sizeof(text));
        Dprintf(level, "%s\n", text);
    }
}

int loadCertChain(const char* text, int length, int maximum, STACK_OF(X509) * *chain)
{
    if (text == nullptr || length <= 0)
        return -1;
    STACK_OF(X509)* stack = sk_X509_new_null();
    if (stack == nullptr) {
        Dprintf(3, "loadCertChain:sk_X509_new failed\n");
        return -1;
    }
    BIO* bio = BIO_new_mem_buf(text, length);
    if (bio == nullptr) {
        Dprintf(3, "loadCertChain:BIO_new_mem_buf failed\n");
        sk_X509_free(stack);
        return -1;
    }
    X509* cert;
    while ((maximum == 0 || sk_X509_num(stack) < maximum) &&
           (cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) != nullptr) {
        if (sk_X509_push(stack, cert) <= 0) {
            Dprintf(3, "loadCertChain:failed to push cert on X509 stack\n");
            X509_free(cert);
            break;
        }
    }
    ERR_clear_error(); // the end of the text reads as an error
    BIO_free(bio);
    if (sk_X509_num(stack) == 0) {
        sk_X509_free(stack);
        return -1;
    }
    if (chain != nullptr)
        *chain = stack;
    else
        sk_X509_pop_free(stack, X509_free);
    return 0;
}

bool isMyCertsSame(X509* a, X509* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    return X509_NAME_cmp(X509_get_subject_name(a), X509_get_subject_name(b)) == 0 &&
           X509_NAME_cmp(X509_get_issuer_name(a), X509_get_issuer_name(b)) == 0;
}

bool isTrustCertsSame(X509* a, X509* b) { return a != nullptr && b != nullptr && X509_cmp(a, b) == 0; }

bool isCertTrustable(X509* cert, STACK_OF(X509) * chain, STACK_OF(X509) * trusted, VerifyCallback callback)
{
    if ((cert == nullptr && (chain == nullptr || sk_X509_num(chain) == 0)) || trusted == nullptr) {
        Dprintf(3, "iscertTrustable:null cert and chain or no trust certs\n");
        return false;
    }
    if (sk_X509_num(trusted) == 0) {
        Dprintf(3, "iscertTrustable:No certs in the trusted cert list\n");
        return false;
    }
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) {
        Dprintf(3, "isCertTrustable:could not create new store\n");
        return false;
    }
    for (int i = 0; i < sk_X509_num(trusted); ++i)
        X509_STORE_add_cert(store, sk_X509_value(trusted, i));
    X509* subject = cert != nullptr ? cert : sk_X509_value(chain, 0);
    bool ok = false;
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    if (context != nullptr && X509_STORE_CTX_init(context, store, subject, chain) == 1) {
        if (callback != nullptr)
            X509_STORE_CTX_set_verify_cb(context, callback);
        ok = X509_verify_cert(context) == 1;
    }
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    return ok;
}

int isV3KeyUsageOK(X509* cert, unsigned bit)
{
    if (cert == nullptr)
        return 0;
    ASN1_BIT_STRING* usage = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(cert, NID_key_usage, nullptr, nullptr));
    if (usage == nullptr)
        return 0;
    int result = 0;
    if (bit < static_cast<unsigned>(ASN1_STRING_length(usage)) * 8)
        result = ASN1_BIT_STRING_get_bit(usage, static_cast<int>(bit));
    ASN1_BIT_STRING_free(usage);
    return result;
}

int loadCerts2X509Store(const char* text, STACK_OF(X509) * certs, X509_STORE* store)
{
    if (store == nullptr)
        return -1;
    if (text != nullptr) {
        BIO* bio = BIO_new_mem_buf(text, static_cast<int>(std::strlen(text)) + 1);
        if (bio == nullptr) {
            Dprintf(1, "loadCerts2X509Store:BIO - Memory allocation failure\n");
            return -1;
        }
        X509* cert;
        while ((cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) != nullptr) {
            // The store's own check lets a second copy through; the list must not hold one.
            bool held = false;
            STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
            for (int i = 0; !held && i < sk_X509_OBJECT_num(objects); ++i) {
                X509* other = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
                held = other != nullptr && X509_cmp(other, cert) == 0;
            }
            const bool added = !held && X509_STORE_add_cert(store, cert) == 1;
            X509_free(cert);
            if (!added) {
                Dprintf(3, "loadCerts2X509Store:Unable to add char cert to X509 Store\n");
                BIO_free(bio);
                return -1;
            }
        }
        ERR_clear_error();
        BIO_free(bio);
    }
    if (certs != nullptr) {
        if (sk_X509_num(certs) == 0)
            Dprintf(5, "loadCerts2X509Store:Empty stack of trusted certs\n");
        for (int i = 0; i < sk_X509_num(certs); ++i) {
            if (X509_STORE_add_cert(store, sk_X509_value(certs, i)) != 1) {
                Dprintf(3, "loadCerts2X509Store:Unable to add stack cert to X509 Store\n");
                return -1;
            }
        }
    }
    return 0;
}

int seed_prng(int length)
{
    if (length <= 0)
        return -1;
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    if (RAND_bytes(bytes.data(), length) != 1) {
        Dprintf(5, "Unable to seed PRNG of length %d\n", length);
        ossl_print_errors(1);
        return -1;
    }
    RAND_add(bytes.data(), length, 0.0);
    return 0;
}

int KeyGenCallBack(EVP_PKEY_CTX* context)
{
    // Prime candidates are reported with p == 0; every 30th one lets other threads run. The
    // library reports far more steps than it once did, so this yields rather than sleeping.
    const int p = EVP_PKEY_CTX_get_keygen_info(context, 0);
    const int n = EVP_PKEY_CTX_get_keygen_info(context, 1);
    if (p == 0 && n > 0 && n % 30 == 0)
        std::this_thread::yield();
    return 1;
}

namespace {

// Copies a PEM text out of the BIO into a 2048-byte caller buffer (at most 2047 characters).
bool CopyOut(BIO* bio, char* buffer)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    if (length <= 0 || length > 2047)
        return false;
    std::memcpy(buffer, data, static_cast<size_t>(length));
    buffer[length] = '\0';
    return true;
}

} // namespace

int genRSAKeys(int bits, char* privateKey, char* publicKey)
{
    if (privateKey == nullptr)
        return -1;
    if (seed_prng(bits) != 0)
        return -1;
    if (bits < 1024 || bits > 2048) {
        Dprintf(5, "Length out of range (%d-%d)\n", 1024, 2048);
        return -1;
    }
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    bool ok = context != nullptr && EVP_PKEY_keygen_init(context) == 1 &&
              EVP_PKEY_CTX_set_rsa_keygen_bits(context, bits) == 1;
    if (ok) {
        EVP_PKEY_CTX_set_cb(context, KeyGenCallBack);
        ok = EVP_PKEY_generate(context, &key) == 1;
    }
    EVP_PKEY_CTX_free(context);
    if (!ok) {
        Dprintf(5, "RSA private key generation failed\n");
        return -1;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    int result = -1;
    if (bio == nullptr) {
        Dprintf(5, "Memory allocation failure\n");
    } else if (PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        Dprintf(5, "Unable to extract the private key\n");
    } else if (!CopyOut(bio, privateKey)) {
        Dprintf(5, "Failure extracting the private key\n");
    } else if (publicKey != nullptr) {
        (void)BIO_reset(bio);
        if (PEM_write_bio_PUBKEY(bio, key) != 1)
            Dprintf(5, "Unable to extract the public key\n");
        else if (!CopyOut(bio, publicKey))
            Dprintf(5, "Failure extracting the public key\n");
        else
            result = 0;
    } else {
        result = 0;
    }
    if (bio != nullptr) {
        (void)BIO_reset(bio);
        BIO_free(bio);
    }
    EVP_PKEY_free(key);
    return result;
}

int add_ext(STACK_OF(X509_EXTENSION) * list, int nid, const char* value)
{
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, nullptr, nid, value);
    if (extension == nullptr)
        return -1;
    if (sk_X509_EXTENSION_push(list, extension) <= 0) {
        X509_EXTENSION_free(extension);
        return -1;
    }
    return 0;
}

X509_NAME* extractSubject(const char* text, long type)
{
    Dprintf(9, "extractSubject:(%s, %ld) START\n", text != nullptr ? text : "(null)", type);
    if (text == nullptr || *text == '\0') {
        Dprintf(5, "Invalid Subject\n");
        return nullptr;
    }
    if (*text != '/') {
        Dprintf(5, "Invalid Subject format\n");
        return nullptr;
    }
    std::vector<std::pair<std::string, std::string>> parts;
    const char* cursor = text + 1;
    int index = 0;
    while (*cursor != '\0') {
        std::string name;
        while (*cursor != '=') {
            if (*cursor == '\0') {
                Dprintf(5, "End of string encountered while processing type ofsubject name element #%d\n", index);
                return nullptr;
            }
            if (*cursor == '\\') {
                if (cursor[1] == '\0') {
                    Dprintf(5, "Escape character at the end of subject string\n");
                    return nullptr;
                }
                ++cursor;
            }
            name += *cursor++;
        }
        ++cursor; // '='
        if (*cursor == '\0') {
            Dprintf(5, "End of string encountered while processing type ofsubject name element #%d\n", index);
            return nullptr;
        }
        std::string value;
        while (*cursor != '\0' && *cursor != '/') {
            if (*cursor == '\\') {
                if (cursor[1] == '\0') {
                    Dprintf(5, "Escape character at the end of Subject string\n");
                    return nullptr;
                }
                ++cursor;
            }
            value += *cursor++;
        }
        if (*cursor == '/')
            ++cursor;
        parts.emplace_back(name, value);
        ++index;
    }
    X509_NAME* result = X509_NAME_new();
    if (result == nullptr) {
        Dprintf(5, "Memory allocation failure in parsing Subject\n");
        return nullptr;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        const int nid = OBJ_txt2nid(parts[i].first.c_str());
        if (nid == NID_undef) {
            Dprintf(5, "Subject Attribute %s has no known NID, skipped\n", parts[i].first.c_str());
            continue;
        }
        if (parts[i].second.empty()) {
            Dprintf(5, "No value provided for Subject Attribute %s, skipped\n", parts[i].first.c_str());
            continue;
        }
        if (X509_NAME_add_entry_by_NID(result, nid, static_cast<int>(type),
                                       reinterpret_cast<const unsigned char*>(parts[i].second.c_str()), -1, -1, 0) != 1) {
            Dprintf(5, "Syntax error in subject #%d\n", static_cast<int>(i));
            X509_NAME_free(result);
            return nullptr;
        }
    }
    return result;
}

int s_gencsr(EVP_PKEY* key, const char* subject, const char* challenge, const EVP_MD* digest, const char* keyUsage,
             const char* email, X509_REQ** request)
{
    if (key == nullptr || subject == nullptr || request == nullptr)
        return -1;
    X509_REQ* req = X509_REQ_new();
    if (req == nullptr) {
        Dprintf(5, "X509 REQ Memory allocation failure\n");
        return -1;
    }
    auto fail = [req](int level, const char* message) {
        Dprintf(level, "%s", message);
        X509_REQ_free(req);
        return -1;
    };
    if (X509_REQ_set_version(req, 0) != 1)
        return fail(5, "Unable to set X509 REQ version\n");
    if (X509_REQ_set_pubkey(req, key) != 1)
        return fail(5, "Unable to set public key\n");
    X509_NAME* name = extractSubject(subject, MBSTRING_ASC);
    if (name == nullptr)
        return fail(5, "Unable to extract Subject\n");
    const bool named = X509_REQ_set_subject_name(req, name) == 1;
    X509_NAME_free(name);
    if (!named)
        return fail(5, "Unable to extract Subject\n");
    if (challenge != nullptr && *challenge != '\0' &&
        X509_REQ_add1_attr_by_NID(req, NID_pkcs9_challengePassword, V_ASN1_PRINTABLESTRING,
                                  reinterpret_cast<const unsigned char*>(challenge),
                                  static_cast<int>(std::strlen(challenge))) != 1)
        return fail(5, "Unable to add challenge password\n");
    if (keyUsage != nullptr || email != nullptr) {
        STACK_OF(X509_EXTENSION)* extensions = sk_X509_EXTENSION_new_null();
        if (extensions == nullptr)
            return fail(1, "Unable to create V3 extension object\n");
        bool ok = true;
        if (keyUsage != nullptr && add_ext(extensions, NID_key_usage, keyUsage) != 0) {
            Dprintf(1, "Key Usage: Invalid format\n");
            ok = false;
        }
        if (ok && email != nullptr) {
            char value[300];
            snprintf(value, sizeof(value), "email:%.255s", email);
            if (add_ext(extensions, NID_subject_alt_name, value) != 0) {
                Dprintf(1, "Email format invalid:%s\n", email);
                ok = false;
            }
        }
        ok = ok && X509_REQ_add_extensions(req, extensions) == 1;
        sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
        if (!ok) {
            X509_REQ_free(req);
            return -1;
        }
    }
    if (X509_REQ_sign(req, key, digest) <= 0)
        return fail(5, "X509 certificate signing failure\n");
    if (g_DebugLevel == 9) {
        Dprintf(9, "==== CSR ====\n");
        PEM_write_X509_REQ(stdout, req);
    }
    *request = req;
    return 0;
}

int gencsr(const char* privateKey, const char* subject, const char* challenge, const EVP_MD* digest,
           const char* keyUsage, const char* email, char** request)
{
    if (privateKey == nullptr || subject == nullptr || digest == nullptr || request == nullptr)
        return -1;
    EVP_PKEY* key = nullptr;
    if (loadPrivKey2EVP(privateKey, static_cast<int>(std::strlen(privateKey)), &key) != 0) {
        Dprintf(5, "Unable to read private key\n");
        return -1;
    }
    X509_REQ* req = nullptr;
    const int made = s_gencsr(key, subject, challenge, digest, keyUsage, email, &req);
    EVP_PKEY_free(key);
    if (made != 0)
        return -1;
    int length = 0;
    const int result = extractCSRfromX509_REQ(req, request, &length);
    X509_REQ_free(req);
    if (result != 0)
        Dprintf(5, "Failure extracting the request\n");
    return result;
}

int key_fingerprint(X509_REQ* request, char** text)
{
    if (request == nullptr || text == nullptr)
        return -1;
    EVP_PKEY* key = X509_REQ_get0_pubkey(request);
    if (key == nullptr) {
        Dprintf(3, "fingerprint:Error getting public key from request\n");
        return -1;
    }
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0) {
        Dprintf(3, "Error encoding public key from request\n");
        return -1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const bool ok = EVP_Digest(der, static_cast<size_t>(length), digest, &digestLength, EVP_md5(), nullptr) == 1;
    OPENSSL_free(der);
    if (!ok || digestLength != 16) {
        Dprintf(3, "fingerprint:Error extracting data\n");
        return -1;
    }
    char* out = static_cast<char*>(OPENSSL_zalloc(40));
    if (out == nullptr) {
        Dprintf(3, "Memory allocation failure\n");
        return -1;
    }
    for (unsigned int i = 0; i < digestLength; ++i)
        snprintf(out + 2 * i, 3, "%02X", digest[i]);
    *text = out;
    return 0;
}

int selfSignRequest(X509_REQ* request, const char* transactionId, EVP_PKEY* key, const EVP_MD* digest, X509** cert)
{
    if (request == nullptr || transactionId == nullptr || key == nullptr || cert == nullptr)
        return -1;
    X509* made = X509_new();
    if (made == nullptr) {
        Dprintf(3, "Memory allocation failure\n");
        return -1;
    }
    auto fail = [made](const char* message) {
        Dprintf(3, "%s", message);
        X509_free(made);
        return -1;
    };
    if (X509_set_version(made, 2) != 1)
        return fail("Unable to set version in certificate\n");
    // The serial number's content octets are the first 16 characters of the transaction ID.
    if (std::strlen(transactionId) < 16)
        return fail("Unable to get serial number\n");
    unsigned char serialDer[18] = {V_ASN1_INTEGER, 16};
    std::memcpy(serialDer + 2, transactionId, 16);
    const unsigned char* cursor = serialDer;
    ASN1_INTEGER* serial = d2i_ASN1_INTEGER(nullptr, &cursor, sizeof(serialDer));
    if (serial == nullptr)
        return fail("Unable to get serial number\n");
    const bool serialSet = X509_set_serialNumber(made, serial) == 1;
    ASN1_INTEGER_free(serial);
    if (!serialSet)
        return fail("Unable to set serial number\n");
    X509_NAME* subject = X509_REQ_get_subject_name(request);
    if (subject == nullptr)
        return fail("Error getting subject from request\n");
    if (X509_set_subject_name(made, subject) != 1 || X509_set_issuer_name(made, subject) != 1)
        return fail("Unable to set subject name\n");
    EVP_PKEY* publicKey = X509_REQ_get0_pubkey(request);
    if (publicKey == nullptr)
        return fail("Error getting public key from request\n");
    if (X509_set_pubkey(made, publicKey) != 1)
        return fail("Unable to set public key\n");
    if (X509_gmtime_adj(X509_getm_notBefore(made), -86400) == nullptr)
        return fail("Unable to set Cert start time\n");
    if (X509_gmtime_adj(X509_getm_notAfter(made), 525600) == nullptr)
        return fail("Unable to set Cert end time\n");
    if (X509_sign(made, key, digest) <= 0)
        return fail("Unable to self sign certificate\n");
    if (g_DebugLevel == 9) {
        printf("Selfsigned Cert:");
        PEM_write_X509(stdout, made);
    }
    *cert = made;
    return 0;
}

namespace {

// PKCS#1 v1.5 block type 1 with the private key, or its recovery with the public key.
int RawRsa(EVP_PKEY* key, const unsigned char* data, int length, unsigned char* output, int* outputLength, bool sign,
           const char* noKey, const char* failed)
{
    if (key == nullptr || data == nullptr || output == nullptr || outputLength == nullptr || length <= 0)
        return -1;
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        Dprintf(3, "%s", noKey);
        return -1;
    }
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    size_t size = static_cast<size_t>(EVP_PKEY_get_size(key));
    bool ok = context != nullptr && (sign ? EVP_PKEY_sign_init(context) : EVP_PKEY_verify_recover_init(context)) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1;
    if (ok)
        ok = (sign ? EVP_PKEY_sign(context, output, &size, data, static_cast<size_t>(length))
                   : EVP_PKEY_verify_recover(context, output, &size, data, static_cast<size_t>(length))) == 1;
    EVP_PKEY_CTX_free(context);
    if (!ok) {
        Dprintf(3, "%s", failed);
        ERR_clear_error();
        return -1;
    }
    *outputLength = static_cast<int>(size);
    return 0;
}

} // namespace

int dc_private_encrypt(EVP_PKEY* key, const unsigned char* data, int length, unsigned char* output, int* outputLength)
{
    return RawRsa(key, data, length, output, outputLength, true,
                  "dc_private_encrypt:Unable to extract RSA private key\n", "dc_private_encrypt:Unable to encrypt data\n");
}

int dc_public_decrypt(EVP_PKEY* key, const unsigned char* data, int length, unsigned char* output, int* outputLength)
{
    return RawRsa(key, data, length, output, outputLength, false, "dc_public_decrypt:Unable to extract RSA public key\n",
                  "dc_public_decrypt:Unable to decrypt data\n");
}
