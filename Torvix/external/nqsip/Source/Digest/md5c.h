// MD5 message digest and base64, computed by OpenSSL's EVP interface behind the line
// library's own function names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct evp_md_ctx_st;

namespace NQSIP {

// One running MD5 computation. MD5Final clears it; the destructor releases a context that
// was never finished.
struct MD5Context {
    evp_md_ctx_st* ctx = nullptr;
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
