#pragma once
// Marks the quality of service of a media stream. This platform marks nothing: every
// operation accepts the call and reports success.

#include <cstdint>

#include "core/Address.h"
#include "core/net/Socket.h"

class IBaseQoSAdaptor {
public:
    virtual ~IBaseQoSAdaptor();
    virtual bool ResetQOS(Utils::CTransportAddress, Utils::CTransportAddress) { return true; }
    virtual bool SetQOSDSCP(Utils::CTransportAddress, Utils::CTransportAddress, uint8_t, Utils::etSocketType)
    {
        return true;
    }
    virtual bool SetQOS802pTag(Utils::CTransportAddress, Utils::CTransportAddress, uint8_t, Utils::etSocketType)
    {
        return true;
    }
};

class CLinuxQoSAdaptor : public IBaseQoSAdaptor {
public:
    ~CLinuxQoSAdaptor() override;
};
