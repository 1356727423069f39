#pragma once
// The records of the function interface that line sets read: a contact, the call attributes,
// and one media line with its formats.

#include <cstdint>

#include "external/nqsip/Source/APIs/LMTypes.h"
#include "external/nqsip/Source/Utilities/DataStructUtils.h"

struct sLMContact {
    char szAddress[512];
    int32_t nPort;
    int32_t nTransport;
    char szQValue[16];
    int32_t nExpires;
};

struct sLMSessionAttr {
    sLMContent* pContents;
    int32_t nContents;
};

struct sLMFormatParam {
    char szName[32];
    char szValue[128];
};

struct sLMAudioFormat {
    char szPayloadType[16];
    char szEncodingName[32];
    int32_t nClockRate;
    int32_t nPacketTime;
    int32_t nMaxPacketTime;
    int32_t nChannels;
    int32_t nParams;
    sLMFormatParam* pParams;
};

struct sLMVideoFormat {
    char szPayloadType[16];
    char szEncodingName[32];
    int32_t nClockRate;
    int32_t nParams;
    sLMFormatParam* pParams;
};

struct sLMMediaConn {
    char szMediaType[16];
    char szAddress[64];
    uint32_t nPort;
    int32_t nDirection;
    char szTransport[16];
    int32_t nFormats;
    void* pFormats;
};
