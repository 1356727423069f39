// Received media lines into core media connections.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "adaptor/signal/nqsip/SignalLog.h"
#include "adaptor/signal/nqsip/UAMediaConnectionHelper.h"
#include "core/TextConversion.h"

using SignalAdaptor::Cat;

namespace {

// Null yields an empty string, so callers can compare the result directly. The cast to unsigned
// char is needed because toupper is undefined for negative values, which a plain char can hold
// when the far end sends bytes above 127.
std::string Upper(const char* text)
{
    std::string out(text != nullptr ? text : "");
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Lower-case counterpart of Upper, with the same handling of null and of bytes above 127;
// parameter names are folded with it before they are compared with lower-case literals.
std::string Lower(const char* text)
{
    std::string out(text != nullptr ? text : "");
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Trimmed(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\r\n");
    // Text made only of blanks has no first character to keep, so it ends here; otherwise npos
    // would reach substr as a start position and throw.
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Reads the leading decimal digits and ignores what follows, so "96abc" gives 96, while null,
// empty or non-numeric text gives 0. Callers therefore can't tell a missing number from a real
// zero. Results are held within plus or minus 0x7FFFFFFF, so a long wider than int is not cut off
// by the cast.
int Number(const char* text)
{
    long value = std::strtol(text != nullptr ? text : "", nullptr, 10);
    if (value > 0x7FFFFFFF)
        return 0x7FFFFFFF;
    if (value < -0x7FFFFFFF)
        return -0x7FFFFFFF;
    return static_cast<int>(value);
}

// The 16-bit fields of the video formats; values beyond them saturate.
uint16_t Number16(const char* text)
{
    int value = Number(text);
    // Negative input becomes 0 instead of wrapping: "-1" gives 0, not 65535, and "70000" gives
    // 65535.
    if (value < 0)
        return 0;
    return value > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(value);
}

// Decides whether AddAudioFormats builds a CG729Format, the class that carries the Annex B
// setting, or a plain CAudioFormat.
bool IsG729(Utils::etCodecType codec)
{
    return codec == Utils::CODEC_G729 || codec == Utils::CODEC_G729A || codec == Utils::CODEC_G729A_SILENCE ||
           codec == Utils::CODEC_G729AB || codec == Utils::CODEC_G729B;
}

Utils::etMediaProtocol ProtocolFromText(const char* text)
{
    // The position in this table is the enum value less one: "RTP/SAVP" at index 1 becomes value
    // 2. The order must follow etMediaProtocol, and the loop bound must change along with the
    // table. The comparison is exact and case-sensitive; other text gives MEDIA_PROTOCOL_NONE.
    const char* const names[] = {"RTP/AVP", "RTP/SAVP", "TCP/BFCP", "TCP/TLS/BFCP", "UDP/BFCP"};
    for (int i = 0; i < 5; ++i)
        if (std::strcmp(text, names[i]) == 0)
            return static_cast<Utils::etMediaProtocol>(i + 1);
    return Utils::MEDIA_PROTOCOL_NONE;
}

// A record's text field as a C string even when the far end filled it to the last byte.
template <size_t N>
std::string Field(const char (&field)[N])
{
    // strnlen stops at the array size, so a field without a terminating zero is not read past its
    // end.
    return std::string(field, strnlen(field, N));
}

} // namespace

Utils::CBaseMediaConnection* CUAMediaConnectionHelper::GetApplicationFormat(sLMMediaConn* record)
{
    // Frees the connection handed out by the previous conversion, so a caller must not use that
    // pointer after calling again. For the same reason the record passed in must not be the
    // helper's own current record.
    Reset();
    return Convert(record);
}

// Shared by GetApplicationFormat and operator=. It does not call Reset itself: the callers do so
// first, because m_pCurrentConnection is overwritten below without freeing an older value. For a
// null record or an unknown media type it returns null and leaves the member untouched.
Utils::CBaseMediaConnection* CUAMediaConnectionHelper::Convert(sLMMediaConn* record)
{
    if (record == nullptr)
        return nullptr;
    std::string type = Field(record->szMediaType);
    // Holds the connection until it is complete, so an exception thrown by one of the steps below
    // frees it instead of leaking a half-built object. The type is matched exactly, in lower case.
    std::unique_ptr<Utils::CBaseMediaConnection> connection;
    if (type == "audio")
        connection = std::make_unique<Utils::CAudioConnection>();
    else if (type == "video")
        connection = std::make_unique<Utils::CVideoConnection>();
    else if (type == "application")
        connection = std::make_unique<Utils::CApplicationConnection>();
    else if (type == "control")
        connection = std::make_unique<Utils::CControlConnection>();
    else
        return nullptr;

    std::string address = Field(record->szAddress);
    // A port beyond 16 bits becomes 0 rather than being truncated to an unrelated port: 70000
    // would otherwise turn into 4464.
    unsigned short port = record->nPort <= 0xFFFF ? static_cast<unsigned short>(record->nPort) : 0;
    connection->SetRemoteAddress(Utils::CTransportAddress(Utils::ConvertToUnicode(address.c_str()), port));

    // The library's directions 401 to 406 map to the core's 1 to 6 by subtracting 400, so 403
    // becomes 3; this depends on both lists keeping the same order. A value outside that range
    // leaves 0. The address check that follows changes only send-and-receive, so a line already
    // marked with another direction keeps it.
    int direction = 0;
    if (record->nDirection >= 401 && record->nDirection <= 406)
        direction = record->nDirection - 400;
    // A media line without an address cannot be sent to: the far end only sends.
    if ((address.empty() || address == "0.0.0.0") && direction == Utils::MEDIA_DIRECTION_SENDRECV)
        direction = Utils::MEDIA_DIRECTION_SENDONLY;
    connection->SetRemoteMediaState(static_cast<Utils::etMediaDirection>(direction), true);

    connection->SetActualTransport(ProtocolFromText(Field(record->szTransport).c_str()));
    // Has to come before AddVideoFormats, which copies the connection's bit rate into formats that
    // have none of their own.
    AddMediaBandwidth(record, connection.get());
    // Only audio and video lines have their formats read. The casts rely on the media type to tell
    // which record type pFormats points to, so the type and the array must agree.
    if (record->pFormats != nullptr && record->nFormats > 0) {
        if (type == "audio")
            AddAudioFormats(static_cast<sLMAudioFormat*>(record->pFormats), record->nFormats,
                            static_cast<Utils::CAudioConnection*>(connection.get()));
        else if (type == "video")
            AddVideoFormats(static_cast<sLMVideoFormat*>(record->pFormats), record->nFormats,
                            static_cast<Utils::CVideoConnection*>(connection.get()));
    }
    AddSRTPParams(record, connection.get());
    // Ownership passes to the helper here; the caller gets a borrowed pointer that lasts until the
    // next Reset.
    m_pCurrentConnection = connection.release();
    return m_pCurrentConnection;
}

void CUAMediaConnectionHelper::AddMediaBandwidth(sLMMediaConn* record, Utils::CBaseMediaConnection* connection)
{
    // A result of -1 means that no attribute counted. It is logged but still stored, so the
    // connection carries -1 as its mark for no stated limit.
    int kbps = FindMaxBitRate(record->bandwidthAttrs);
    if (kbps < 0)
        SignalLog().DebugSB(Cat(),
                            "CUAMediaConnectionHelper::AddMediaBandwidth: No Valid Media Level Bandwidth Parameter "
                            "found for media <%s>\n",
                            Field(record->szMediaType).c_str());
    connection->SetMaxBitRate(kbps);
}

void CUAMediaConnectionHelper::AddAudioFormats(sLMAudioFormat* formats, int count, Utils::CAudioConnection* connection)
{
    // Names are compared after upper-casing, so "pcmu" and "PCMU" both match. Plain "G729" starts
    // out as G729B and may be changed to G729A by an annexb parameter below.
    static const struct {
        const char* name;
        Utils::etCodecType codec;
    } names[] = {{"PCMU", Utils::CODEC_G711U_64}, {"PCMA", Utils::CODEC_G711A_64}, {"G729", Utils::CODEC_G729B},
                 {"G723", Utils::CODEC_G7231},    {"G722", Utils::CODEC_G722_64},  {"G726-32", Utils::CODEC_G726_32},
                 {"ISAC", Utils::CODEC_ISAC}};
    for (int i = 0; i < count; ++i) {
        sLMAudioFormat& entry = formats[i];
        std::string received = Field(entry.szName);
        std::string name = Upper(received.c_str());
        Utils::etCodecType codec = Utils::CODEC_NONE;
        for (const auto& known : names)
            if (name == known.name)
                codec = known.codec;
        // Recognised only as the RFC writes it, in lower case, and only at the 8000 Hz clock the
        // engine's events run at: events at another clock are a format we lack, so that the
        // payload type of the far end's 8000 Hz events is the one we answer and send with.
        if (received == "telephone-event" && entry.nClockRate == 8000)
            codec = Utils::CODEC_DTMF;
        // An unmatched format is only logged. It is still added further down with CODEC_NONE, so
        // its name and payload type stay in the connection's list.
        if (codec == Utils::CODEC_NONE)
            SignalLog().DebugSB(Cat(), "SIPCUAMediaConnectionHelper: INFO - could not match codec sName of <%s>.\n",
                                received.c_str());

        std::unique_ptr<Utils::CAudioFormat> format;
        // Second, non-owning view of the same object, set only for the G.729 family. It spares a
        // cast in the parameter loop, and null there means that parameters are logged but not
        // applied.
        Utils::CG729Format* g729 = nullptr;
        if (IsG729(codec)) {
            g729 = new Utils::CG729Format();
            g729->SetAnnexB(false);
            format.reset(g729);
        } else {
            format = std::make_unique<Utils::CAudioFormat>();
        }
        format->SetCodec(codec);
        // Stores the upper-cased name, not the spelling received: "telephone-event" is kept as
        // "TELEPHONE-EVENT".
        format->SetCodecName(Utils::ConvertToUnicode(name.c_str()));
        format->SetPayloadType(Number(Field(entry.szId).c_str()));
        format->SetSampleRate(entry.nClockRate);
        // Frames per packet, by integer division: 160 samples per packet with 80 per frame gives
        // 2. The check avoids dividing by zero when the record has no frame size.
        format->SetFrameRate(entry.nFrameSamples > 0 ? entry.nPacketSamples / entry.nFrameSamples : 0);
        format->SetPacketSize(entry.nPacketSamples);
        format->SetChannels(entry.nChannels);
        for (const sLMFormatParam& param : entry.params) {
            std::string paramName = Field(param.szName);
            std::string paramValue = Field(param.szValue);
            SignalLog().DebugSB(Cat(), "Audio format parameter <%s = %s>.\n", paramName.c_str(), paramValue.c_str());
            if (g729 == nullptr)
                continue;
            if (Lower(paramName.c_str()) == "annexb" && Lower(paramValue.c_str()) == "no") {
                g729->SetAnnexB(false);
                // With annexb=no, the G729B chosen by the name table becomes G729A.
                if (g729->GetCodec() == Utils::CODEC_G729B)
                    g729->SetCodec(Utils::CODEC_G729A);
            } else {
                g729->SetAnnexB(true);
            }
        }
        // The format is lent to AddFormat: the unique_ptr frees it at the end of this pass.
        connection->AddFormat(format.get(), true);
    }
}

void CUAMediaConnectionHelper::AddVideoFormats(sLMVideoFormat* formats, int count, Utils::CVideoConnection* connection)
{
    for (int i = 0; i < count; ++i) {
        sLMVideoFormat& entry = formats[i];
        std::string received = Field(entry.szName);
        std::string name = Upper(received.c_str());
        std::string id = Field(entry.szId);
        // Names are matched without regard to case. A line may leave out the name when it uses a
        // static RTP payload type, so an empty name falls back on the id: 34 is H.263 and 31 is
        // H.261. An unknown codec is kept as CODEC_NONE, as for audio.
        Utils::etCodecType codec = Utils::CODEC_NONE;
        if (name == "H261")
            codec = Utils::CODEC_H261;
        else if (name == "H263")
            codec = Utils::CODEC_H263;
        else if (name == "H263-1998")
            codec = Utils::CODEC_H263_1998;
        else if (name == "H263-2000")
            codec = Utils::CODEC_H263_2000;
        else if (name == "H264")
            codec = Utils::CODEC_H264;
        else if (name.empty())
            codec = id == "34" ? Utils::CODEC_H263 : id == "31" ? Utils::CODEC_H261 : Utils::CODEC_NONE;
        else
            SignalLog().DebugSB(Cat(), "SIPUAMediaConnectionHelper: INFO - could not match codec name of <%s>.\n",
                                received.c_str());

        std::unique_ptr<Utils::CVideoFormat> format;
        // The class created here must suit the codec, because the parameter loop below picks its
        // static_cast from the same codec value. A codec added to one switch needs the matching
        // case in the other.
        switch (codec) {
        case Utils::CODEC_H261:
            format = std::make_unique<Utils::CH261Format>();
            break;
        case Utils::CODEC_H263:
        case Utils::CODEC_H263_1998:
        case Utils::CODEC_H263_2000: {
            auto h263 = std::make_unique<Utils::CH263Format>();
            h263->SetRTPPacking(codec == Utils::CODEC_H263 ? Utils::CH263Format::RTP_PACKING_RFC2190
                                                            : Utils::CH263Format::RTP_PACKING_RFC2429);
            // Being non-negative, this rate keeps the fallback below from replacing it with the
            // connection's bit rate.
            h263->SetMaxBitRate(20000);
            format = std::move(h263);
            break;
        }
        case Utils::CODEC_H264:
            // Level 1.0 is the starting point and stands unless a valid profile-level-id parameter
            // replaces it.
            format = std::make_unique<Utils::CH264Format>(Msg::H264_LEVEL_1_0);
            break;
        default:
            format = std::make_unique<Utils::CVideoFormat>();
            break;
        }
        format->SetCodec(codec);
        format->SetCodecName(Utils::ConvertToUnicode(name.c_str()));
        format->SetPayloadType(Number(id.c_str()));
        for (sLMFormatParam& param : entry.params) {
            std::string paramName = Field(param.szName);
            std::string paramValue = Field(param.szValue);
            // Both parts are required here. A parameter with either one missing is logged and
            // skipped, and the rest of the list is still read.
            if (paramName.empty() || paramValue.empty()) {
                SignalLog().ErrorSB(Cat(), "AddVideoFormats: Error Empty name or value <%s = %s> for Codec %s\n",
                                    paramName.c_str(), paramValue.c_str(), name.c_str());
                continue;
            }
            switch (codec) {
            case Utils::CODEC_H261:
                ConvertUAToH261Param(&param, static_cast<Utils::CH261Format*>(format.get()));
                break;
            case Utils::CODEC_H263:
            case Utils::CODEC_H263_1998:
            case Utils::CODEC_H263_2000:
                ConvertUAToH263Param(&param, static_cast<Utils::CH263Format*>(format.get()));
                break;
            case Utils::CODEC_H264:
                ConvertUAToH264Param(&param, static_cast<Utils::CH264Format*>(format.get()));
                break;
            default:
                break;
            }
        }
        // A rate set by the parameters, such as max-br for H.264, takes precedence over the rate
        // of the media line. When the line had no bandwidth either, the value copied is -1.
        if (format->GetMaxBitRate() < 0)
            format->SetMaxBitRate(connection->GetMaxBitRate());
        // The library's flag bits are translated one by one, because the two sides define their
        // own constants; bits other than PLI and FIR are dropped.
        uint32_t feedback = 0;
        if (entry.nRtcpFeedback & kLMRtcpFeedbackPli)
            feedback |= Utils::RTCP_FEEDBACK_PLI;
        if (entry.nRtcpFeedback & kLMRtcpFeedbackFir)
            feedback |= Utils::RTCP_FEEDBACK_FIR;
        format->SetRtcpFeedback(feedback);
        connection->AddFormat(format.get(), true);
    }
}

void CUAMediaConnectionHelper::ConvertUAToH261Param(sLMFormatParam* param, Utils::CH261Format* format)
{
    std::string name = Upper(Field(param->szName).c_str());
    std::string value = Field(param->szValue);
    // The picture sizes take the received number as it is, limited to 16 bits. D is a switch: a
    // number above 0 turns it on, and 0 or non-numeric text turns it off.
    if (name == "QCIF")
        format->SetQCIFMPI(Number16(value.c_str()));
    else if (name == "CIF")
        format->SetCIFMPI(Number16(value.c_str()));
    else if (name == "D")
        format->SetStillImageTransmission(Number(value.c_str()) > 0);
    else
        SignalLog().ErrorSB(Cat(), "ConvertUAToH261Params: Error Unsupported video format parameter <%s = %s> \n",
                            Field(param->szName).c_str(), value.c_str());
}

void CUAMediaConnectionHelper::ConvertUAToH263Param(sLMFormatParam* param, Utils::CH263Format* format)
{
    std::string name = Upper(Field(param->szName).c_str());
    std::string value = Field(param->szValue);
    const char* v = value.c_str();
    // Annex bit for the one-letter parameters, or 0 for other names. An annex counts only with the
    // value 1; "F=0" passes the annex branch by and ends in the unsupported-parameter log.
    int annex = name == "F" ? Utils::CH263Format::ANNEX_F
                : name == "I" ? Utils::CH263Format::ANNEX_I
                : name == "T" ? Utils::CH263Format::ANNEX_T
                : name == "J" ? Utils::CH263Format::ANNEX_J
                              : 0;
    if (name == "QCIF") {
        format->SetQCIFMPI(Number16(v));
    } else if (name == "SQCIF") {
        format->SetSQCIFMPI(Number16(v));
    } else if (name == "CIF") {
        format->SetCIFMPI(Number16(v));
    } else if (name == "CIF4") {
        format->SetCIF4MPI(Number16(v));
    } else if (name == "CIF16") {
        format->SetCIF16MPI(Number16(v));
    } else if (annex != 0 && Number(v) == 1) {
        // The bit is merged into those already set, so that several annex parameters add up
        // instead of the last one replacing the others.
        format->SetAnnexes(static_cast<uint16_t>(format->GetAnnexes() | annex));
    } else if (name == "BPP") {
        format->SetBPP(Number16(v));
    } else if (name == "CUSTOM") {
        int width = 0, height = 0, mpi = 0;
        char tail = 0;
        // The extra %c detects trailing text: "352,288,2" converts three items and is accepted,
        // while "352,288,2x" converts four and is refused. The range check protects the cast of
        // the interval to 16 bits.
        if (std::sscanf(v, "%d,%d,%d%c", &width, &height, &mpi, &tail) == 3 && mpi >= 0 && mpi <= 0xFFFF)
            format->SetCustomMPI(Utils::CH263CustomMPI(static_cast<uint16_t>(mpi), width, height));
        else
            SignalLog().ErrorSB(Cat(), "ConvertUAToH263Params: Invalid H.263 param <%s = %s> \n",
                                Field(param->szName).c_str(), v);
    } else {
        SignalLog().ErrorSB(Cat(), "ConvertUAToH263Params: Error Unsupported video format parameter <%s = %s> \n",
                            Field(param->szName).c_str(), v);
    }
}

void CUAMediaConnectionHelper::ConvertUAToH264Param(sLMFormatParam* param, Utils::CH264Format* format)
{
    std::string rawName = Field(param->szName);
    std::string name = Lower(rawName.c_str());
    std::string value = Field(param->szValue);
    const char* v = value.c_str();
    if (name == "profile-level-id") {
        // Three bytes in hexadecimal take exactly six digits. All of them are parsed before a
        // setter runs, so a malformed value leaves profile, constraint flags and level as they
        // were.
        if (value.size() != 6) {
            SignalLog().ErrorSB(Cat(), "ConvertUAToH264Params: Error profile-level-id was not 3 bytes long <%s = %s>\n",
                                rawName.c_str(), v);
            return;
        }
        unsigned int bytes[3];
        for (int i = 0; i < 3; ++i) {
            // Takes two digits at a time: "42E01F" gives 0x42 (66) for the profile, 0xE0 for the
            // constraint flags and 0x1F (31) for the level.
            char pair[3] = {value[static_cast<size_t>(2 * i)], value[static_cast<size_t>(2 * i + 1)], 0};
            char* end = nullptr;
            bytes[i] = static_cast<unsigned int>(std::strtoul(pair, &end, 16));
            // strtoul by itself accepts a leading blank or sign, so "+4" would pass as a byte; the
            // isxdigit test on the first character refuses it. The end test refuses a bad second
            // character, as in "4G".
            if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || end != pair + 2) {
                SignalLog().ErrorSB(Cat(), "ConvertUAToH264Params: Error unable to parse profile-level-id <%s = %s>\n",
                                    rawName.c_str(), v);
                return;
            }
        }
        format->SetProfile(Utils::CH264Format::ConvertParamToH264Profile(static_cast<uint16_t>(bytes[0])));
        format->SetProfileIOP(static_cast<uint8_t>(bytes[1]));
        format->SetLevel(Utils::CH264Format::ConvertParamToH264Level(static_cast<uint16_t>(bytes[2])));
    } else if (name == "max-mbps") {
        format->SetCustomMaxMBPS(Number16(v));
    } else if (name == "max-fs") {
        format->SetCustomMaxFS(Number16(v));
    } else if (name == "max-cpb") {
        format->SetCustomMaxCPB(Number16(v));
    } else if (name == "max-dpb") {
        format->SetCustomMaxDPB(Number16(v));
    } else if (name == "max-br") {
        uint16_t kbps = Number16(v);
        format->SetCustomMaxBR(kbps);
        // A zero max-br is recorded as the custom value but does not become the format's bit rate,
        // so the fallback in AddVideoFormats can still apply.
        if (kbps != 0)
            format->SetMaxBitRate(kbps);
    } else if (name == "redundant-pic-cap") {
        if (Number(v) == 1)
            format->SetRedundantPicCap(true);
    } else if (name == "parameter-add") {
        if (Number(v) == 0)
            format->SetParameterAdd(false);
    } else if (name == "sprop-parameter-sets") {
        format->SetFarSpropParameterSets(Utils::ConvertToUnicode(v));
    } else if (name == "packetization-mode") {
        int mode = Number(v);
        // Modes 0 to 2 are kept, and a number outside that range is stored as 3. Non-numeric text
        // reads as 0 and so gives mode 0.
        format->SetPacketizationMode(mode >= 0 && mode <= 2 ? mode : 3);
    } else if (name == "max-rcmd-nalu-size") {
        // Base 0 lets the prefix choose the notation: "0x100" is 256, and a leading zero means
        // octal, so "0100" is 64. Negative or too large values become 0.
        long size = std::strtol(v, nullptr, 0);
        format->SetMaxRcmdNaluSize(size < 0 || size > 0x7FFFFFFF ? 0 : static_cast<int32_t>(size));
    } else {
        SignalLog().ErrorSB(Cat(), "ConvertUAToH264Params: Error Unsupported video format parameter <%s = %s> \n",
                            rawName.c_str(), v);
    }
}

// Rebuilds the capability configurations by following their index numbers: each configuration
// names one transport and a list of attributes, which are looked up in the record's separate
// transport and crypto lists. A configuration is added even when nothing matches, with its indexes
// still set.
void CUAMediaConnectionHelper::AddSRTPParams(sLMMediaConn* record, Utils::CBaseMediaConnection* connection)
{
    connection->SetCapNeg(record->bCapNegotiation);
    for (const CLMCapCfg& capCfg : record->capConfigs) {
        Utils::CCapabilityCfg config;
        config.SetIndex(capCfg.cfgIndex);
        config.SetTransportCapNumber(capCfg.transportIndex);
        for (const CLMCapTransport& transport : record->capTransports) {
            // Entries with another number or without text are passed over. The search goes on
            // until an RTP/AVP or RTP/SAVP entry with the right number turns up, so a BFCP
            // transport is never taken for a configuration.
            if (transport.capIndex != capCfg.transportIndex || transport.transport.GetBuf() == nullptr)
                continue;
            Utils::etMediaProtocol protocol = ProtocolFromText(transport.transport.GetBuf());
            if (protocol == Utils::MEDIA_PROTOCOL_RTP_AVP || protocol == Utils::MEDIA_PROTOCOL_RTP_SAVP) {
                config.SetMediaProtocol(protocol);
                break;
            }
        }
        // The attribute list drives the outer loop, so the crypto parameters are added in the
        // order the configuration names them, not in the order of the record's crypto list.
        // Entries with an unsupported suite are skipped.
        for (int attribute : capCfg.attrIndexes) {
            for (const CLMCryptoParam& crypto : record->cryptoParams) {
                if (crypto.capIndex != attribute)
                    continue;
                std::string suiteName = Field(crypto.suite);
                Utils::etCryptoSuite suite = suiteName == "AES_CM_128_HMAC_SHA1_80"   ? Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80
                                             : suiteName == "AES_CM_128_HMAC_SHA1_32" ? Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32
                                                                                      : Utils::CRYPTO_SUITE_NONE;
                if (suite == Utils::CRYPTO_SUITE_NONE)
                    continue;
                Utils::CCryptoParam param;
                param.SetCryptoSuite(suite);
                param.SetCapabilityNumber(crypto.capIndex);
                param.SetSessionParams(crypto.sessionFlags);
                param.SetTag(static_cast<int32_t>(crypto.tag));
                for (const CLMKeyParam& key : crypto.keys) {
                    if (Field(key.keyMethod) != "inline")
                        continue;
                    Utils::CKeyParam keyParam;
                    keyParam.SetKeyMethod(Utils::KEY_METHOD_INLINE);
                    keyParam.SetMasterKey(key.keySalt);
                    // keySalt holds the master key and the salt back to back, so the salt starts
                    // kMasterKeyLength bytes in.
                    keyParam.SetMasterSalt(key.keySalt + Utils::CKeyParam::kMasterKeyLength);
                    param.AddKeyParams(keyParam);
                }
                config.AddCryptoParam(param);
            }
        }
        connection->AddSRTPCapCfg(config);
    }
}

// TIAS wins over AS wherever it stands in the list, because it returns at once; among several AS
// entries the last one counts. Entries without a colon, without a type or with a negative value
// are ignored.
int CUAMediaConnectionHelper::FindMaxBitRate(const std::vector<Utils::CStringW>& attributes)
{
    int result = -1;
    for (const Utils::CStringW& attribute : attributes) {
        Utils::CStringA text = Utils::ConvertToSingleByte(static_cast<const wchar_t*>(attribute));
        std::string entry(text.GetBuffer() != nullptr ? text.GetBuffer() : "");
        size_t colon = entry.find(':');
        if (colon == std::string::npos)
            continue;
        std::string type = Upper(Trimmed(entry.substr(0, colon)).c_str());
        std::string valueText = Trimmed(entry.substr(colon + 1));
        if (type.empty())
            continue;
        long long value = std::strtoll(valueText.c_str(), nullptr, 10);
        if (value < 0)
            continue;
        if (type == "TIAS") {
            // TIAS is in bit/s and is rounded down to kbit/s: 64000 gives 64 and 500 gives 0. A
            // result of 0 is a stated limit, unlike -1.
            long long kbps = value < 1 ? 0 : value / 1000;
            return kbps > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(kbps);
        }
        if (type == "AS")
            result = value > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(value);
    }
    return result;
}

int CUAMediaConnectionHelper::FindMaxBitRate(NQSIP::CLinkedList* list)
{
    if (list == nullptr || list->GetListLength() == 0)
        return -1;
    std::vector<Utils::CStringW> attributes;
    // The texts are copied and the list keeps its own; null elements are skipped. Parsing is left
    // to the vector overload, so both follow the same rules.
    for (int i = 0; i < list->GetListLength(); ++i)
        if (auto* text = static_cast<Utils::CStringW*>(list->GetElementAtPosition(i)))
            attributes.push_back(*text);
    return FindMaxBitRate(attributes);
}

sLMMediaConn* CUAMediaConnectionHelper::operator=(sLMMediaConn* record)
{
    // Frees the old record before the argument is read, so the argument must not be the helper's
    // own current record. A null or non-audio argument still clears the helper.
    Reset();
    if (record == nullptr || Field(record->szMediaType) != "audio")
        return nullptr;
    m_pCurrentRecord = new sLMMediaConn();
    CopyUAFormat(record, *m_pCurrentRecord);
    // Calls Convert rather than GetApplicationFormat, whose Reset would free the copy just made.
    // The connection stays in m_pCurrentConnection, and the caller gets the copied record, which
    // the helper goes on owning.
    Convert(m_pCurrentRecord);
    return m_pCurrentRecord;
}
