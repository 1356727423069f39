/*
 * Converts an SRTP crypto attribute between its SDP text and an object holding the tag, suite,
 * session parameters and a list of keys. ParseAttributeValue cuts the text into tokens and hands
 * them to the small parsers at the top, which refuse malformed input by returning false; the
 * object changes only after every token has passed. GetAttributeValue goes the other way and can
 * hide the keys. Both directions share the suite names and the session parameter table, so a name
 * added there is both read and written. Temporary buffers that hold key bytes are overwritten
 * after use.
 */
#include "core/media/CryptoParam.h"

#include <cstring>
#include <string>
#include <string_view>
#include <string.h>
#include <vector>

namespace Utils {

namespace {

// explicit_bzero is used because a plain memset on a buffer that is about to be freed may be
// optimised away. The vector keeps its size; only its bytes become zero.
void Wipe(std::vector<uint8_t>& bytes)
{
    if (!bytes.empty())
        explicit_bzero(bytes.data(), bytes.size());
}

// The position of a character is its six-bit value, and Base64Value has to stay the exact inverse.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct SessionParamName {
    int32_t bit;
    const char* name;
};

// The order here is the order in which GetAttributeValue writes the names.
const SessionParamName kSessionParamNames[] = {
    {CRYPTO_SESSION_UNENCRYPTED_SRTP, "UNENCRYPTED_SRTP"},
    {CRYPTO_SESSION_UNENCRYPTED_SRTCP, "UNENCRYPTED_SRTCP"},
    {CRYPTO_SESSION_UNAUTHENTICATED_SRTP, "UNAUTHENTICATED_SRTP"},
};

// In the text, key and salt form one base64 block, the key first.
constexpr int kKeySaltLength = CKeyParam::kMasterKeyLength + CKeyParam::kMasterSaltLength;
// The largest MKI length the attribute grammar allows (bytes).
constexpr int kMaxMKILength = 128;

// Appends to out, three bytes to four characters. A short last group is filled with zero bits and
// '=': the single byte 0x4D gives the chunk 0x4D0000, the values 19 and 16, and so "TQ==".
void Base64Encode(const uint8_t* data, size_t length, std::string& out)
{
    for (size_t i = 0; i < length; i += 3) {
        uint32_t chunk = static_cast<uint32_t>(data[i]) << 16;
        if (i + 1 < length)
            chunk |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (i + 2 < length)
            chunk |= data[i + 2];
        out += kBase64Alphabet[(chunk >> 18) & 63];
        out += kBase64Alphabet[(chunk >> 12) & 63];
        out += i + 1 < length ? kBase64Alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < length ? kBase64Alphabet[chunk & 63] : '=';
    }
}

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Strict decoding: whole groups of four, padding only at the end.
bool Base64Decode(std::string_view text, std::vector<uint8_t>& out)
{
    if (text.empty() || text.size() % 4 != 0)
        return false;
    // From here on a failure can leave the bytes decoded so far in out, so a caller with secret
    // data has to wipe it on false as well.
    out.clear();
    for (size_t i = 0; i < text.size(); i += 4) {
        int values[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            char c = text[i + j];
            if (c == '=') {
                // Padding may stand only in the third or fourth place of the last group, so "T==="
                // is refused.
                if (i + 4 != text.size() || j < 2)
                    return false;
                values[j] = 0;
                ++padding;
            } else {
                // No data may follow padding: "TQ=A" fails here.
                if (padding != 0)
                    return false;
                values[j] = Base64Value(c);
                if (values[j] < 0)
                    return false;
            }
        }
        uint32_t chunk = (static_cast<uint32_t>(values[0]) << 18) | (static_cast<uint32_t>(values[1]) << 12) |
                         (static_cast<uint32_t>(values[2]) << 6) | static_cast<uint32_t>(values[3]);
        // The first byte is present in any group, and each '=' takes one of the other two away.
        // "TQ==" has two, so only 0x4D comes out.
        out.push_back(static_cast<uint8_t>(chunk >> 16));
        if (padding < 2)
            out.push_back(static_cast<uint8_t>(chunk >> 8));
        if (padding < 1)
            out.push_back(static_cast<uint8_t>(chunk));
    }
    return true;
}

// Decimal digits only, at most maxDigits of them, no sign; the value must not exceed limit.
bool ParseDecimal(std::string_view text, size_t maxDigits, uint64_t limit, uint64_t& value)
{
    // The digit limit is checked before any arithmetic. Up to 19 digits cannot overflow 64 bits,
    // so callers must not pass a larger maxDigits.
    if (text.empty() || text.size() > maxDigits)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value <= limit;
}

// "2^n" or a decimal count of packets. A lifetime beyond 32 bits cannot be held and becomes 0,
// which means none given: the suite's own maximum applies, as it would for so large a value.
bool ParseLifetime(std::string_view text, uint32_t& lifetime)
{
    uint64_t value = 0;
    if (text.size() > 2 && text[0] == '2' && text[1] == '^') {
        if (!ParseDecimal(text.substr(2), 3, 999, value))
            return false;
        // The exponent stops at 31, the highest bit of the 32-bit field: "2^20" gives 1048576,
        // while "2^48" gives 0.
        lifetime = value <= 31 ? (1u << value) : 0;
        return true;
    }
    if (!ParseDecimal(text, 19, UINT64_MAX, value))
        return false;
    lifetime = value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0;
    return true;
}

// Reads "value:length", so "1:4" gives value 1 and length 4. A second colon ends up in the length
// part and fails there as a non-digit. The outputs are written only if both numbers pass.
bool ParseMKI(std::string_view text, int32_t& mkiValue, int32_t& mkiLength)
{
    size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return false;
    uint64_t value = 0;
    uint64_t length = 0;
    if (!ParseDecimal(text.substr(0, colon), 10, INT32_MAX, value))
        return false;
    // Length 0 is refused because AppendKeyText takes it to mean that there is no MKI.
    if (!ParseDecimal(text.substr(colon + 1), 3, kMaxMKILength, length) || length == 0)
        return false;
    mkiValue = static_cast<int32_t>(value);
    mkiLength = static_cast<int32_t>(length);
    return true;
}

bool ParseKeyParam(std::string_view text, CKeyParam& key)
{
    constexpr std::string_view kInline = "inline:";
    if (text.substr(0, kInline.size()) != kInline)
        return false;
    text.remove_prefix(kInline.size());

    std::vector<std::string_view> parts;
    while (true) {
        size_t bar = text.find('|');
        // Without a further bar, find returns npos and substr takes the whole rest as the last
        // part.
        parts.push_back(text.substr(0, bar));
        if (bar == std::string_view::npos)
            break;
        text.remove_prefix(bar + 1);
        // At most three parts are allowed: key, lifetime and MKI. Stopping here also keeps a text
        // full of bars from growing the list.
        if (parts.size() > 3)
            return false;
    }
    if (parts.size() > 3)
        return false;

    std::vector<uint8_t> keySalt;
    // The decoded block has to match key plus salt exactly, because the salt is later located by
    // its offset alone. A wrong length still means that key bytes may have been decoded, hence the
    // wipe.
    if (!Base64Decode(parts[0], keySalt) || keySalt.size() != static_cast<size_t>(kKeySaltLength)) {
        Wipe(keySalt);
        return false;
    }

    uint32_t lifetime = 0;
    int32_t mkiValue = 0;
    int32_t mkiLength = 0;
    bool haveLifetime = false;
    bool haveMKI = false;
    bool ok = true;
    for (size_t i = 1; i < parts.size() && ok; ++i) {
        // A colon tells the two optional parts apart, as a lifetime never contains one. In
        // "inline:KEY|2^20|1:4" the part "2^20" becomes the lifetime 1048576 and "1:4" the MKI;
        // either may be left out. An empty part goes to ParseLifetime and fails.
        if (parts[i].find(':') != std::string_view::npos) {
            // The MKI comes last.
            ok = !haveMKI && i + 1 == parts.size() && ParseMKI(parts[i], mkiValue, mkiLength);
            haveMKI = true;
        } else {
            ok = !haveLifetime && !haveMKI && ParseLifetime(parts[i], lifetime);
            haveLifetime = true;
        }
    }
    if (ok)
        key = CKeyParam(KEY_METHOD_INLINE, keySalt.data(), keySalt.data() + CKeyParam::kMasterKeyLength, lifetime,
                        mkiValue, mkiLength);
    // The wipe has to follow the construction above, which reads key and salt from this buffer,
    // and it runs on failure too.
    Wipe(keySalt);
    return ok;
}

// Session parameters this side honours set bits; ones that change nothing here are accepted;
// any other parameter would change how the far end protects media, so the attribute is refused.
bool ParseSessionParam(std::string_view text, int32_t& params)
{
    for (const SessionParamName& entry : kSessionParamNames) {
        if (text == entry.name) {
            params |= entry.bit;
            return true;
        }
    }
    if (text == "KDR=0" || text == "FEC_ORDER=FEC_SRTP")
        return true;
    if (text.substr(0, 4) == "WSH=") {
        uint64_t window = 0;
        // The window size is only checked to be a 32-bit number; its value is dropped.
        return ParseDecimal(text.substr(4), 10, UINT32_MAX, window);
    }
    return false;
}

// Appends one key in the form ParseKeyParam reads. A redacted key cannot be parsed back, since '<'
// is outside the base64 alphabet; lifetime and MKI are shown in either case.
void AppendKeyText(const CKeyParam& key, bool redact, std::string& out)
{
    out += "inline:";
    if (redact) {
        out += "<hidden>";
    } else {
        uint8_t keySalt[kKeySaltLength];
        std::memcpy(keySalt, key.GetMasterKey(), CKeyParam::kMasterKeyLength);
        std::memcpy(keySalt + CKeyParam::kMasterKeyLength, key.GetMasterSalt(), CKeyParam::kMasterSaltLength);
        Base64Encode(keySalt, sizeof(keySalt), out);
        explicit_bzero(keySalt, sizeof(keySalt));
    }
    uint32_t lifetime = key.GetLifetime();
    if (lifetime != 0) {
        out += '|';
        // A power of two has a single bit set, so clearing the lowest one leaves 0: 1048576 is
        // written as "2^20", but 1000 & 999 is 992, so 1000 stays decimal. Zero was excluded
        // above, which keeps the exponent loop finite.
        if ((lifetime & (lifetime - 1)) == 0) {
            int exponent = 0;
            while ((1u << exponent) != lifetime)
                ++exponent;
            out += "2^" + std::to_string(exponent);
        } else {
            out += std::to_string(lifetime);
        }
    }
    if (key.GetMKILength() > 0)
        out += '|' + std::to_string(key.GetMKIValue()) + ':' + std::to_string(key.GetMKILength());
}

// Line ends do not count as blanks; ParseAttributeValue strips them from the end beforehand.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

CCryptoParam::CCryptoParam()
    : m_eCryptoSuite(CRYPTO_SUITE_NONE), m_nSessionParams(0), m_nCapabilityNumber(0), m_nTag(0)
{
}

CCryptoParam::CCryptoParam(etCryptoSuite suite, etKeyMethod method, const uint8_t* masterKey,
                           const uint8_t* masterSalt, int32_t sessionParams, uint32_t lifetime, int32_t mkiValue,
                           int32_t mkiLength, int32_t capabilityNumber, int32_t tag)
    : m_eCryptoSuite(suite), m_nSessionParams(sessionParams), m_nCapabilityNumber(capabilityNumber), m_nTag(tag)
{
    m_aKeyParams.Add(CKeyParam(method, masterKey, masterSalt, lifetime, mkiValue, mkiLength));
}

CCryptoParam::CCryptoParam(const CCryptoParam& other)
    : m_eCryptoSuite(other.m_eCryptoSuite),
      m_nSessionParams(other.m_nSessionParams),
      m_nCapabilityNumber(other.m_nCapabilityNumber),
      m_nTag(other.m_nTag),
      m_aKeyParams(other.m_aKeyParams)
{
}

CCryptoParam& CCryptoParam::operator=(const CCryptoParam& other)
{
    // Without this check RemoveAll would empty the source of a self-assignment.
    if (this == &other)
        return *this;
    m_eCryptoSuite = other.m_eCryptoSuite;
    m_nSessionParams = other.m_nSessionParams;
    m_nCapabilityNumber = other.m_nCapabilityNumber;
    m_nTag = other.m_nTag;
    m_aKeyParams.RemoveAll();
    CSyncAutoLock guard(other.m_aKeyParams.Lock());
    for (unsigned int i = 0; i < other.m_aKeyParams.GetSize(); ++i)
        m_aKeyParams.Add(other.m_aKeyParams[i]);
    return *this;
}

CCryptoParam::~CCryptoParam() {}

// Tag and capability number are left out, so the same suite, session parameters and keys compare
// equal under different tags. The keys have to match in order.
bool CCryptoParam::operator==(const CCryptoParam& other) const
{
    if (m_eCryptoSuite != other.m_eCryptoSuite || m_nSessionParams != other.m_nSessionParams)
        return false;
    if (m_aKeyParams.GetSize() != other.m_aKeyParams.GetSize())
        return false;
    for (unsigned int i = 0; i < m_aKeyParams.GetSize(); ++i) {
        if (m_aKeyParams[i] != other.m_aKeyParams[i])
            return false;
    }
    return true;
}

void CCryptoParam::AddKeyParams(const CKeyParam& key) { m_aKeyParams.Add(key); }

void CCryptoParam::InsertKeyParam(CKeyParam key)
{
    // The lock is held over search and append, so that two threads cannot both add an equal key.
    CSyncAutoLock guard(m_aKeyParams.Lock());
    for (unsigned int i = 0; i < m_aKeyParams.GetSize(); ++i) {
        if (m_aKeyParams[i] == key)
            return;
    }
    m_aKeyParams.Add(key);
}

const char* CCryptoParam::GetCryptoSuiteName(etCryptoSuite suite)
{
    switch (suite) {
    case CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80:
        return "AES_CM_128_HMAC_SHA1_80";
    case CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32:
        return "AES_CM_128_HMAC_SHA1_32";
    default:
        return nullptr;
    }
}

etCryptoSuite CCryptoParam::GetCryptoSuiteFromName(const char* name)
{
    if (name == nullptr)
        return CRYPTO_SUITE_NONE;
    // Each suite in this list needs a name in GetCryptoSuiteName, since strcmp must not get a null
    // pointer. The comparison is case-sensitive.
    for (etCryptoSuite suite : {CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32}) {
        if (std::strcmp(name, GetCryptoSuiteName(suite)) == 0)
            return suite;
    }
    return CRYPTO_SUITE_NONE;
}

// Builds the value without the "a=crypto:" prefix, such as "1 AES_CM_128_HMAC_SHA1_80
// inline:<hidden>|2^20|1:4" with redactKeys set. On false the caller's text is untouched.
bool CCryptoParam::GetAttributeValue(CStringA& text, bool redactKeys) const
{
    const char* suiteName = GetCryptoSuiteName(m_eCryptoSuite);
    if (suiteName == nullptr || m_aKeyParams.IsEmpty() || m_nTag < 0)
        return false;
    std::string out = std::to_string(m_nTag) + ' ' + suiteName + ' ';
    CSyncAutoLock guard(m_aKeyParams.Lock());
    for (unsigned int i = 0; i < m_aKeyParams.GetSize(); ++i) {
        if (i != 0)
            out += ';';
        AppendKeyText(m_aKeyParams[i], redactKeys, out);
    }
    for (const SessionParamName& entry : kSessionParamNames) {
        if (m_nSessionParams & entry.bit) {
            out += ' ';
            out += entry.name;
        }
    }
    text = CStringA(out.c_str());
    // The local string may hold the keys in base64, so it is overwritten before it is freed. The
    // copy in text is the caller's to protect.
    if (!out.empty())
        explicit_bzero(out.data(), out.size());
    return true;
}

bool CCryptoParam::ParseAttributeValue(const char* text)
{
    if (text == nullptr)
        return false;
    // Looking one character past the limit tells a text of exactly the maximum length from a
    // longer one, without scanning further.
    size_t length = strnlen(text, kMaxAttributeLength + 1);
    if (length > static_cast<size_t>(kMaxAttributeLength))
        return false;
    std::string_view rest(text, length);
    constexpr std::string_view kPrefix = "a=crypto:";
    if (rest.substr(0, kPrefix.size()) == kPrefix)
        rest.remove_prefix(kPrefix.size());
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n'))
        rest.remove_suffix(1);

    // The tokens are views into the caller's text, so nothing is copied here. Runs of blanks count
    // as one separator.
    std::vector<std::string_view> tokens;
    size_t pos = 0;
    while (pos < rest.size()) {
        if (IsBlank(rest[pos])) {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < rest.size() && !IsBlank(rest[end]))
            ++end;
        tokens.push_back(rest.substr(pos, end - pos));
        pos = end;
    }
    // Tag, suite and keys are required; tokens after them are session parameters.
    if (tokens.size() < 3)
        return false;

    uint64_t tag = 0;
    // Nine digits fit in the int32_t that holds the tag.
    if (!ParseDecimal(tokens[0], 9, 999999999, tag))
        return false;
    // The view is not null-terminated, but the lookup needs a C string.
    std::string suiteName(tokens[1]);
    etCryptoSuite suite = GetCryptoSuiteFromName(suiteName.c_str());
    if (suite == CRYPTO_SUITE_NONE)
        return false;

    CArray<CKeyParam> keys;
    std::string_view keyText = tokens[2];
    while (true) {
        // Checked before each key is parsed, so one key too many refuses the whole attribute
        // instead of being cut off.
        if (static_cast<int>(keys.GetSize()) >= kMaxKeyParams)
            return false;
        size_t semicolon = keyText.find(';');
        CKeyParam key;
        if (!ParseKeyParam(keyText.substr(0, semicolon), key))
            return false;
        keys.Add(key);
        if (semicolon == std::string_view::npos)
            break;
        // After a trailing semicolon the rest is empty, lacks "inline:" and fails in the next
        // round.
        keyText.remove_prefix(semicolon + 1);
    }

    int32_t sessionParams = 0;
    for (size_t i = 3; i < tokens.size(); ++i) {
        if (!ParseSessionParam(tokens[i], sessionParams))
            return false;
    }

    // Nothing can be refused from here on, so a failed parse leaves the object's former values in
    // place. The capability number is not part of the text and stays as it was.
    m_nTag = static_cast<int32_t>(tag);
    m_eCryptoSuite = suite;
    m_nSessionParams = sessionParams;
    m_aKeyParams = keys;
    return true;
}

} // namespace Utils
