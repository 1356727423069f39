#pragma once
// The parts of a received message body, handed to the application one by one by handle.

#include <cstdint>
#include <memory>
#include <vector>

#include "external/nqsip/Source/APIs/LMTypes.h"
#include "external/nqsip/Source/Utilities/DataStructUtils.h"

class CAttachment {
public:
    CAttachment(const char* contentType, const char* data, int32_t length, const char* second, const char* third);
    CAttachment(const CAttachment&) = delete;
    CAttachment& operator=(const CAttachment&) = delete;

    const char* GetMimeType() const { return mContentType.GetBuf() ? mContentType.GetBuf() : ""; }
    const char* GetData() const { return mData.empty() ? nullptr : mData.data(); }
    int32_t GetLength() const { return (int32_t)mData.size(); }
    // The part's handle: unique among all parts created by this process.
    int32_t GetHandle() const { return mHandle; }
    int GetDetails(sLMContent* record) const;

private:
    NQSIP::CStr mContentType;
    std::vector<char> mData;
    NQSIP::CStr mSecondText;
    NQSIP::CStr mThirdText;
    int32_t mHandle;
};

class CMessageBody {
public:
    int AddAttachment(const char* contentType, const char* data, int32_t length, const char* second,
                      const char* third);
    int GetNumAttachments() const { return (int)mParts.size(); }
    CAttachment* GetAttachment(int index) const;
    CAttachment* GetAttachmentByHandle(int32_t handle) const;
    int GetSummary(NQSIP::CStr& out) const;
    void Clear() { mParts.clear(); }

private:
    std::vector<std::unique_ptr<CAttachment>> mParts;
};

// Logs a raw SIP buffer, one line per stretch between zero bytes.
void DisplaySipBuffer(const char* buffer, int length, int capacity);
