/*
 * Gives the SCEP tests a CA that runs inside the test process and reads and signs messages with
 * OpenSSL's PKCS#7 calls. A request travels from HttpServer's thread into FakeCa::Answer, which
 * decodes the query, opens the message with ParseRequest and returns a CertRep from BuildCertRep,
 * with the certificates wrapped by EnvelopeCerts. The same helpers can be called directly, without
 * a server. They look attributes up by the library's global g_nid_ numbers, so init_digcert has to
 * run before a message is parsed or a reply is built.
 */
#pragma once
// What the SCEP tests share: a log sink that keeps the lines, RSA identities, a CA's CertRep reply
// built the way a CA builds it, and a small HTTP server on 127.0.0.1 driven by a handler.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "digcert/DigCert.h"
#include "scep/ScepClient.h"
#include "scep/ScepMessages.h"

namespace ScepTest {

// Every Dprintf line while it lives.
class LogCapture {
public:
    // The lines live in static storage, so those of an earlier capture are dropped first. Keep one
    // capture alive at a time: a second one would empty the store of the first, and the end of
    // either removes the sink for both.
    LogCapture()
    {
        Lines().clear();
        setDprintfFunc(&Sink);
    }
    ~LogCapture() { setDprintfFunc(nullptr); }
    // The text must lie within one logged line; a phrase spread over two calls is not found.
    bool Has(const std::string& text) const
    {
        std::lock_guard<std::mutex> guard(Lock());
        for (const auto& line : Lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string All() const
    {
        std::lock_guard<std::mutex> guard(Lock());
        std::string all;
        for (const auto& line : Lines())
            all += line;
        return all;
    }

private:
    // A static inside an inline function is one object for the whole program, so each file that
    // includes this header sees the same lines.
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    // Static because a plain function pointer is registered, with no place for an object; the
    // store and its lock are static for the same reason. The text is copied, so the caller's
    // buffer may change afterwards.
    static void Sink(int, const char* text)
    {
        std::lock_guard<std::mutex> guard(Lock());
        Lines().push_back(text);
    }
};

// Owns the key and the certificate. Copying is forbidden because both copies would free the same
// two objects; moving allows MakeRsa to return one by value.
struct RsaIdentity {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    RsaIdentity() = default;
    RsaIdentity(const RsaIdentity&) = delete;
    RsaIdentity& operator=(const RsaIdentity&) = delete;
    RsaIdentity(RsaIdentity&& other) noexcept : key(other.key), cert(other.cert)
    {
        // The source must let go of its pointers, or its destructor would free what the new object
        // now holds. OpenSSL's free functions accept the null left behind.
        other.key = nullptr;
        other.cert = nullptr;
    }
    ~RsaIdentity()
    {
        EVP_PKEY_free(key);
        X509_free(cert);
    }
    std::string CertPem() const
    {
        // Stays null when the extraction yields nothing, and the result is then an empty string.
        // The text is copied into a std::string so that the OpenSSL buffer can be released here.
        char* text = nullptr;
        int length = 0;
        extractCertfromX509(cert, &text, &length);
        std::string out(text != nullptr ? text : "");
        OPENSSL_free(text);
        return out;
    }
    std::string KeyPem() const
    {
        char* text = nullptr;
        int length = 0;
        extractPrivKeyfromEVP(key, &text, &length);
        std::string out(text != nullptr ? text : "");
        OPENSSL_free(text);
        return out;
    }
};

inline void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    // There is no configuration database behind the context, so value must be complete in itself
    // and cannot refer to a section of a configuration file.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    // The -1 appends. The certificate receives a copy, which is why the extension made here is
    // still freed.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// keyUsage is an OpenSSL configuration value; empty leaves the extension out.
inline RsaIdentity MakeRsa(const std::string& commonName, const RsaIdentity* issuer, const std::string& keyUsage = "")
{
    // Counts up across all calls, so the first certificate gets 5001 and the next 5002. PKCS#7
    // names signers and recipients by issuer and serial, so two certificates of one issuer must
    // not share a number.
    static long serial = 5000;
    RsaIdentity id;
    // The key size travels through a variable argument list that is read as size_t; without the
    // cast an int would be passed and misread.
    id.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    id.cert = X509_new();
    // The stored number is one less than the version: 2 means version 3, which extensions require.
    X509_set_version(id.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(id.cert), ++serial);
    // Starting an hour back makes the certificate valid at once, even if clocks differ a little.
    X509_gmtime_adj(X509_getm_notBefore(id.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(id.cert), 86400L * 30);
    // A pointer into the certificate, not a copy, so adding the entry fills the subject in place.
    // For a self-signed certificate the same name is then copied as issuer, which is why the entry
    // has to be added first.
    X509_NAME* name = X509_get_subject_name(id.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(id.cert, issuer != nullptr ? X509_get_subject_name(issuer->cert) : name);
    X509_set_pubkey(id.cert, id.key);
    // The certificate is its own issuer when none is given. That also makes it a CA below, while
    // an issued one is marked CA:FALSE.
    X509* signer = issuer != nullptr ? issuer->cert : id.cert;
    AddExtension(id.cert, signer, NID_basic_constraints, issuer == nullptr ? "critical,CA:TRUE" : "CA:FALSE");
    if (!keyUsage.empty())
        AddExtension(id.cert, signer, NID_key_usage, keyUsage.c_str());
    // Comes last, as the signature covers all that was set above; a later change would invalidate
    // it.
    X509_sign(id.cert, issuer != nullptr ? issuer->key : id.key, EVP_sha256());
    return id;
}

inline std::string Base64Decode(const std::string& text)
{
    // In its default mode this filter expects base64 broken into lines, which is the form the
    // client's messages have.
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    BIO_push(b64, mem);
    std::string out;
    char buffer[4096];
    int n = 0;
    // Ends at the end of the data and at an error alike, so text that is not base64 gives a short
    // or empty string instead of a failure; ParseRequest then finds no message in it.
    while ((n = BIO_read(b64, buffer, sizeof(buffer))) > 0)
        out.append(buffer, static_cast<size_t>(n));
    BIO_free_all(b64);
    return out;
}

inline std::string UrlDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs two characters after the percent sign, otherwise the sign is copied as it is.
        // "a%0Ab" becomes a, a line feed and b. A plus sign stays a plus, which matters because
        // base64 uses it as a digit.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The value of one query parameter of a request line.
inline std::string QueryValue(const std::string& request, const std::string& name)
{
    const size_t start = request.find(name + "=");
    if (start == std::string::npos)
        return "";
    // From "GET /scep?operation=PKIOperation&message=AB%3D HTTP/1.1" the name "message" gives
    // "AB%3D": the value ends at the next & or at the blank before the HTTP version, and it is
    // still percent-encoded.
    const size_t from = start + name.size() + 1;
    const size_t end = request.find_first_of("& ", from);
    return request.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// What a CA reads of a request message: its attributes and the decrypted inner content.
struct ParsedRequest {
    // Set once both the signature has been verified and the envelope opened. The attributes and
    // the signer are filled in between, so they can be present while this is still false.
    bool ok = false;
    std::string transId;
    std::string messageType;
    std::string senderNonce;
    std::string inner;
    X509* signer = nullptr;
    // Counts the certificates the message carries, not its signer entries.
    int signerCount = 0;
    std::vector<int> attributeNids;
    // The signer is a duplicate owned by this struct. Pass the struct by reference, since a copy
    // would free the same certificate again.
    ~ParsedRequest() { X509_free(signer); }
};

inline std::string AttributeText(STACK_OF(X509_ATTRIBUTE) * attributes, int nid)
{
    ASN1_TYPE* value = nullptr;
    // An object identifier, such as the value of contentType, is not stored as a string, so
    // reading it through asn1_string would be wrong. It gives the same empty result as a missing
    // attribute.
    if (get_attribute(attributes, nid, &value) != 0 || value->type == V_ASN1_OBJECT)
        return "";
    const ASN1_STRING* string = value->value.asn1_string;
    // Built with an explicit length because a nonce is binary and may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(string)),
                       static_cast<size_t>(ASN1_STRING_length(string)));
}

inline void ParseRequest(const std::string& der, const RsaIdentity& ca, ParsedRequest& out)
{
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
    PKCS7* p7 = d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size()));
    // Anything but signed data leaves out as it was, with ok false.
    if (p7 == nullptr || !PKCS7_type_is_signed(p7)) {
        PKCS7_free(p7);
        return;
    }
    BIO* content = BIO_new(BIO_s_mem());
    STACK_OF(X509)* certs = p7->d.sign->cert;
    out.signerCount = sk_X509_num(certs);
    // Checks the signature with the certificate the message carries.
    if (PKCS7_verify(p7, certs, nullptr, nullptr, content, PKCS7_NOVERIFY | PKCS7_BINARY) == 1) {
        PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
        STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_signed_attributes(si);
        for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i)
            out.attributeNids.push_back(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(attributes, i))));
        out.transId = AttributeText(attributes, g_nid_transId);
        out.messageType = AttributeText(attributes, g_nid_messageType);
        out.senderNonce = AttributeText(attributes, g_nid_senderNonce);
        // Duplicated because the stack belongs to p7, which is freed at the end, while the caller
        // still needs the certificate to encrypt a reply to it.
        out.signer = X509_dup(sk_X509_value(certs, 0));
        // Single DES requests open only where the legacy ciphers are loaded.
        PKCS7* envelope = PKCS7_new_ex(scep_LibraryContext(), nullptr);
        if (d2i_PKCS7_bio(content, &envelope) == nullptr) {
            PKCS7_free(envelope);
            envelope = nullptr;
        }
        BIO* plain = BIO_new(BIO_s_mem());
        if (envelope != nullptr && PKCS7_decrypt(envelope, ca.key, ca.cert, plain, 0) == 1) {
            char* data = nullptr;
            const long length = BIO_get_mem_data(plain, &data);
            // The pointer refers to memory inside the BIO, so the bytes are copied out before the
            // BIO is freed.
            out.inner.assign(data, static_cast<size_t>(length));
            out.ok = true;
        }
        BIO_free(plain);
        PKCS7_free(envelope);
    }
    BIO_free(content);
    PKCS7_free(p7);
}

// A CertRep as a CA signs it. An empty envelope leaves the content empty.
struct CertRep {
    // The two identifying fields have no default, because the client compares them with its own:
    // transId as text, the nonce as raw bytes. With the defaults below the reply is a success; "2"
    // stands for failure and "3" for pending.
    std::string transId;
    std::string recipientNonce;
    std::string messageType = "3";
    std::string status = "0";
    // Left empty, the attribute is omitted altogether, which is how a failure without a reason is
    // built.
    std::string failInfo;
    std::string envelope;
};

inline void AddPrintable(PKCS7_SIGNER_INFO* si, int nid, const std::string& text, int type = V_ASN1_PRINTABLESTRING)
{
    ASN1_STRING* value = ASN1_STRING_type_new(type);
    ASN1_STRING_set(value, text.data(), static_cast<int>(text.size()));
    // The signer entry takes over the value, so it must not be freed here. The type given must be
    // the one the string was created with; the nonce uses an octet string in place of the
    // printable default.
    PKCS7_add_signed_attribute(si, nid, type, value);
}

inline std::string BuildCertRep(const CertRep& rep, const RsaIdentity& signer)
{
    PKCS7* p7 = PKCS7_new();
    PKCS7_set_type(p7, NID_pkcs7_signed);
    PKCS7_add_certificate(p7, signer.cert);
    // The attributes are added to this entry before PKCS7_dataFinal, because that call signs them;
    // one added later would not be covered.
    PKCS7_SIGNER_INFO* si = PKCS7_add_signature(p7, signer.cert, signer.key, EVP_sha256());
    AddPrintable(si, g_nid_transId, rep.transId);
    AddPrintable(si, g_nid_messageType, rep.messageType);
    AddPrintable(si, g_nid_pkiStatus, rep.status);
    if (!rep.failInfo.empty())
        AddPrintable(si, g_nid_failInfo, rep.failInfo);
    AddPrintable(si, g_nid_recipientNonce, rep.recipientNonce, V_ASN1_OCTET_STRING);
    // Signed attributes must include the content type. The message digest that belongs with it is
    // added by PKCS7_dataFinal, which knows the finished digest.
    PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
    PKCS7_content_new(p7, NID_pkcs7_data);
    // What is written to this chain becomes the content and is digested on the way. If nothing is
    // written, the reply is still validly signed, over empty content.
    BIO* data = PKCS7_dataInit(p7, nullptr);
    if (!rep.envelope.empty())
        BIO_write(data, rep.envelope.data(), static_cast<int>(rep.envelope.size()));
    BIO_flush(data);
    PKCS7_dataFinal(p7, data);
    BIO_free_all(data);
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(p7, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    PKCS7_free(p7);
    return out;
}

// The issued certificates as a CA returns them: certs-only signed data enveloped to the requester.
inline std::string EnvelopeCerts(const std::vector<X509*>& certs, X509* recipient)
{
    // Gets no signer entry: the certificates travel in signed data used as a container, and the
    // CertRep around the envelope supplies the signature.
    PKCS7* certsOnly = PKCS7_new();
    PKCS7_set_type(certsOnly, NID_pkcs7_signed);
    PKCS7_content_new(certsOnly, NID_pkcs7_data);
    for (X509* cert : certs)
        PKCS7_add_certificate(certsOnly, cert);
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(certsOnly, &der);
    PKCS7_free(certsOnly);
    STACK_OF(X509)* recipients = sk_X509_new_null();
    sk_X509_push(recipients, recipient);
    // The memory BIO reads from der without copying it, so der is freed after the encryption and
    // not before.
    BIO* in = BIO_new_mem_buf(der, length);
    // AES-128 is fixed here, whatever cipher the request was sent with.
    PKCS7* envelope = PKCS7_encrypt(recipients, in, EVP_aes_128_cbc(), PKCS7_BINARY);
    BIO_free(in);
    OPENSSL_free(der);
    // Frees the stack alone; the recipient certificate still belongs to the caller.
    sk_X509_free(recipients);
    unsigned char* out = nullptr;
    const int outLength = i2d_PKCS7(envelope, &out);
    std::string text(reinterpret_cast<char*>(out), static_cast<size_t>(outLength));
    OPENSSL_free(out);
    PKCS7_free(envelope);
    return text;
}

inline std::string HttpReply(const std::string& type, const std::string& body, const std::string& status = "200 OK")
{
    // The length counts bytes, and joining std::string objects keeps zero bytes, so a DER body
    // passes unharmed.
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// One connection at a time on 127.0.0.1; the handler turns the request head into the reply bytes.
// keepOpen leaves the connection open after the reply; silent never answers.
class HttpServer {
public:
    using Handler = std::function<std::string(const std::string&)>;
    explicit HttpServer(Handler handler, bool keepOpen = false, bool silent = false)
        : m_handler(std::move(handler)), m_bKeepOpen(keepOpen), m_bSilent(silent)
    {
        m_nListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        setsockopt(m_nListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // The port in the address is zero, so the system picks a free one and test runs do not
        // collide. getsockname then reads back which it was.
        bind(m_nListen, reinterpret_cast<sockaddr*>(&in), sizeof(in));
        listen(m_nListen, 8);
        socklen_t length = sizeof(in);
        getsockname(m_nListen, reinterpret_cast<sockaddr*>(&in), &length);
        m_nPort = ntohs(in.sin_port);
        // Started last, when the socket is listening, because Run uses the descriptor at once. A
        // client may connect even before the thread runs, as the system queues the connection.
        m_thread = std::thread([this] { Run(); });
    }
    ~HttpServer()
    {
        // The thread sees the flag after its current wait of at most 50 ms, or after the handler
        // returns. It is joined before the socket is closed so that it does not poll a closed
        // descriptor. Whatever the handler refers to must outlive the server.
        m_bStop = true;
        m_thread.join();
        close(m_nListen);
    }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    unsigned short Port() const { return m_nPort; }
    std::string Url(const std::string& path = "/scep") const
    {
        return "http://127.0.0.1:" + std::to_string(m_nPort) + path;
    }
    // Returns a copy, as the server's thread may be adding to the list. A request is recorded
    // before its reply is made, so a client that has its answer will find the request here.
    std::vector<std::string> Requests() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }

private:
    bool WaitReadable(int descriptor, int ms)
    {
        pollfd entry{descriptor, POLLIN, 0};
        // A timeout and an error both count as not readable. The short waits are what lets the
        // loops in Run look at the stop flag.
        return poll(&entry, 1, ms) > 0;
    }
    void Run()
    {
        while (!m_bStop) {
            if (!WaitReadable(m_nListen, 50))
                continue;
            const int connection = accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            std::string head;
            char buffer[4096];
            // Collects pieces until the blank line that ends the head, as one recv may deliver
            // just a part. If the peer closes early, what has arrived is recorded and handled as
            // it is.
            while (!m_bStop && head.find("\r\n\r\n") == std::string::npos) {
                if (!WaitReadable(connection, 50))
                    continue;
                const ssize_t n = recv(connection, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                head.append(buffer, static_cast<size_t>(n));
            }
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_requests.push_back(head);
            }
            if (!m_bSilent) {
                const std::string reply = m_handler(head);
                size_t sent = 0;
                while (sent < reply.size()) {
                    // send may take fewer bytes than offered, so the loop goes on from where it
                    // stopped. MSG_NOSIGNAL turns a connection closed by the client into an error
                    // return; the signal would end the whole test process.
                    const ssize_t n = send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += static_cast<size_t>(n);
                }
            }
            // In these two modes the connection is held until the server is destroyed, so no
            // further connection is served after the first.
            while ((m_bKeepOpen || m_bSilent) && !m_bStop)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            close(connection);
        }
    }

    Handler m_handler;
    bool m_bKeepOpen;
    bool m_bSilent;
    int m_nListen = -1;
    unsigned short m_nPort = 0;
    // Set by the thread that destroys the server and read by the server's own, hence atomic.
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

} // namespace ScepTest

namespace ScepTest {

// A CA answering SCEP requests over HttpServer: issues a certificate for the request's key (or,
// with otherKey, for a key of its own), or answers with the status and failInfo it is given.
class FakeCa {
public:
    FakeCa() : m_ca(MakeRsa("Fake CA", nullptr)), m_other(MakeRsa("Other", nullptr)) {}

    std::string Answer(const std::string& head)
    {
        // Capability and certificate queries are answered from the settings and leave no entry in
        // the cipher and digest lists.
        if (head.find("operation=GetCACaps") != std::string::npos)
            return HttpReply("text/plain", m_strCaps);
        if (head.find("operation=GetCACert") != std::string::npos) {
            unsigned char* der = nullptr;
            const int length = i2d_X509(m_ca.cert, &der);
            std::string body(reinterpret_cast<char*>(der), static_cast<size_t>(length));
            OPENSSL_free(der);
            return HttpReply("application/x-x509-ca-cert", body);
        }
        // The percent-encoding has to be undone first: it hides the line breaks and the plus signs
        // that the base64 decoder needs.
        const std::string message = Base64Decode(UrlDecode(QueryValue(head, "message")));
        ParsedRequest parsed;
        ParseRequest(message, m_ca, parsed);
        // Covers a bad signature as well as an envelope this CA's key cannot open. Such a request
        // is not recorded either.
        if (!parsed.ok)
            return HttpReply("text/plain", "bad", "400 Bad Request");
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Both lists grow together under one lock, so equal positions describe the same
            // request.
            m_cipherNids.push_back(EnvelopeCipher(message));
            m_digestNids.push_back(SignerDigest(message));
        }
        CertRep rep;
        rep.transId = parsed.transId;
        // The requester's nonce goes back as the recipient nonce, by which the client ties the
        // reply to its latest message.
        rep.recipientNonce = parsed.senderNonce;
        rep.status = m_strStatus;
        rep.failInfo = m_strFailInfo;
        // A certificate is issued for an enrolment request alone. With status "0" any other
        // message type gets a reply with no envelope.
        if (m_strStatus == "0" && parsed.messageType == "19") {
            const unsigned char* cursor = reinterpret_cast<const unsigned char*>(parsed.inner.data());
            X509_REQ* request = d2i_X509_REQ(nullptr, &cursor, static_cast<long>(parsed.inner.size()));
            X509* issued = X509_new();
            X509_set_version(issued, 2);
            ASN1_INTEGER_set(X509_get_serialNumber(issued), 77);
            X509_gmtime_adj(X509_getm_notBefore(issued), -60);
            X509_gmtime_adj(X509_getm_notAfter(issued), 86400);
            X509_set_subject_name(issued, X509_REQ_get_subject_name(request));
            X509_set_issuer_name(issued, X509_get_subject_name(m_ca.cert));
            // With the other key, the subject and the CA's signature still fit the request, so the
            // key is the one thing wrong with the certificate.
            X509_set_pubkey(issued, m_bOtherKey ? m_other.key : X509_REQ_get0_pubkey(request));
            X509_sign(issued, m_ca.key, EVP_sha256());
            // Encrypted to the certificate that signed the request, whose key the client holds.
            // The containers keep their own reference to issued, so it can be freed right after.
            rep.envelope = EnvelopeCerts({issued, m_ca.cert}, parsed.signer);
            X509_free(issued);
            X509_REQ_free(request);
        }
        return HttpReply("application/x-pki-message", BuildCertRep(rep, m_ca));
    }

    // The content-encryption algorithm of a request message.
    static int EnvelopeCipher(const std::string& der)
    {
        const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
        PKCS7* p7 = d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size()));
        int nid = NID_undef;
        if (p7 != nullptr && PKCS7_type_is_signed(p7)) {
            // The envelope lies as an octet string inside the signed data. Its algorithm is
            // readable without any key, so nothing is decrypted here; data that cannot be parsed
            // gives NID_undef.
            ASN1_OCTET_STRING* octets = PKCS7_get_octet_string(p7->d.sign->contents);
            const unsigned char* inner = octets != nullptr ? ASN1_STRING_get0_data(octets) : nullptr;
            PKCS7* envelope =
                inner != nullptr ? d2i_PKCS7(nullptr, &inner, ASN1_STRING_length(octets)) : nullptr;
            if (envelope != nullptr && PKCS7_type_is_enveloped(envelope))
                nid = OBJ_obj2nid(envelope->d.enveloped->enc_data->algorithm->algorithm);
            PKCS7_free(envelope);
        }
        PKCS7_free(p7);
        return nid;
    }

    std::vector<int> CipherNids() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_cipherNids;
    }
    // The digest each request message was signed with.
    std::vector<int> DigestNids() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_digestNids;
    }
    static int SignerDigest(const std::string& der)
    {
        const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
        PKCS7* p7 = d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size()));
        int nid = NID_undef;
        if (p7 != nullptr && PKCS7_type_is_signed(p7)) {
            STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
            // Looks at the first signer entry, which is enough for messages signed once. A request
            // signed with SHA-1 gives NID_sha1.
            if (signers != nullptr && sk_PKCS7_SIGNER_INFO_num(signers) > 0)
                nid = OBJ_obj2nid(sk_PKCS7_SIGNER_INFO_value(signers, 0)->digest_alg->algorithm);
        }
        PKCS7_free(p7);
        return nid;
    }

    // Public so that tests can sign with the CA, or with m_other where a key that does not belong
    // is needed.
    RsaIdentity m_ca;
    RsaIdentity m_other;
    // One capability per line, as GetCACaps returns them. With this default the client finds AES
    // and SHA-256.
    std::string m_strCaps = "AES\nDES3\nSHA-256\n";
    std::string m_strStatus = "0";
    std::string m_strFailInfo;
    bool m_bOtherKey = false;

private:
    // Guards the two lists below, which the server's thread fills while the test's thread reads
    // them.
    mutable std::mutex m_lock;
    std::vector<int> m_cipherNids;
    std::vector<int> m_digestNids;
};

} // namespace ScepTest
