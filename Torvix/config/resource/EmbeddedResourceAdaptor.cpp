/*
 * Serves records from one list that holds the files built into the program plus the device key and
 * certificate. Initialize fills the list and tries to load the device pair; GetResource tries
 * again when either of the two is asked for and still absent. One lock guards list and flag, and
 * it must be recursive, since GetResource calls FindResource while holding it.
 */
#include "config/resource/EmbeddedResourceAdaptor.h"

#include "core/SyncLock.h"
#include "core/TextConversion.h"
#include "config/resource/DeviceIdentity.h"

namespace Control {

namespace {

// A record that keeps its own copy of the bytes (the device key and certificate are made at run time).
class COwnedResource : public CResource {
public:
    // The data pointer is taken from the member after the move, as a short string keeps its bytes
    // inside the object. For the same reason the record must not be copied or moved afterwards.
    COwnedResource(const wchar_t* name, std::string bytes) : m_Bytes(std::move(bytes))
    {
        m_sName = name;
        m_nLength = static_cast<int>(m_Bytes.size());
        m_pData = reinterpret_cast<const unsigned char*>(m_Bytes.data());
    }

private:
    std::string m_Bytes;
};

} // namespace

CEmbeddedResourceAdaptor::CEmbeddedResourceAdaptor() { m_sPrefix = L"res://"; }

CEmbeddedResourceAdaptor::~CEmbeddedResourceAdaptor() { Terminate(); }

bool CEmbeddedResourceAdaptor::Initialize()
{
    Utils::CSyncAutoLock guard(m_Lock);
    std::size_t count = 0;
    const SEmbeddedFile* files = GetEmbeddedFiles(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto record = std::make_shared<CResource>();
        record->m_sName = Utils::ConvertToUnicode(files[i].path);
        record->m_nLength = static_cast<int>(files[i].length);
        // Points straight at the built-in bytes; nothing is copied.
        record->m_pData = files[i].data;
        m_Resources.push_back(std::move(record));
    }
    LoadDeviceIdentity();
    return true;
}

bool CEmbeddedResourceAdaptor::Terminate()
{
    Utils::CSyncAutoLock guard(m_Lock);
    m_Resources.clear();
    m_bDeviceIdentityLoaded = false;
    return true;
}

Utils::CStringW CEmbeddedResourceAdaptor::GetPrefix() { return m_sPrefix; }

void CEmbeddedResourceAdaptor::LoadDeviceIdentity()
{
    // The flag prevents adding the pair twice. An empty list means there is nothing to add to:
    // Initialize has not filled it, or Terminate has cleared it.
    if (m_bDeviceIdentityLoaded || m_Resources.empty())
        return;
    std::string key, certificate;
    // Without a pass phrase no key is made yet; a later request tries again.
    if (!CDeviceIdentity::Load(key, certificate))
        return;
    m_Resources.push_back(std::make_shared<COwnedResource>(kDeviceKeyPath, std::move(key)));
    m_Resources.push_back(std::make_shared<COwnedResource>(kDeviceCertificatePath, std::move(certificate)));
    m_bDeviceIdentityLoaded = true;
}

// The index holds only while the list is unchanged, so a caller that uses it must already hold the
// lock.
int CEmbeddedResourceAdaptor::FindResource(const Utils::CStringW& sPath)
{
    Utils::CSyncAutoLock guard(m_Lock);
    for (size_t i = 0; i < m_Resources.size(); ++i) {
        if (m_Resources[i]->m_sName == sPath)
            return static_cast<int>(i);
    }
    return -1;
}

ResourceRef CEmbeddedResourceAdaptor::GetResource(Utils::CStringW sURL, bool)
{
    if (!sURL.BeginsWith(L"res://"))
        return nullptr;
    Utils::CStringW path = sURL.Mid(6, sURL.GetLength() - 6);
    Utils::CSyncAutoLock guard(m_Lock);
    if ((path == kDeviceKeyPath || path == kDeviceCertificatePath) && !m_bDeviceIdentityLoaded)
        LoadDeviceIdentity();
    int index = FindResource(path);
    if (index < 0)
        return nullptr;
    return m_Resources[static_cast<size_t>(index)];
}

} // namespace Control
