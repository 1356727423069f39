#include "scep/ScepMessages.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "digcert/DigCert.h"

ASN1_SEQUENCE(PKCS7_IAS) = {
    ASN1_SIMPLE(PKCS7_IAS, issuer, X509_NAME),
    ASN1_SIMPLE(PKCS7_IAS, subject, X509_NAME),
} ASN1_SEQUENCE_END(PKCS7_IAS)

IMPLEMENT_ASN1_FUNCTIONS(PKCS7_IAS)

PKCS7_IAS* d2i_PKCS7_IAS_bio(BIO* bio, PKCS7_IAS** ias)
{
    return static_cast<PKCS7_IAS*>(ASN1_item_d2i_bio(ASN1_ITEM_rptr(PKCS7_IAS), bio, ias));
}

int i2d_PKCS7_IAS_bio(BIO* bio, PKCS7_IAS* ias) { return ASN1_item_i2d_bio(ASN1_ITEM_rptr(PKCS7_IAS), bio, ias); }

PKCS7_ISSUER_AND_SERIAL* d2i_PKCS7_ISSUER_AND_SERIAL_bio(BIO* bio, PKCS7_ISSUER_AND_SERIAL** ias)
{
    return static_cast<PKCS7_ISSUER_AND_SERIAL*>(
        ASN1_item_d2i_bio(ASN1_ITEM_rptr(PKCS7_ISSUER_AND_SERIAL), bio, ias));
}

int i2d_PKCS7_ISSUER_AND_SERIAL_bio(BIO* bio, PKCS7_ISSUER_AND_SERIAL* ias)
{
    return ASN1_item_i2d_bio(ASN1_ITEM_rptr(PKCS7_ISSUER_AND_SERIAL), bio, ias);
}

int g_nid_messageType = NID_undef;
int g_nid_pkiStatus = NID_undef;
int g_nid_failInfo = NID_undef;
int g_nid_senderNonce = NID_undef;
int g_nid_recipientNonce = NID_undef;
int g_nid_transId = NID_undef;
int g_nid_extensionReq = NID_undef;

const char g_PKIFailInfoMsg[5][256] = {
    "Unrecognized or unsupported algorithm ident",
    "Integrity check failed",
    "Transaction not permitted or supported",
    "Message time field was not sufficiently close to the system time",
    "No certificate could be identified matching the provided criteria",
};

const char* scep_FailInfoText(int failInfo)
{
    if (failInfo >= 0 && failInfo < 5)
        return g_PKIFailInfoMsg[failInfo];
    return "Unknown failure information";
}

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct Pkcs7Free {
    void operator()(PKCS7* p7) const { PKCS7_free(p7); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;

int Fail(const char* message, int level = 1)
{
    Dprintf(level, "%s", message);
    return -1;
}

// OpenSSL's queued errors, shown where the operator sees them.
void PrintErrors()
{
    ERR_print_errors_fp(stdout);
    fflush(stdout);
}

// The BIO's bytes as a new allocation.
int TakeBio(BIO* bio, unsigned char** data, int* length)
{
    char* pointer = nullptr;
    const long size = BIO_get_mem_data(bio, &pointer);
    if (size <= 0 || size > 0x7fffffff)
        return -1;
    unsigned char* copy = static_cast<unsigned char*>(OPENSSL_malloc(static_cast<size_t>(size) + 1));
    if (copy == nullptr)
        return -1;
    std::memcpy(copy, pointer, static_cast<size_t>(size));
    copy[size] = 0;
    *data = copy;
    *length = static_cast<int>(size);
    return 0;
}

int WriteInner(ScepTransaction* t, BIO* bio)
{
    switch (t->messageType) {
    case SCEP_MSG_GETCERT:
    case SCEP_MSG_GETCRL:
        if (t->iasSerial == nullptr || i2d_PKCS7_ISSUER_AND_SERIAL_bio(bio, t->iasSerial) <= 0)
            return Fail("Unable to encode GETCERT request\n");
        return 0;
    case SCEP_MSG_GETCERTINITIAL:
        if (t->ias == nullptr || i2d_PKCS7_IAS_bio(bio, t->ias) <= 0)
            return Fail("Unable to encode GETCERTINIT request\n");
        return 0;
    case SCEP_MSG_PKCSREQ:
        if (t->request == nullptr || i2d_X509_REQ_bio(bio, t->request) <= 0)
            return Fail("Unable to encode PKCSREQ request\n");
        return 0;
    default:
        return Fail("Unknown operation\n");
    }
}

// The decimal number of a PrintableString attribute; false when absent or not a number.
bool ReadNumber(STACK_OF(X509_ATTRIBUTE) * attributes, int nid, int* number)
{
    char* text = nullptr;
    int length = 0;
    if (get_signed_attribute(attributes, nid, V_ASN1_PRINTABLESTRING, &text, &length) != 0)
        return false;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    const bool ok = end != text && *end == '\0' && value >= -1000000 && value <= 1000000;
    OPENSSL_free(text);
    if (ok)
        *number = static_cast<int>(value);
    return ok;
}

} // namespace

int add_attribute(STACK_OF(X509_ATTRIBUTE) * attributes, int nid, const unsigned char* data, int length, int type)
{
    if (attributes == nullptr || data == nullptr || length < 0)
        return -1;
    ASN1_STRING* value = ASN1_STRING_type_new(type);
    if (value == nullptr)
        return Fail("Memory allocation failure: ASN1 string\n");
    if (ASN1_STRING_set(value, data, length) != 1) {
        ASN1_STRING_free(value);
        return Fail("Unable to set ASN1 string\n");
    }
    X509_ATTRIBUTE* attribute = X509_ATTRIBUTE_create(nid, type, value);
    if (attribute == nullptr) {
        ASN1_STRING_free(value);
        return Fail("Memory allocation failure: X509 Attribute\n");
    }
    if (sk_X509_ATTRIBUTE_push(attributes, attribute) <= 0) {
        X509_ATTRIBUTE_free(attribute);
        return Fail("Unable to push X509 Attribute to stack\n");
    }
    return 0;
}

int get_attribute(STACK_OF(X509_ATTRIBUTE) * attributes, int nid, ASN1_TYPE** value)
{
    if (attributes == nullptr || value == nullptr)
        return -1;
    const ASN1_OBJECT* object = OBJ_nid2obj(nid);
    if (object == nullptr)
        return Fail("Error creating ASN.1 object\n", 3);
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        if (attribute == nullptr)
            return Fail("Unable to get X509 attribute value\n", 3);
        if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute), object) == 0 && X509_ATTRIBUTE_count(attribute) > 0) {
            *value = X509_ATTRIBUTE_get0_type(attribute, 0);
            return *value != nullptr ? 0 : -1;
        }
    }
    return -1;
}

int get_signed_attribute(STACK_OF(X509_ATTRIBUTE) * attributes, int nid, int type, char** value, int* length)
{
    if (value == nullptr || length == nullptr)
        return -1;
    ASN1_TYPE* found = nullptr;
    if (get_attribute(attributes, nid, &found) != 0)
        return -1;
    if (ASN1_TYPE_get(found) != type)
        return Fail("Wrong ASN.1 type\n", 3);
    const ASN1_STRING* string = found->value.asn1_string;
    const int size = ASN1_STRING_length(string);
    if (size <= 0)
        return Fail("Invalid ASN.1 string length\n", 3);
    char* copy = static_cast<char*>(OPENSSL_zalloc(static_cast<size_t>(size) + 1));
    if (copy == nullptr)
        return Fail("Memory allocation failure\n");
    const unsigned char* bytes = ASN1_STRING_get0_data(string);
    if (bytes == nullptr) {
        OPENSSL_free(copy);
        return Fail("Unable to retrieve ASN.1 string\n", 3);
    }
    std::memcpy(copy, bytes, static_cast<size_t>(size));
    *value = copy;
    *length = type == V_ASN1_PRINTABLESTRING ? size + 1 : size;
    return 0;
}

int pkcs7Wrap(ScepTransaction* t)
{
    if (t == nullptr || t->signerCert == nullptr || t->privateKey == nullptr || t->caCert == nullptr ||
        t->cipher == nullptr || t->digest == nullptr || t->transId == nullptr)
        return -1;
    // 1. A new nonce for every message.
    unsigned char* nonce = static_cast<unsigned char*>(OPENSSL_malloc(16));
    if (nonce == nullptr)
        return Fail("Memory allocation failure: sender nonce\n");
    if (RAND_bytes(nonce, 16) != 1) {
        OPENSSL_free(nonce);
        return Fail("Unable to make sender nonce\n");
    }
    OPENSSL_free(t->senderNonce);
    t->senderNonce = nonce;
    t->senderNonceLength = 16;

    // 2, 3. The inner content.
    BioPtr inner(BIO_new(BIO_s_mem()));
    if (!inner)
        return Fail("Memory allocation failure\n");
    if (WriteInner(t, inner.get()) != 0)
        return -1;
    unsigned char* innerData = nullptr;
    int innerLength = 0;
    if (TakeBio(inner.get(), &innerData, &innerLength) != 0)
        return Fail("Unable to extract encoded request data\n");
    OPENSSL_free(t->message);
    t->message = reinterpret_cast<char*>(innerData);
    t->messageLength = innerLength;
    Dprintf(9, "payload size: %d\n", innerLength);

    // 4. The envelope, to the CA's encryption certificate or the CA certificate.
    STACK_OF(X509)* recipients = sk_X509_new_null();
    if (recipients == nullptr)
        return Fail("Memory allocation failure: encryption certificate stack\n");
    if (sk_X509_push(recipients, t->caEncCert != nullptr ? t->caEncCert : t->caCert) <= 0) {
        sk_X509_free(recipients);
        return Fail("Unable to add encryption cert to stack\n");
    }
    BioPtr plain(BIO_new_mem_buf(t->message, t->messageLength));
    Pkcs7Ptr envelope(plain ? PKCS7_encrypt_ex(recipients, plain.get(), t->cipher, PKCS7_BINARY, scep_LibraryContext(), nullptr) : nullptr);
    sk_X509_free(recipients);
    if (!envelope) {
        PrintErrors();
        return Fail("Unable to encrypt request data\n");
    }
    unsigned char* envelopeDer = nullptr;
    const int envelopeLength = i2d_PKCS7(envelope.get(), &envelopeDer);
    if (envelopeLength <= 0)
        return Fail("Error extracting encrypted data\n");
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> envelopeHolder(
        envelopeDer, [](unsigned char* p) { OPENSSL_free(p); });
    Dprintf(9, "envelope size: %d\n", envelopeLength);

    // 5. The signed data around it.
    Pkcs7Ptr signedData(PKCS7_new());
    if (!signedData)
        return Fail("Memory allocation failure: outer PKCS#7\n");
    if (PKCS7_set_type(signedData.get(), NID_pkcs7_signed) != 1)
        return Fail("Error setting PKCS#7 type\n");
    if (PKCS7_add_certificate(signedData.get(), t->signerCert) != 1)
        return Fail("Unable to add signer certificate to PKCS#7\n");
    PKCS7_SIGNER_INFO* signer = PKCS7_add_signature(signedData.get(), t->signerCert, t->privateKey, t->digest);
    if (signer == nullptr)
        return Fail("Unable to add signature to PKCS#7\n");

    // 6. The SCEP attributes; signing adds signingTime and messageDigest.
    STACK_OF(X509_ATTRIBUTE)* attributes = sk_X509_ATTRIBUTE_new_null();
    if (attributes == nullptr)
        return Fail("Memory allocation failure: X509 Attribute\n");
    char type[16];
    snprintf(type, sizeof(type), "%u", t->messageType);
    add_attribute(attributes, g_nid_transId, reinterpret_cast<const unsigned char*>(t->transId),
                  static_cast<int>(std::strlen(t->transId)), V_ASN1_PRINTABLESTRING);
    add_attribute(attributes, g_nid_messageType, reinterpret_cast<const unsigned char*>(type),
                  static_cast<int>(std::strlen(type)), V_ASN1_PRINTABLESTRING);
    add_attribute(attributes, g_nid_senderNonce, t->senderNonce, t->senderNonceLength, V_ASN1_OCTET_STRING);
    const int set = PKCS7_set_signed_attributes(signer, attributes);
    sk_X509_ATTRIBUTE_pop_free(attributes, X509_ATTRIBUTE_free);
    if (set != 1)
        return Fail("Unable to set signed attributes\n");
    if (PKCS7_add_signed_attribute(signer, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data)) != 1)
        return Fail("Unable to add signed attributes\n");

    // 7. The envelope as the signed content.
    if (PKCS7_content_new(signedData.get(), NID_pkcs7_data) != 1)
        return Fail("Memory allocation failure: PKCS7 content\n");
    BIO* data = PKCS7_dataInit(signedData.get(), nullptr);
    if (data == nullptr)
        return Fail("Memory allocation failure: PKCS7 data\n");
    if (BIO_write(data, envelopeDer, envelopeLength) != envelopeLength || BIO_flush(data) != 1) {
        BIO_free_all(data);
        return Fail("Unable to write PKCS7 data to BIO\n");
    }
    const int finalised = PKCS7_dataFinal(signedData.get(), data);
    BIO_free_all(data);
    if (finalised != 1)
        return Fail("Unable to finalize outer PKCS7\n");

    // 8. Base64 with a line feed every 64 characters.
    BioPtr memory(BIO_new(BIO_s_mem()));
    if (!memory)
        return Fail("Memory allocation failure: base64\n");
    BIO* base64 = BIO_new(BIO_f_base64());
    if (base64 == nullptr)
        return Fail("Memory allocation failure: base64\n");
    BIO* chain = BIO_push(base64, memory.get());
    if (chain == nullptr) {
        BIO_free(base64);
        return Fail("Memory allocation failure: push bio\n");
    }
    const bool encoded = i2d_PKCS7_bio(chain, signedData.get()) == 1 && BIO_flush(chain) == 1;
    BIO_pop(base64);
    BIO_free(base64);
    if (!encoded)
        return Fail("Encode failure in PKCS#7\n");
    unsigned char* text = nullptr;
    int textLength = 0;
    if (TakeBio(memory.get(), &text, &textLength) != 0)
        return Fail("Unable to extract request payload\n");
    OPENSSL_free(t->message);
    t->message = reinterpret_cast<char*>(text);
    t->messageLength = textLength;
    return 0;
}

int pkcs7UnWrap(ScepTransaction* t)
{
    if (t == nullptr || t->reply == nullptr || t->replyLength <= 0 || t->caCert == nullptr)
        return -1;
    // 1. The signed reply.
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(t->reply);
    Pkcs7Ptr reply(d2i_PKCS7(nullptr, &cursor, t->replyLength));
    if (!reply)
        return Fail("Unable to decode PKCS#7 reply\n");
    if (!PKCS7_type_is_signed(reply.get()))
        return Fail("PKCS#7 reply is not signed\n");

    // 2. Its content, read through the digesting BIO so the signature can be checked.
    BIO* data = PKCS7_dataInit(reply.get(), nullptr);
    if (data == nullptr)
        return Fail("Unable to extract PKCS#7 reply data\n");
    BioPtr content(BIO_new(BIO_s_mem()));
    if (!content) {
        BIO_free_all(data);
        return Fail("Memory allocation failure\n");
    }
    char chunk[2048];
    int read = 0;
    int total = 0;
    while ((read = BIO_read(data, chunk, sizeof(chunk))) > 0) {
        if (BIO_write(content.get(), chunk, read) != read) {
            BIO_free_all(data);
            return Fail("Unable to copy enveloped data\n", 3);
        }
        total += read;
    }
    Dprintf(9, "PKCS#7 contains %d bytes of enveloped data\n", total);

    // 3. Signed by the CA.
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(reply.get());
    if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) < 1) {
        BIO_free_all(data);
        return Fail("Unable to get signer info\n");
    }
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    if (signer == nullptr) {
        BIO_free_all(data);
        return Fail("Unable to get signer info value\n");
    }
    const int verified = PKCS7_signatureVerify(data, reply.get(), signer, t->caCert);
    BIO_free_all(data);
    if (verified != 1) {
        Dprintf(1, "Error verifying signature\n");
        PrintErrors();
        return -1;
    }

    // 4. The answer belongs to this transaction and this message.
    STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_signed_attributes(signer);
    if (attributes == nullptr || sk_X509_ATTRIBUTE_num(attributes) == 0)
        return Fail("No attributes found\n");
    char* value = nullptr;
    int length = 0;
    if (get_signed_attribute(attributes, g_nid_transId, V_ASN1_PRINTABLESTRING, &value, &length) != 0)
        return Fail("Unable to find transaction ID\n");
    const bool sameId = static_cast<size_t>(length - 1) == std::strlen(t->transId) &&
                        std::memcmp(value, t->transId, static_cast<size_t>(length - 1)) == 0;
    OPENSSL_free(value);
    if (!sameId)
        return Fail("Transaction ID does not match\n");
    int messageType = 0;
    if (get_signed_attribute(attributes, g_nid_messageType, V_ASN1_PRINTABLESTRING, &value, &length) != 0)
        return Fail("Unable to find message type\n");
    messageType = std::atoi(value);
    OPENSSL_free(value);
    if (messageType != SCEP_MSG_CERTREP) {
        Dprintf(1, "Wrong message type - %d\n", messageType);
        return -1;
    }
    if (get_signed_attribute(attributes, g_nid_recipientNonce, V_ASN1_OCTET_STRING, &value, &length) != 0)
        return Fail("Unable to find senderNonce\n");
    const bool sameNonce = length == t->senderNonceLength && t->senderNonce != nullptr &&
                           std::memcmp(value, t->senderNonce, static_cast<size_t>(length)) == 0;
    OPENSSL_free(value);
    if (!sameNonce)
        return Fail("Nonce mismatch\n");
    int status = 0;
    if (!ReadNumber(attributes, g_nid_pkiStatus, &status))
        return Fail("Unable to retrieve PKI status\n");

    // 5. By status.
    switch (status) {
    case SCEP_STATUS_PENDING:
        Dprintf(9, "PKI STATUS: PENDING\n");
        t->pkiStatus = status;
        return 0;
    case SCEP_STATUS_FAILURE: {
        Dprintf(9, "PKI STATUS: FAILURE\n");
        int failInfo = 0;
        if (!ReadNumber(attributes, g_nid_failInfo, &failInfo))
            return Fail("Unable to find PKI fail information\n", 3);
        if (failInfo < 0 || failInfo > 4)
            Dprintf(3, "Unknown PKI fail information\n");
        t->pkiStatus = status;
        t->failInfo = failInfo;
        return 0;
    }
    case SCEP_STATUS_SUCCESS:
        break;
    default:
        Dprintf(1, "Unknown PKI status %d\n", status);
        return -1;
    }
    Dprintf(9, "PKI STATUS: SUCCESS\n");
    if (total == 0)
        return Fail("Unable to copy enveloped data from PKCS#7\n");
    // Opened in the library's own context, where the ciphers CAs still use are available.
    PKCS7* made = PKCS7_new_ex(scep_LibraryContext(), nullptr);
    if (made == nullptr)
        return Fail("Memory allocation failure\n");
    Pkcs7Ptr envelope(d2i_PKCS7_bio(content.get(), &made));
    if (!envelope)
        PKCS7_free(made);
    if (!envelope || !PKCS7_type_is_enveloped(envelope.get()))
        return Fail("Unable to decode PKCS#7 reply\n");
    BioPtr plain(BIO_new(BIO_s_mem()));
    if (!plain)
        return Fail("Memory allocation failure\n");
    if (PKCS7_decrypt(envelope.get(), t->privateKey, t->signerCert, plain.get(), 0) != 1) {
        PrintErrors();
        return Fail("Unable to decrypt innert PKCS#7 data\n");
    }
    unsigned char* decrypted = nullptr;
    int decryptedLength = 0;
    if (TakeBio(plain.get(), &decrypted, &decryptedLength) != 0)
        return Fail("Unable to extract decrypted data\n");
    OPENSSL_free(t->reply);
    t->reply = reinterpret_cast<char*>(decrypted);
    t->replyLength = decryptedLength;
    t->pkiStatus = status;
    return 0;
}

int createIAS(ScepTransaction* t)
{
    if (t == nullptr || t->request == nullptr || t->caCert == nullptr)
        return Fail("CA Cert and CSR must be populated for creating IAS\n");
    PKCS7_IAS* ias = PKCS7_IAS_new();
    if (ias == nullptr)
        return Fail("Memory allocation failure during PKCS7_IAS\n");
    if (X509_NAME_set(&ias->subject, X509_REQ_get_subject_name(t->request)) != 1) {
        PKCS7_IAS_free(ias);
        return Fail("Memory allocation failure during PKCS7_IAS subject\n");
    }
    if (X509_NAME_set(&ias->issuer, X509_get_issuer_name(t->caCert)) != 1) {
        PKCS7_IAS_free(ias);
        return Fail("Memory allocation failure during PKCS7_IAS issuer\n");
    }
    PKCS7_IAS_free(t->ias);
    t->ias = ias;
    return 0;
}

int createIASerial(const char* serial, ScepTransaction* t)
{
    if (t == nullptr || t->caCert == nullptr)
        return Fail("CA Cert must be populated for creating IASerial\n");
    PKCS7_ISSUER_AND_SERIAL* ias = PKCS7_ISSUER_AND_SERIAL_new();
    if (ias == nullptr)
        return Fail("Memory allocation failure:PKCS7_ISSUER_AND_SERIAL\n");
    auto fail = [ias](const char* message) {
        PKCS7_ISSUER_AND_SERIAL_free(ias);
        return Fail(message);
    };
    if (X509_NAME_set(&ias->issuer, X509_get_issuer_name(t->caCert)) != 1)
        return fail("Unable to retriever issuer info from CA cert\n");
    ASN1_INTEGER* number = nullptr;
    if (serial != nullptr) {
        if (*serial == '\0')
            return fail("Serial number invalid\n");
        // Content octets of the INTEGER, one byte per colon-separated hexadecimal part.
        unsigned char der[2 + 127];
        int count = 0;
        const char* cursor = serial;
        for (;;) {
            if (count == 127)
                return fail("Unable to convert serial number\n");
            der[2 + count++] = static_cast<unsigned char>(std::strtoul(cursor, nullptr, 16) & 0xff);
            cursor = std::strchr(cursor, ':');
            if (cursor == nullptr)
                break;
            ++cursor;
        }
        der[0] = V_ASN1_INTEGER;
        der[1] = static_cast<unsigned char>(count);
        const unsigned char* in = der;
        number = d2i_ASN1_INTEGER(nullptr, &in, 2 + count);
        if (number == nullptr)
            return fail("Unable to convert serial number\n");
    } else {
        number = ASN1_INTEGER_dup(X509_get0_serialNumber(t->caCert));
        if (number == nullptr)
            return fail("Unable to retriever serial no. from CA cert\n");
    }
    ASN1_INTEGER_free(ias->serial);
    ias->serial = number;
    PKCS7_ISSUER_AND_SERIAL_free(t->iasSerial);
    t->iasSerial = ias;
    return 0;
}
