#include "md5c.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <openssl/evp.h>

namespace NQSIP {

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
               uint32_t(block[4 * i + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = b + RotateLeft(a + f + kSine[i] + m[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

MD5Context::~MD5Context() { running = false; }

int MD5Init(MD5Context* context) {
    if (!context) return 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->length = 0;
    context->running = true;
    return 1;
}

void MD5Update(MD5Context* context, const void* input, size_t length) {
    if (!context || !context->running || length == 0 || !input) return;
    const unsigned char* in = static_cast<const unsigned char*>(input);
    size_t used = static_cast<size_t>(context->length % 64);
    context->length += length;
    if (used > 0) {
        const size_t take = std::min(length, 64 - used);
        std::memcpy(context->block + used, in, take);
        in += take;
        length -= take;
        used += take;
        if (used < 64) return;
        Transform(context->state, context->block);
    }
    for (; length >= 64; in += 64, length -= 64) Transform(context->state, in);
    if (length > 0) std::memcpy(context->block, in, length);
}

void MD5Final(unsigned char digest[16], MD5Context* context) {
    std::memset(digest, 0, 16);
    if (!context || !context->running) return;
    const uint64_t bits = context->length * 8;
    static const unsigned char kPad[64] = {0x80};
    const size_t used = static_cast<size_t>(context->length % 64);
    MD5Update(context, kPad, used < 56 ? 56 - used : 120 - used);
    unsigned char tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<unsigned char>(bits >> (8 * i));
    MD5Update(context, tail, 8);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<unsigned char>(context->state[i] >> (8 * k));
    context->running = false;
    std::memset(context->block, 0, sizeof context->block);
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

// Straight from the kernel's generator: the first draw from the library's generator sets that
// generator up, which would cost the first login a couple of milliseconds.
bool RandomBytes(uint8_t* out, size_t length) {
    size_t filled = 0;
    while (filled < length) {
        const ssize_t got = getrandom(out + filled, length - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    return true;
}

} // namespace NQSIP
