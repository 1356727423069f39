#pragma once
// Conversion between the core's media model and the media records that messages carry: one
// media format each way, and one connection's capability list as a media-information record.

#include "core/media/MediaConnection.h"
#include "core/media/MediaFormat.h"
#include "core/media/VideoFormat.h"
#include "message/catalogue/Media.h"

// Which capability list of a connection a media-information record describes.
enum etMediaCapContext {
    eMEDIA_CAP_TX = 0,     // the far end's formats; the first is the one the connection sends
    eMEDIA_CAP_RX = 1,     // the local formats; the first is the one it receives
    eMEDIA_CAP_FAR_END = 2 // the far end's formats as last received
};

namespace Msg {

class CMediaConversion {
public:
    CMediaConversion();
    virtual ~CMediaConversion();

    // Fills the record from the core format; fields the format does not have keep their values.
    // False, with nothing changed, for a null format.
    bool ConvertToXML(const Utils::CMediaFormat* format, CMediaFormat& record);
    // A new core format of the kind the record's codec names, owned by the caller.
    Utils::CMediaFormat* ConvertFromXML(const CMediaFormat& record);

    etCODEC_TYPE ConvertCodecToXML(Utils::etCodecType codec);
    Utils::etCodecType ConvertXMLToCodec(etCODEC_TYPE codec);

    bool ConvertH261ToXML(const Utils::CH261Format* format, CH261Format& record);
    bool ConvertH263ToXML(const Utils::CH263Format* format, CH263Format& record);
    bool ConvertH264ToXML(const Utils::CH264Format* format, CH264Format& record);
    bool ConvertH261ToParams(const CH261Format& record, Utils::CH261Format* format);
    bool ConvertH263ToParams(const CH263Format& record, Utils::CH263Format* format);
    bool ConvertH264ToParams(const CH264Format& record, Utils::CH264Format* format);
};

} // namespace Msg

class CMessageConverter {
public:
    CMessageConverter() = delete;

    // Fills the record from one connection and the capability list that the context names.
    // A null connection leaves the record as it was.
    static void ConvertToMediaInformation(Msg::CMediaInformation& information,
                                          Utils::CBaseMediaConnection* connection,
                                          Msg::etMEDIA_TYPE mediaType, etMediaCapContext context);
    static Utils::etMediaType ConvertMediaTypeFromMsg(Msg::etMEDIA_TYPE mediaType);
    static Msg::etMEDIA_STATES ConvertToMsgMediaState(const Utils::etMediaState& state);
};
