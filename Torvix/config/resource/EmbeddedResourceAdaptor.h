#pragma once
// Serves "res://": files compiled into the program, and the device key and certificate of this
// installation, which are made on first use and kept in the data folder.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/Array.h"
#include "config/resource/Resource.h"

namespace Control {

// One file compiled in by the build (see cmake/EmbedResources.cmake).
struct SEmbeddedFile {
    const char* path;
    const unsigned char* data;
    std::size_t length;
};
const SEmbeddedFile* GetEmbeddedFiles(std::size_t& count);

class CEmbeddedResourceAdaptor : public IResourceAdaptor {
public:
    static constexpr const wchar_t* kDeviceKeyPath = L"security/KelvaneBQDeskPhone_2_1_key.txt";
    static constexpr const wchar_t* kDeviceCertificatePath = L"security/KelvaneBQDeskPhone_2_1_pem.txt";

    CEmbeddedResourceAdaptor();
    ~CEmbeddedResourceAdaptor() override;

    bool Initialize() override;
    bool Terminate() override;
    Utils::CStringW GetPrefix() override;
    ResourceRef GetResource(Utils::CStringW sURL, bool bNoCache) override;
    int FindResource(const Utils::CStringW& sPath);

private:
    // Adds the device key and certificate once they exist; under m_Lock.
    void LoadDeviceIdentity();

    Utils::CSyncLock m_Lock;
    std::vector<ResourceRef> m_Resources;
    bool m_bDeviceIdentityLoaded = false;
};

} // namespace Control
