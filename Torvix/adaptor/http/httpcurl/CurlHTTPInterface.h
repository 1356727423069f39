#pragma once
// The HTTP client over the libcurl easy interface: one library handle per client, kept between
// requests so that connections are reused, closed after a failed exchange. Exchanges of one
// client and its CloseConnection are serialised by its lock; different clients run in parallel.

#include <atomic>
#include <string>

#include <openssl/ssl.h>

#include "core/SyncLock.h"
#include "config/resource/HTTPInterface.h"

class CHTTPInterface : public IBaseHTTPInterface {
public:
    CHTTPInterface();
    ~CHTTPInterface() override;

    int CloseConnection() override;
    etHTTP_RESULT RequestURL(const Utils::CStringW& url, const CHTTPRequest& request,
                             CHTTPResponse& response) override;

    // Makes CHTTPInterface the client that CreateHTTPInterface() gives (the resource fetch and the
    // certificate download); called once at start-up.
    static void Install();
    static std::unique_ptr<IBaseHTTPInterface> Create();
    // The library's process-wide clean-up, once, at shutdown, after the clients are done.
    static void Terminate();

    static etHTTP_RESULT GetReturnCodeCURLCode(int code);
    // Accepts a TLS server for a host: 0 when the connection's certificate names the host (the
    // certificate store's check), else 51, the library's code for a rejected server.
    static int VerifyHost(SSL* session, const char* host);

    // Whether the client holds a library handle (a kept connection); for tests.
    bool HasHandle();

    // One option a request sets, with the text logged when setting it fails (tests walk the table).
    struct SOptionRow {
        int option;               // the library's CURLOPT_ number
        const wchar_t* condition; // when it is set
        const wchar_t* failure;   // the ERR text when the library refuses it
    };
    static int OptionCount();
    static SOptionRow OptionRow(int index);
    // Makes the library refuse one option of the table (0: none), to see the failure handled.
    static void FailOptionForTest(int option);
    // The library's codes and what they map to.
    struct SCodeRow {
        int code;
        etHTTP_RESULT result;
    };
    static const SCodeRow kCodeTable[];
    static const int kCodeCount;

protected:
    IHTTPCache* GetCache() override;

private:
    friend struct HTTPResponseData;
    // Drops the kept configuration and its header list (the lock is held).
    void ForgetConfiguration();

    void* m_hCurl = nullptr;
    bool m_bTLSConfigured = false;
    // What the handle was last configured with, except the body and the exchange's own buffers:
    // a request that would set the same options again sets only those (empty: not configured).
    std::string m_sConfiguration;
    void* m_pHeaderList = nullptr; // the handle's header list while it is configured
    Utils::CSyncLock m_lock;

    static std::atomic<bool> m_bCurlInit;
};
