#pragma once
// A resolved resource and the interface every resource source implements.

#include <memory>

#include "core/StringW.h"

namespace Control {

// Name, length and bytes of a resource. The bytes live as long as the record: whoever made the
// record keeps them with it.
class CResource {
public:
    virtual ~CResource() = default;
    Utils::CStringW m_sName;
    int m_nLength = 0;
    const unsigned char* m_pData = nullptr;
};

// A resource as handed out: shared with the adaptor's cache, so a later request that replaces or
// drops the cached entry never frees bytes that a caller is still reading.
using ResourceRef = std::shared_ptr<const CResource>;

// One source of resources, serving the addresses that begin with its prefix.
class IResourceAdaptor {
public:
    virtual ~IResourceAdaptor() = default;
    virtual bool Initialize() = 0;
    virtual bool Terminate() = 0;
    virtual Utils::CStringW GetPrefix() = 0;
    // Whether the adaptor serves this whole URL; by default, the URLs that begin with its prefix.
    virtual bool Serves(const Utils::CStringW& sURL)
    {
        const Utils::CStringW prefix = GetPrefix();
        return !prefix.IsEmpty() && sURL.BeginsWith(prefix);
    }
    // Resolves a whole URL, prefix included; null when it cannot.
    virtual ResourceRef GetResource(Utils::CStringW sURL, bool bNoCache) = 0;
    virtual void ClearCache() {}

protected:
    Utils::CStringW m_sPrefix;
};

} // namespace Control
