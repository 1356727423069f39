// MD5 message digest (computed here: the digest answers of a login must not wait for a crypto
// library to set itself up) and base64 (OpenSSL's EVP interface) behind the line library's own
// function names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace NQSIP {

// One running MD5 computation. MD5Final clears it; updates of a cleared context are ignored.
struct MD5Context {
    uint32_t state[4] = {0, 0, 0, 0};
    uint64_t length = 0; // bytes taken so far
    unsigned char block[64] = {};
    bool running = false;
    MD5Context() = default;
    MD5Context(const MD5Context&) = delete;
    MD5Context& operator=(const MD5Context&) = delete;
    ~MD5Context();
};

// 1 on success, 0 when the digest cannot be set up (the context is then unusable).
int MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* input, size_t length);
// Writes the 16-byte digest (zeros when the computation failed) and clears the context.
void MD5Final(unsigned char digest[16], MD5Context* context);

// Standard base64 with padding.
std::string Base64Encode(const uint8_t* data, size_t length);
// False for text that is not whole base64 (wrong length, foreign characters, misplaced
// padding); the output then is empty.
bool Base64Decode(const std::string& text, std::vector<uint8_t>& out);

// Fills the buffer from the system's random source; false when it has none to give.
bool RandomBytes(uint8_t* out, size_t length);

} // namespace NQSIP
