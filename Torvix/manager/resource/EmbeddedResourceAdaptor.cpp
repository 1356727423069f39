#include "manager/resource/EmbeddedResourceAdaptor.h"

#include "core/SyncLock.h"
#include "core/TextConversion.h"
#include "manager/resource/DeviceIdentity.h"

namespace Control {

CEmbeddedResourceAdaptor::CEmbeddedResourceAdaptor() { m_sPrefix = L"res://"; }

CEmbeddedResourceAdaptor::~CEmbeddedResourceAdaptor() { Terminate(); }

bool CEmbeddedResourceAdaptor::Initialize()
{
    Utils::CSyncAutoLock guard(m_Lock);
    std::size_t count = 0;
    const SEmbeddedFile* files = GetEmbeddedFiles(count);
    for (std::size_t i = 0; i < count; ++i) {
        CResource record;
        record.m_sName = Utils::ConvertToUnicode(files[i].path);
        record.m_nLength = static_cast<int>(files[i].length);
        record.m_pData = files[i].data;
        m_Resources.Add(record);
    }
    LoadDeviceIdentity();
    return true;
}

bool CEmbeddedResourceAdaptor::Terminate()
{
    Utils::CSyncAutoLock guard(m_Lock);
    // The records go before the buffers they point into; resetting the flag lets a later
    // Initialize load the identity again.
    m_Resources.RemoveAll();
    m_DeviceKey.clear();
    m_DeviceCertificate.clear();
    m_bDeviceIdentityLoaded = false;
    return true;
}

Utils::CStringW CEmbeddedResourceAdaptor::GetPrefix() { return m_sPrefix; }

void CEmbeddedResourceAdaptor::LoadDeviceIdentity()
{
    // Both callers hold m_Lock. A second load would add duplicate records.
    if (m_bDeviceIdentityLoaded || m_Resources.IsEmpty())
        return;
    // Without a pass phrase no key is made yet; a later request tries again.
    if (!CDeviceIdentity::Load(m_DeviceKey, m_DeviceCertificate))
        return;
    CResource key;
    key.m_sName = kDeviceKeyPath;
    key.m_nLength = static_cast<int>(m_DeviceKey.size());
    key.m_pData = reinterpret_cast<const unsigned char*>(m_DeviceKey.data());
    m_Resources.Add(key);
    CResource certificate;
    certificate.m_sName = kDeviceCertificatePath;
    certificate.m_nLength = static_cast<int>(m_DeviceCertificate.size());
    certificate.m_pData = reinterpret_cast<const unsigned char*>(m_DeviceCertificate.data());
    m_Resources.Add(certificate);
    m_bDeviceIdentityLoaded = true;
}

int CEmbeddedResourceAdaptor::FindResource(const Utils::CStringW& sPath)
{
    Utils::CSyncAutoLock guard(m_Lock);
    for (unsigned int i = 0; i < m_Resources.GetSize(); ++i) {
        if (m_Resources[i].m_sName == sPath)
            return static_cast<int>(i);
    }
    return -1;
}

CResource* CEmbeddedResourceAdaptor::GetResource(Utils::CStringW sURL, bool)
{
    if (!sURL.BeginsWith(L"res://"))
        return nullptr;
    Utils::CStringW path = sURL.Mid(6, sURL.GetLength() - 6);
    // FindResource takes m_Lock again on this thread, so the lock has to be re-entrant.
    Utils::CSyncAutoLock guard(m_Lock);
    if ((path == kDeviceKeyPath || path == kDeviceCertificatePath) && !m_bDeviceIdentityLoaded)
        LoadDeviceIdentity();
    int index = FindResource(path);
    if (index < 0)
        return nullptr;
    // Points into the list, so it must not be used after Terminate.
    return &m_Resources[static_cast<unsigned int>(index)];
}

} // namespace Control
