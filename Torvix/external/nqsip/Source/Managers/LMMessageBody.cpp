/*
 * Owns copies of body parts and gives them out by index or by a handle drawn from a process-wide
 * counter. The body checks a part before creating it, so a refused one uses up no handle. Pointers
 * it returns belong to the body and end with Clear.
 */
#include "external/nqsip/Source/Managers/LMMessageBody.h"

#include <atomic>
#include <cstring>
#include <string>

#include "core/Logger.h"
#include "external/nqsip/Source/Utilities/GenericManager.h"

namespace {
constexpr int kSignalLogCategory = 51;
std::atomic<int32_t> gNextHandle{1};

int32_t NewHandle() {
    // Atomic addition wraps without undefined behaviour: after 2147483647 the counter reads
    // negative, so this call gives 1 and leaves 2 for the next.
    int32_t h = gNextHandle.fetch_add(1);
    if (h <= 0) {  // wrapped after two thousand million parts: start again at 1
        gNextHandle.store(2);
        h = 1;
    }
    return h;
}
} // namespace

CAttachment::CAttachment(const char* contentType, const char* data, int32_t length, const char* second,
                         const char* third)
    : mHandle(NewHandle()) {
    // Unusable input leaves a part with a handle but no type and no data, for which GetData gives
    // null.
    if (NQSIP::IsBlank(contentType) || !data || length < 1) return;
    mContentType.Copy(contentType);
    mData.assign(data, data + length);
    mSecondText.Copy(second ? second : "");
    mThirdText.Copy(third ? third : "");
}

int CAttachment::GetDetails(sLMContent* record) const {
    if (!record) return 0;
    const NQSIP::CStr* texts[] = {&mContentType, &mSecondText, &mThirdText};
    char* targets[] = {record->contentType, record->secondText, record->thirdText};
    const int lines[] = {124, 136, 148};
    for (int i = 0; i < 3; ++i) {
        const char* t = texts[i]->GetBuf() ? texts[i]->GetBuf() : "";
        size_t n = std::strlen(t);
        if (n >= 128) {
            Utils::CLogger::Instance().ErrorSB(kSignalLogCategory, "GetDetails: line %d oversize\n", lines[i]);
            return 0;
        }
        std::memcpy(targets[i], t, n + 1);
    }
    // On entry length is the room at data, on return the part's size. With room for 100 and a part
    // of 340 the result is 0 and length becomes 340, so the caller can retry; the three texts are
    // already filled by then.
    if (GetLength() > record->length) {
        record->length = GetLength();
        return 0;
    }
    if (GetLength() > 0) {
        if (!record->data) return 0;
        std::memcpy(record->data, mData.data(), mData.size());
    }
    record->length = GetLength();
    return 1;
}

int CMessageBody::AddAttachment(const char* contentType, const char* data, int32_t length, const char* second,
                                const char* third) {
    if (NQSIP::IsBlank(contentType) || !data || length <= 0) return 0;
    mParts.push_back(std::make_unique<CAttachment>(contentType, data, length, second, third));
    return 1;
}

CAttachment* CMessageBody::GetAttachment(int index) const {
    if (index < 0 || index >= (int)mParts.size()) return nullptr;
    return mParts[(size_t)index].get();
}

CAttachment* CMessageBody::GetAttachmentByHandle(int32_t handle) const {
    for (const auto& p : mParts)
        if (p->GetHandle() == handle) return p.get();
    return nullptr;
}

// Appends to what out holds, such as "text/plain:5:120,application/sdp:6:340" (type, handle,
// length). Without parts out is untouched.
int CMessageBody::GetSummary(NQSIP::CStr& out) const {
    if (mParts.empty()) return 0;
    bool first = true;
    for (const auto& p : mParts) {
        if (!first) out.Append(",");
        first = false;
        out.Append(p->GetMimeType());
        out.Append(":");
        out.AppendInt(p->GetHandle());
        out.Append(":");
        out.AppendInt(p->GetLength());
    }
    return 1;
}

void DisplaySipBuffer(const char* buffer, int length, int capacity) {
    if (!buffer || length <= 0) return;
    (void)capacity;
    // A terminated copy: the caller's buffer is never written.
    std::string copy(buffer, (size_t)length);
    size_t at = 0;
    while (at < copy.size()) {
        const char* stretch = copy.c_str() + at;
        // "%s" ends at a zero byte, so "ab", zero, "cd" (length 5) is logged from 0 and then from
        // 3; the next start, 6, ends the loop.
        Utils::CLogger::Instance().DebugSB(kNQSIPLogCategory, "%s", stretch);
        at += std::strlen(stretch) + 1;
    }
    Utils::CLogger::Instance().DebugSB(kNQSIPLogCategory, "\n");
}
