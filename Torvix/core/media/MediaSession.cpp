#include "core/media/MediaSession.h"

#include "core/Logger.h"
#include "core/media/VideoFormat.h"

#include <vector>

namespace Utils {

CMediaSession::CMediaSession(etMediaType type)
    : m_nMediaResourceId(-1),
      m_nCallId(-1),
      m_nMaxBitRate(64),
      m_nAuxValue1(-1),
      m_nAuxValue2(-1),
      m_bAuxFlag(false),
      m_bPreservedCall(false),
      m_bRemoteConference(false)
{
    if (type == MEDIA_TYPE_AUDIO || type == MEDIA_TYPE_AUDIO_VIDEO)
        m_aMediaConnections.Add(new CAudioConnection());
    if (type == MEDIA_TYPE_VIDEO || type == MEDIA_TYPE_AUDIO_VIDEO)
        m_aMediaConnections.Add(new CVideoConnection());
}

CMediaSession::CMediaSession(const CMediaSession& other) : CMediaSession(MEDIA_TYPE_NONE) { *this = other; }

CMediaSession& CMediaSession::operator=(const CMediaSession& other)
{
    if (this == &other)
        return *this;
    DeleteMediaConnections();
    // The copies are made under the other session's lock and added after it is let go: holding both
    // locks at once would take them in opposite orders when two sessions are copied both ways.
    std::vector<CBaseMediaConnection*> copies;
    {
        CSyncAutoLock guard(other.m_aMediaConnections.Lock());
        for (unsigned int i = 0; i < other.m_aMediaConnections.GetSize(); ++i) {
            const CBaseMediaConnection* source = other.m_aMediaConnections[i];
            if (source == nullptr)
                continue;
            CBaseMediaConnection* copy = nullptr;
            switch (source->MediaType()) {
            case MEDIA_TYPE_AUDIO:
                copy = new CAudioConnection(*source);
                break;
            case MEDIA_TYPE_VIDEO:
                copy = new CVideoConnection(*source);
                break;
            case MEDIA_TYPE_APPLICATION:
                copy = new CApplicationConnection(*source);
                break;
            case MEDIA_TYPE_CONTROL:
                copy = new CControlConnection(*source);
                break;
            default:
                break;
            }
            if (copy != nullptr)
                copies.push_back(copy);
        }
    }
    for (CBaseMediaConnection* copy : copies)
        m_aMediaConnections.Add(copy);
    m_nMediaResourceId = other.m_nMediaResourceId;
    m_nCallId = other.m_nCallId;
    m_nMaxBitRate = other.m_nMaxBitRate;
    m_nAuxValue1 = other.m_nAuxValue1;
    m_nAuxValue2 = other.m_nAuxValue2;
    m_bAuxFlag = other.m_bAuxFlag;
    return *this;
}

CMediaSession::~CMediaSession() { DeleteMediaConnections(); }

void CMediaSession::DeleteMediaConnections()
{
    CSyncAutoLock guard(m_aMediaConnections.Lock());
    for (unsigned int i = 0; i < m_aMediaConnections.GetSize(); ++i)
        delete m_aMediaConnections[i];
    m_aMediaConnections.RemoveAll();
}

void CMediaSession::AddMediaConnection(const CBaseMediaConnection* connection)
{
    if (connection == nullptr)
        return;
    m_aMediaConnections.Add(connection->Clone());
}

void CMediaSession::SetAudioConnection(const CBaseMediaConnection& connection)
{
    CSyncAutoLock guard(m_aMediaConnections.Lock());
    CBaseMediaConnection* clone = connection.Clone();
    int index = FindConnectionIndex(MEDIA_TYPE_AUDIO);
    if (index >= 0) {
        delete m_aMediaConnections[static_cast<unsigned int>(index)];
        m_aMediaConnections.RemoveAt(static_cast<unsigned int>(index));
    }
    m_aMediaConnections.Add(clone);
}

void CMediaSession::SetVideoConnection(const CBaseMediaConnection& connection)
{
    CSyncAutoLock guard(m_aMediaConnections.Lock());
    CBaseMediaConnection* clone = connection.Clone();
    int index = FindConnectionIndex(MEDIA_TYPE_VIDEO);
    if (index >= 0) {
        delete m_aMediaConnections[static_cast<unsigned int>(index)];
        m_aMediaConnections.RemoveAt(static_cast<unsigned int>(index));
    }
    m_aMediaConnections.Add(clone);
}

int CMediaSession::FindConnectionIndex(etMediaType type) const
{
    return FindConnectionIndex(type, MEDIA_PROTOCOL_NONE);
}

int CMediaSession::FindConnectionIndex(etMediaType type, etMediaProtocol protocol) const
{
    CSyncAutoLock guard(m_aMediaConnections.Lock());
    for (unsigned int i = 0; i < m_aMediaConnections.GetSize(); ++i) {
        const CBaseMediaConnection* connection = m_aMediaConnections[i];
        if (connection != nullptr && connection->MediaType() == type &&
            (protocol == MEDIA_PROTOCOL_NONE || connection->GetProtocol() == protocol))
            return static_cast<int>(i);
    }
    return -1;
}

CBaseMediaConnection* CMediaSession::GetConnection(etMediaType type, etMediaProtocol protocol) const
{
    CSyncAutoLock guard(m_aMediaConnections.Lock());
    int index = FindConnectionIndex(type, protocol);
    if (index < 0)
        return nullptr;
    return m_aMediaConnections[static_cast<unsigned int>(index)];
}

CAudioConnection* CMediaSession::GetAudioConnection() const
{
    return dynamic_cast<CAudioConnection*>(GetConnection(MEDIA_TYPE_AUDIO, MEDIA_PROTOCOL_NONE));
}

CVideoConnection* CMediaSession::GetVideoConnection() const
{
    return dynamic_cast<CVideoConnection*>(GetConnection(MEDIA_TYPE_VIDEO, MEDIA_PROTOCOL_NONE));
}

CApplicationConnection* CMediaSession::GetApplicationConnection() const
{
    return dynamic_cast<CApplicationConnection*>(GetConnection(MEDIA_TYPE_APPLICATION, MEDIA_PROTOCOL_NONE));
}

CControlConnection* CMediaSession::GetControlConnection() const
{
    return dynamic_cast<CControlConnection*>(GetConnection(MEDIA_TYPE_CONTROL, MEDIA_PROTOCOL_NONE));
}

bool CMediaSession::RemoveMediaConnection(CBaseMediaConnection*& connection)
{
    if (connection == nullptr)
        return false;
    CSyncAutoLock guard(m_aMediaConnections.Lock());
    for (unsigned int i = 0; i < m_aMediaConnections.GetSize(); ++i) {
        if (m_aMediaConnections[i] == connection) {
            m_aMediaConnections.RemoveAt(i);
            delete connection;
            connection = nullptr;
            return true;
        }
    }
    return false;
}

bool CMediaSession::RemoveMediaConnection(etMediaType type)
{
    CSyncAutoLock guard(m_aMediaConnections.Lock());
    unsigned int i = 0;
    while (i < m_aMediaConnections.GetSize()) {
        CBaseMediaConnection* connection = m_aMediaConnections[i];
        if (connection != nullptr && connection->MediaType() == type) {
            m_aMediaConnections.RemoveAt(i);
            delete connection;
        } else {
            ++i;
        }
    }
    return true;
}

void CMediaSession::ClearMediaConnection(etMediaType type)
{
    CSyncAutoLock guard(m_aMediaConnections.Lock());
    if (type == MEDIA_TYPE_AUDIO || type == MEDIA_TYPE_VIDEO) {
        CBaseMediaConnection* connection = GetConnection(type, MEDIA_PROTOCOL_NONE);
        if (connection != nullptr)
            connection->ClearAllCapabilities();
    } else if (type == MEDIA_TYPE_AUDIO_VIDEO) {
        for (unsigned int i = 0; i < m_aMediaConnections.GetSize(); ++i) {
            if (m_aMediaConnections[i] != nullptr)
                m_aMediaConnections[i]->ClearAllCapabilities();
        }
    }
}

void CMediaSession::EnableSRTP(bool enable, etMediaType type)
{
    CSyncAutoLock guard(m_aMediaConnections.Lock());
    if (type == MEDIA_TYPE_AUDIO || type == MEDIA_TYPE_VIDEO) {
        CBaseMediaConnection* connection = GetConnection(type, MEDIA_PROTOCOL_NONE);
        if (connection != nullptr)
            connection->EnableSRTP(enable);
    } else if (type == MEDIA_TYPE_AUDIO_VIDEO) {
        for (unsigned int i = 0; i < m_aMediaConnections.GetSize(); ++i) {
            if (m_aMediaConnections[i] != nullptr)
                m_aMediaConnections[i]->EnableSRTP(enable);
        }
    }
}

void CMediaSession::SetAddress(const CTransportAddress& address, bool local, etMediaType type)
{
    CSyncAutoLock guard(m_aMediaConnections.Lock());
    if (type == MEDIA_TYPE_AUDIO || type == MEDIA_TYPE_VIDEO) {
        CBaseMediaConnection* connection = GetConnection(type, MEDIA_PROTOCOL_NONE);
        if (connection == nullptr)
            return;
        if (local)
            connection->SetLocalAddress(address);
        else
            connection->SetRemoteAddress(address);
        return;
    }
    for (unsigned int i = 0; i < m_aMediaConnections.GetSize(); ++i) {
        CBaseMediaConnection* connection = m_aMediaConnections[i];
        if (connection == nullptr)
            continue;
        if (local)
            connection->SetLocalAddress(address);
        else
            connection->SetRemoteAddress(address);
    }
}

void CMediaSession::TakeReceived(CBaseMediaConnection& own, const CBaseMediaConnection& received)
{
    own.GetFarEndCapabilities() = received.GetFarEndCapabilities();
    own.GetReceivedFarEndCapabilities() = received.GetFarEndCapabilities();
    own.SetRemoteAddress(received.GetRemoteAddress());
    own.SetActualTransport(received.GetProtocol());
}

etMediaType CMediaSession::SetReceivedMediaInformation(const CArray<CBaseMediaConnection*>& received)
{
    CLogger& logger = CLogger::Instance();
    logger.DebugHSB(eLOG_CAT_MEDIA, "CALL[%d]: CMediaSession::SetReceivedMediaInformation(): Media Caps\n",
                    m_nMediaResourceId);
    etMediaType result = MEDIA_TYPE_NONE;
    CSyncAutoLock guard(received.Lock());
    for (unsigned int i = 0; i < received.GetSize(); ++i) {
        const CBaseMediaConnection* connection = received[i];
        if (connection == nullptr)
            continue;
        switch (connection->MediaType()) {
        case MEDIA_TYPE_AUDIO: {
            CBaseMediaConnection* own = GetConnection(MEDIA_TYPE_AUDIO, MEDIA_PROTOCOL_NONE);
            if (own != nullptr)
                TakeReceived(*own, *connection);
            else
                SetAudioConnection(*connection);
            result |= MEDIA_TYPE_AUDIO;
            own = GetConnection(MEDIA_TYPE_AUDIO, MEDIA_PROTOCOL_NONE);
            if (own != nullptr)
                own->Log();
            break;
        }
        case MEDIA_TYPE_VIDEO: {
            CBaseMediaConnection* own = GetConnection(MEDIA_TYPE_VIDEO, MEDIA_PROTOCOL_NONE);
            if (own == nullptr) {
                logger.Error(eLOG_CAT_MEDIA,
                             L"CALL[%d]: CMediaSession::SetReceivedMediaInformation(): Processing Remote Video "
                             L"Capabilities, when local VideoConnection has not been initialized\n",
                             m_nMediaResourceId);
                break;
            }
            TakeReceived(*own, *connection);
            own->Log();
            result |= MEDIA_TYPE_VIDEO;
            break;
        }
        case MEDIA_TYPE_APPLICATION:
        case MEDIA_TYPE_CONTROL:
            result |= connection->MediaType();
            break;
        default:
            logger.DebugHSB(eLOG_CAT_MEDIA,
                            "CALL[%d]: CMediaSession::SetReceivedMediaInformation(): UnKnown Media Type received \n",
                            m_nMediaResourceId);
            break;
        }
    }
    return result;
}

void CMediaSession::InitializeMaxBitRateValues(int32_t total, int32_t audio, int32_t video)
{
    if (total < 0)
        total = 64;
    if (audio < 0)
        audio = 64;
    if (video < 0)
        video = 0;
    m_nMaxBitRate = total;

    CBaseMediaConnection* audioConnection = GetConnection(MEDIA_TYPE_AUDIO, MEDIA_PROTOCOL_NONE);
    if (audioConnection != nullptr) {
        audio = audio < total ? audio : total;
        audioConnection->SetMaxBitRate(audio);
    } else {
        audio = 0;
    }

    CBaseMediaConnection* videoConnection = GetConnection(MEDIA_TYPE_VIDEO, MEDIA_PROTOCOL_NONE);
    if (videoConnection != nullptr && video > 0) {
        if (audio >= total) {
            videoConnection->SetMaxBitRate(0);
        } else {
            int32_t rest = total - audio;
            videoConnection->SetMaxBitRate(rest < video ? rest : video);
        }
    } else {
        m_nMaxBitRate = audio;
    }
}

void CMediaSession::LogCapabilities(int level, bool local) const
{
    CLogger& logger = CLogger::Instance();
    const CAudioConnection* audio = GetAudioConnection();
    if (audio != nullptr) {
        logger.Trace(eLOG_CAT_MEDIA, level,
                     local ? L"CAL - [%d] Local Audio Codecs:\n" : L"CAL - [%d] Far End Audio Codecs:\n",
                     m_nMediaResourceId);
        const CMediaCapabilities& caps = local ? audio->GetLocalCapabilities() : audio->GetFarEndCapabilities();
        for (unsigned int i = 0; i < caps.GetSize(); ++i) {
            const CAudioFormat* format = dynamic_cast<const CAudioFormat*>(caps.GetFormat(static_cast<int>(i)));
            if (format != nullptr)
                logger.Trace(eLOG_CAT_MEDIA, level, L"CAL - \t[%d] %s\n", static_cast<int>(i),
                             format->Dump().GetBuffer());
        }
    }
    const CVideoConnection* video = GetVideoConnection();
    if (video != nullptr) {
        logger.Trace(eLOG_CAT_MEDIA, level,
                     local ? L"CAL - [%d] Local Video Codecs:\n" : L"CAL - [%d] Far End Video Codecs:\n",
                     m_nMediaResourceId);
        const CMediaCapabilities& caps = local ? video->GetLocalCapabilities() : video->GetFarEndCapabilities();
        for (unsigned int i = 0; i < caps.GetSize(); ++i) {
            const CVideoFormat* format = dynamic_cast<const CVideoFormat*>(caps.GetFormat(static_cast<int>(i)));
            if (format != nullptr)
                logger.Trace(eLOG_CAT_MEDIA, level, L"CAL - \t[%d] %s\n", static_cast<int>(i),
                             format->Dump().GetBuffer());
        }
    }
}

void CMediaSession::LogLocalCapabilities(int level) const { LogCapabilities(level, true); }

void CMediaSession::LogRemoteCapabilities(int level) const { LogCapabilities(level, false); }

void CMediaSession::LogSelectedCapabilities(int level) const
{
    CLogger& logger = CLogger::Instance();
    const CAudioConnection* audio = GetAudioConnection();
    if (audio != nullptr) {
        logger.Trace(eLOG_CAT_MEDIA, level, L"CAL - [%d] Codecs Selected:\n", m_nMediaResourceId);
        const CMediaCapabilities& local = audio->GetLocalCapabilities();
        const CMediaCapabilities& far = audio->GetFarEndCapabilities();
        if (local.GetSize() > 0 && far.GetSize() > 0) {
            const CAudioFormat* rx = dynamic_cast<const CAudioFormat*>(local.GetFormat(0));
            if (rx != nullptr)
                logger.Trace(eLOG_CAT_MEDIA, level, L"CAL -   Audio Receive: %s\n", rx->Dump().GetBuffer());
            const CAudioFormat* tx = dynamic_cast<const CAudioFormat*>(far.GetFormat(0));
            if (tx != nullptr)
                logger.Trace(eLOG_CAT_MEDIA, level, L"CAL -   Audio Transmit: %s to %s\n", tx->Dump().GetBuffer(),
                             CBaseMediaConnection::AddressText(audio->GetRemoteAddress()).GetBuffer());
        }
    }
    const CVideoConnection* video = GetVideoConnection();
    if (video != nullptr && video->IsMediaActive() && video->GetLocalCapabilities().GetSize() > 0 &&
        video->GetFarEndCapabilities().GetSize() > 0) {
        logger.Trace(eLOG_CAT_MEDIA, level, L"CAL -   Video Receive: %s\n",
                     video->GetLocalCapabilities().GetFormat(0)->Dump().GetBuffer());
        logger.Trace(eLOG_CAT_MEDIA, level, L"CAL -   Video Transmit: %s %s to %s\n",
                     video->GetFarEndCapabilities().GetFormat(0)->Dump().GetBuffer(),
                     video->IsMuted() ? L"muted" : L"active",
                     CBaseMediaConnection::AddressText(video->GetRemoteAddress()).GetBuffer());
    }
}

} // namespace Utils
