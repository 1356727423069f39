#pragma once
// SIP addresses as text and as one parsed record, with the helpers that split, complete,
// compare and test address texts.

#include <cstdint>
#include <deque>
#include <string>

#include "external/nqsip/Source/Utilities/DataStructUtils.h"
#include "external/nqsip/Source/Utilities/OrvuUtilities.h"

// URL types: what the scheme word before the first ":" names.
enum {
    LM_URL_NONE = 0,
    LM_URL_SIP = 1,
    LM_URL_SIPS = 2,
    LM_URL_HTTP = 3,
    LM_URL_TEL = 4,
    LM_URL_VORKL = 5,
    LM_URL_MAILTO = 6,
    LM_URL_HTTPS = 7
};

class CSipAddress {
public:
    CSipAddress();
    virtual ~CSipAddress();
    CSipAddress(const CSipAddress&) = delete;
    CSipAddress& operator=(const CSipAddress&) = delete;

    int32_t Initialize(const char* address);
    int32_t Initialize(const char* user, const char* host);
    int32_t GetUrl(NQSIP::CStr& out, int detail);
    int32_t GetIPAddress(NQSIP::CStr& out);
    int32_t SetIPAddress(const char* address);

    int32_t GetParam(const char* name, NQSIP::CStr& value);
    // The name and value are kept in lower case.
    int32_t SetParam(const char* name, const char* value);
    // The value as written: for values whose case matters, such as a method name.
    int32_t SetParamAsWritten(const char* name, const char* value);
    int32_t RemoveParam(const char* name, NQSIP::CStr& value);
    int32_t GetNumParams() { return mParams.GetNumPairs(); }
    int32_t GetParamAtIndex(int index, NQSIP::CStr& name, NQSIP::CStr& value);
    int32_t RemoveFirstParam(NQSIP::CStr& name, NQSIP::CStr& value);

    int32_t SetHeaderParam(const char* name, const char* value);
    int32_t GetHeaderParam(const char* name, NQSIP::CStr& value);
    int32_t GetNumHeaderParams() { return mHeaderParams.GetNumPairs(); }

    int32_t SetHeader(const char* header);
    int32_t RemoveHeader(NQSIP::CStr& out);
    int32_t GetNumHeaders() const { return (int32_t)mHeaders.size(); }

    int32_t SetPort(int port) {
        mPort = port;
        return 1;
    }
    int32_t SetTransport(int transport);
    int32_t GetTransport();

    const char* GetUser() const { return mUser.GetBuf() ? mUser.GetBuf() : ""; }
    const char* GetHost() const { return mHost.GetBuf() ? mHost.GetBuf() : ""; }
    int32_t GetPort() const { return mPort; }
    int32_t GetUrlType() const { return mUrlType; }
    const char* GetDisplayName() const { return mDisplayName.GetBuf() ? mDisplayName.GetBuf() : ""; }
    void SetDisplayName(const char* name) { mDisplayName.Copy(name ? name : ""); }
    void SetUser(const char* user) { mUser.Copy(user ? user : ""); }
    void SetHost(const char* host);
    void SetUrlType(int32_t type) { mUrlType = type; }

private:
    NQSIP::CStr mUser;
    NQSIP::CStr mHost;
    int32_t mPort = 0;
    int32_t mUrlType = 0;
    NQSIP::CStr mAddressText;
    NQSIP::CStr mDisplayName;
    CNVPairs mParams;
    CNVPairs mHeaderParams;
    // The URI's "?" headers, newest first.
    std::deque<std::string> mHeaders;
};

int32_t DeconstructSipURL(const char* address, NQSIP::CStr& user, NQSIP::CStr& host, int& port, NQSIP::CStr& params);
int32_t DeconstructSipURL(const char* address, NQSIP::CStr& user, NQSIP::CStr& host, int& port);
int32_t DeconstructSipURL(const char* address, NQSIP::CStr& user, NQSIP::CStr& host);
int32_t NormalizeURL(NQSIP::CStr& url, const char* host, int port, const char* scheme);
int32_t UrlMatch(const char* first, const char* second);
int32_t IsIPAddress(const char* text);

// True when the Via sent-by text holds only letters, digits, ".", ":", "-" (host names)
// and the brackets of an IPv6 reference; true for an empty text, false for null.
bool ValidateSentByHeader(const char* sentBy);
int32_t GetAddressAndPort(const char* text, NQSIP::CStr& host, int& port);
