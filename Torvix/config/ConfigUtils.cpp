#include "config/ConfigUtils.h"

#include <utility>

namespace Config {

namespace {

struct CodeText {
    int code;
    const wchar_t* text;
};

constexpr CodeText kReturnCodeTexts[] = {
    {0, L"success"},
    {1, L"failed"},
    {2, L"In progress."},
    {3, L"Operation cannot be started. Application is handling another request."},
    {4, L"method not supported"},
    {5, L"timed out"},
    {7, L"not found"},
    {8, L"not supported"},
    {9, L"not initialized"},
    {10, L"parameter type mismatch"},
    {11, L"invalid permission"},
    {13, L"Profile not found"},
    {14, L"Profile already exists"},
    {15, L"Not registered"},
    {17, L"Invalid state"},
    {18, L"Session creation failed"},
    {19, L"Session not found"},
    {20, L"bad request message"},
    {21, L"internal application error"},
    {22, L"discovery in progress"},
    {23, L"discovery failed"},
    {24, L"initialization failed"},
    {26, L"registration in progress"},
    {27, L"registration failed"},
    {28, L"registration failed"},
    {38, L"unregistration failed"},
    {39, L"unregistration in progress"},
    {40, L"registration successful"},
    {41, L"unregistration failed: Active Sessions"},
    {42, L"unregistration failed"},
    {43, L"unregistration timed out"},
    {44, L"401 or 407"},
    {45, L"404"},
    {46, L"488"},
    {47, L"general failure"},
    {48, L"480"},
    {49, L"408"},
    {51, L"403"},
    {52, L"486"},
    {55, L"Contact exists."},
    {56, L"Requested session type is not supported"},
    {57, L"Session termination failed"},
    {58, L"operation not valid in session's current state"},
    {75, L"603"},
    {76, L"A sips address needs a TLS connection to the call server"},
    {500, L"VoIP session start failed"},
    {501, L"VoIP session start failed: Codec mismatch."},
    {502, L"VoIP conference add failed"},
    {503, L"VoIP session not found"},
    {504, L"VoIP session request ignored: There is already an active session."},
    {505, L"VoIP session started successfully"},
    {506, L"VoIP session start failed: No sound card."},
    {507, L"VoIP session start failed: Sound card initialization failed."},
    {508, L"VoIP session conference addition failed"},
    {509, L"VoIP session max conferenced party limit reached."},
    {510, L"VoIP session termination failed"},
    {511, L"Selected sound card is not ready."},
    {512, L"There is no sound card available."},
    {513, L"Local VoIP resources cannot be initialized."},
    {516, L"Monitor of playback device failed."},
    {517, L"Monitor of recording device failed."},
    {518, L"Monitor of alternate playback device failed."},
    {519, L"Server directory information is not found."},
    {520, L"Search failure."},
    {521, L"Search timed out."},
    {522, L"Conference creation failed."},
    {523, L"Conference is not found."},
    {524, L"Conference limit reached."},
    {526, L"Operation is already running."},
    {527, L"Maximum number of calls limit reached."},
    {528, L"Unable to reserve VoIP resources"},
    {529, L"Conference server resources all used up."},
    {530, L"Insufficient number of call apperances."},
    {531, L"Auto-hold of the active session failed"},
    {5000, L"invalid remote data manager respsonse"},
    {5001, L"remote data manager interface failed"},
    {5002, L"invalid remote data manager failed"},
    {5003, L"generic remote data manager error"},
    {5004, L"remote data manager interface is down"},
    {5005, L"functionality not supported on remote server"},
    {6000, L"ZJ unknown/public numbering provisioning error"},
    {10000, L"IM message timed out"},
    {21000, L"Secure signaling connection required for shared control"},
    {21001, L"No device identified for shared control"},
    {21002, L"Device for shared control not registered over secure connection"},
    {21003, L"Multiple endpoints detected for shared control"},
    {21004, L"Problem creating shared control connection with remote endpoint"},
};

constexpr CodeText kCallStateTexts[] = {
    {0, L"inactive"},
    {1, L"line reserving"},
    {2, L"line reserving - digit string complete"},
    {3, L"line reserving - URI dialing"},
    {4, L"line reserved"},
    {5, L"starting"},
    {6, L"joining"},
    {7, L"ringing"},
    {8, L"incoming ringing"},
    {9, L"active"},
    {10, L"holding"},
    {11, L"held"},
    {12, L"unholding"},
    {17, L"ending"},
    {18, L"transferring"},
    {20, L"transferred to while ringing"},
    {21, L"conf URI setup"},
    {22, L"conf session setup"},
    {23, L"conf event subscription setup"},
};

constexpr CodeText kRegistrationStateTexts[] = {
    {0, L"unregistered"},   {3, L"unregistering"},       {4, L"registering"},
    {5, L"registered active"}, {6, L"registered inactive"},
};

template <std::size_t N>
const wchar_t* Find(const CodeText (&table)[N], int code, const wchar_t* fallback)
{
    for (const CodeText& entry : table) {
        if (entry.code == code)
            return entry.text;
    }
    return fallback;
}

} // namespace

const wchar_t* GetReturnCodeText(int code) { return Find(kReturnCodeTexts, code, L"Error"); }

const wchar_t* GetCallStateString(int state) { return Find(kCallStateTexts, state, L"unknown"); }

const wchar_t* GetRegistrationStateString(int state) { return Find(kRegistrationStateTexts, state, L"unknown"); }

int GetReturnCodeFromSignalCode(int sipCode)
{
    switch (sipCode) {
    case 200: return 0;
    case 401:
    case 407: return 44;
    case 403: return 51;
    case 404: return 45;
    case 408: return 49;
    case 480: return 48;
    case 486: return 52;
    case 488: return 46;
    default: return 47;
    }
}

bool IsCodecWideBand(int codec) { return codec == 6 || codec == 7 || codec == 8; }

bool IsNoneSRTPAllowed(int configValue) { return configValue == 9; }

int GetCryptoSuiteFromCfgData(int configValue, int& cryptoSuite, int& cryptoFlags)
{
    cryptoFlags = 2;
    if (configValue < 1 || configValue > 8) {
        cryptoSuite = 0;
        return 0;
    }
    // Odd values take the 80-bit tag, even ones the 32-bit tag; 3-4 add unauthenticated SRTP,
    // 5-6 unencrypted SRTP, 7-8 both.
    cryptoSuite = (configValue % 2 == 1) ? 1 : 2;
    const int pair = (configValue - 1) / 2;
    if (pair == 1 || pair == 3)
        cryptoFlags |= 4;
    if (pair == 2 || pair == 3)
        cryptoFlags |= 1;
    return 0;
}

} // namespace Config
