#include "md5c.h"

#include <cstring>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace NQSIP {

MD5Context::~MD5Context() {
    if (ctx) EVP_MD_CTX_free(ctx);
}

int MD5Init(MD5Context* context) {
    if (!context) return 0;
    if (context->ctx) EVP_MD_CTX_free(context->ctx);
    context->ctx = EVP_MD_CTX_new();
    if (!context->ctx) return 0;
    if (EVP_DigestInit_ex(context->ctx, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(context->ctx);
        context->ctx = nullptr;
        return 0;
    }
    return 1;
}

void MD5Update(MD5Context* context, const void* input, size_t length) {
    if (!context || !context->ctx || length == 0) return;
    if (EVP_DigestUpdate(context->ctx, input, length) != 1) {
        EVP_MD_CTX_free(context->ctx);
        context->ctx = nullptr;
    }
}

void MD5Final(unsigned char digest[16], MD5Context* context) {
    std::memset(digest, 0, 16);
    if (!context || !context->ctx) return;
    unsigned int length = 0;
    unsigned char out[EVP_MAX_MD_SIZE];
    if (EVP_DigestFinal_ex(context->ctx, out, &length) == 1 && length == 16) std::memcpy(digest, out, 16);
    EVP_MD_CTX_free(context->ctx);
    context->ctx = nullptr;
}

std::string Base64Encode(const uint8_t* data, size_t length) {
    if (length == 0) return std::string();
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, (int)length);
    out.resize(written < 0 ? 0 : (size_t)written);
    return out;
}

bool Base64Decode(const std::string& text, std::vector<uint8_t>& out) {
    out.clear();
    size_t n = text.size();
    if (n == 0) return true;
    if (n % 4 != 0 || n > (1u << 20)) return false;
    // EVP_DecodeBlock keeps the padding as zero bytes; count it to cut them off again, and
    // allow "=" only as the last one or two characters.
    size_t pad = 0;
    if (text[n - 1] == '=') pad = (text[n - 2] == '=') ? 2 : 1;
    for (size_t i = 0; i < n - pad; ++i)
        if (text[i] == '=') return false;
    std::vector<uint8_t> buf(3 * n / 4 + 1);
    int got = EVP_DecodeBlock(buf.data(), reinterpret_cast<const unsigned char*>(text.data()), (int)n);
    if (got < 0 || (size_t)got < pad) return false;
    buf.resize((size_t)got - pad);
    out.swap(buf);
    return true;
}

bool RandomBytes(uint8_t* out, size_t length) {
    return RAND_bytes(out, (int)length) == 1;
}

} // namespace NQSIP
