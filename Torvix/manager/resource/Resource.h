#pragma once
// A resolved resource and the interface every resource source implements.

#include "core/StringW.h"

namespace Control {

// Name, length and bytes of a resource. Copies share the bytes; the adaptor that made the bytes
// frees them, never a CResource.
class CResource {
public:
    Utils::CStringW m_sName;
    int m_nLength = 0;
    const unsigned char* m_pData = nullptr;
};

// One source of resources, serving the addresses that begin with its prefix.
class IResourceAdaptor {
public:
    virtual ~IResourceAdaptor() = default;
    virtual bool Initialize() = 0;
    virtual bool Terminate() = 0;
    virtual Utils::CStringW GetPrefix() = 0;
    // Resolves a whole URL, prefix included; the result belongs to the adaptor.
    virtual CResource* GetResource(Utils::CStringW sURL, bool bNoCache) = 0;
    virtual void ClearCache() {}

protected:
    Utils::CStringW m_sPrefix;
};

} // namespace Control
