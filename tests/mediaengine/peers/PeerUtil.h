#pragma once
// Helpers of the SRTP peer tests: the key and salt, hex, payloads and the pylibsrtp peer script.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/media/MediaTypes.h"
#include "../MediaTestSupport.h"

namespace rtpxpeer {

using Bytes = std::vector<uint8_t>;

inline const uint8_t kKey[16] = {0xe1, 0xf9, 0x7a, 0x0d, 0x3e, 0x01, 0x8b, 0xe0,
                                 0xd6, 0x4f, 0xa3, 0x2c, 0x06, 0xde, 0x41, 0x39};
inline const uint8_t kSalt[14] = {0x0e, 0xc6, 0x75, 0xad, 0x49, 0x8a, 0xfe, 0xeb, 0xb6, 0x96, 0x0b, 0x3a, 0xab, 0xe6};

inline std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

inline std::string Hex(const uint8_t* p, size_t n) { return Hex(std::vector<uint8_t>(p, p + n)); }

inline std::vector<uint8_t> FromHex(const std::string& s) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        v.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    }
    return v;
}

// A payload of distinct, non-repeating bytes per packet (so a cleartext search means something).
inline std::vector<uint8_t> Tone(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(128 + 100 * std::sin(0.3 * static_cast<double>(i + seed)));
    }
    return v;
}

using metest::MakeRtp;
using metest::TempDir;

// Runs the pylibsrtp peer over the requests; one answer a request.
inline std::vector<std::string> RunSrtpPeer(const TempDir& dir, Utils::etCryptoSuite suite, int32_t params,
                                            const std::vector<std::string>& requests) {
    const std::string in = dir.Path() + "/requests.txt";
    const std::string out = dir.Path() + "/answers.txt";
    {
        std::ofstream f(in);
        for (const std::string& r : requests) {
            f << r << "\n";
        }
    }
    std::filesystem::remove(out);
    // The system interpreter, which has python3-pylibsrtp.
    const std::string command = std::string("/usr/bin/python3 ") + ORSAVEL_TEST_DIR + "/srtp_peer.py " +
                                std::to_string(suite) + " " + std::to_string(params) + " " + Hex(kKey, 16) + " " +
                                Hex(kSalt, 14) + " " + in + " " + out;
    std::vector<std::string> answers;
    if (std::system(command.c_str()) != 0) {
        return answers;
    }
    std::ifstream f(out);
    for (std::string line; std::getline(f, line);) {
        answers.push_back(line);
    }
    return answers;
}

} // namespace rtpxpeer
