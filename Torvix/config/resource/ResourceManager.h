#pragma once
// Resolves "res://", "file://", "http://" and "https://" addresses to bytes through one adaptor per prefix.

#include <shared_mutex>

#include "core/Array.h"
#include "core/StringW.h"
#include "config/resource/Resource.h"

namespace Control {

class CResourceManager {
public:
    // The process-wide manager, created (and initialised) by the first call.
    static CResourceManager* Instance();
    // Deletes the manager; a later Instance() builds a new one.
    static void Destroy();
    // The text of a UTF-8 resource (up to its first zero byte); false when it cannot be resolved.
    static bool GetResourceAsString(Utils::CStringW sURL, Utils::CStringW& sText);

    CResourceManager(const CResourceManager&) = delete;
    CResourceManager& operator=(const CResourceManager&) = delete;
    virtual ~CResourceManager();

    bool Initialize();
    // Terminates and deletes every adaptor; later requests give null.
    bool Terminate();
    // Null for an empty URL or one no adaptor serves; a URL without "://" names a local file.
    ResourceRef GetResource(Utils::CStringW sURL, bool bNoCache);
    void ClearCache();
    IResourceAdaptor* GetResourceAdaptor(Utils::CStringW sPrefix);

private:
    CResourceManager();

    // Requests share the list; Terminate takes it alone, so no request runs in an adaptor it deletes.
    mutable std::shared_mutex m_ListLock;
    Utils::CArray<IResourceAdaptor*> m_Adaptors;
    static CResourceManager* m_pSelf;
};

} // namespace Control
