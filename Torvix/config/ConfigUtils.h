#pragma once
// Small shared helpers: display texts of result codes and states, the mapping of SIP final
// responses to result codes, and the codec and SRTP configuration tests.

namespace Config {

const wchar_t* GetReturnCodeText(int code);
const wchar_t* GetCallStateString(int state);
const wchar_t* GetRegistrationStateString(int state);
int GetReturnCodeFromSignalCode(int sipCode);
bool IsCodecWideBand(int codec);
bool IsNoneSRTPAllowed(int configValue);
// Suite 1 AES_CM_128_HMAC_SHA1_80, 2 AES_CM_128_HMAC_SHA1_32, 0 none; flags 1 UNENCRYPTED_SRTP,
// 2 UNENCRYPTED_SRTCP, 4 UNAUTHENTICATED_SRTP. Always 0.
int GetCryptoSuiteFromCfgData(int configValue, int& cryptoSuite, int& cryptoFlags);

} // namespace Config
