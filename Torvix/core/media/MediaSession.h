#pragma once
// The media of one call: its connections (owned heap objects), bit-rate budget and the ids
// that tie it to the call and to the media managers' resource.

#include <cstdint>

#include "core/Address.h"
#include "core/Array.h"
#include "core/media/MediaConnection.h"
#include "core/media/MediaTypes.h"

namespace Utils {

class CMediaSession {
public:
    // Type 1 creates an audio connection, 2 a video connection, 3 both; other values none.
    explicit CMediaSession(etMediaType type);
    CMediaSession(const CMediaSession& other);
    // Deep copy of the connections and ids; the preserved-call and remote-conference flags stay.
    CMediaSession& operator=(const CMediaSession& other);
    ~CMediaSession();

    void DeleteMediaConnections();
    // Stores a clone; the caller keeps its object.
    void AddMediaConnection(const CBaseMediaConnection* connection);
    // Replaces the first connection of that kind's type with a clone.
    void SetAudioConnection(const CBaseMediaConnection& connection);
    void SetVideoConnection(const CBaseMediaConnection& connection);

    int FindConnectionIndex(etMediaType type) const;
    // Protocol 0 matches any.
    int FindConnectionIndex(etMediaType type, etMediaProtocol protocol) const;
    CBaseMediaConnection* GetConnection(etMediaType type, etMediaProtocol protocol) const;
    CAudioConnection* GetAudioConnection() const;
    CVideoConnection* GetVideoConnection() const;
    CApplicationConnection* GetApplicationConnection() const;
    CControlConnection* GetControlConnection() const;
    CArray<CBaseMediaConnection*>& GetMediaConnections() { return m_aMediaConnections; }
    const CArray<CBaseMediaConnection*>& GetMediaConnections() const { return m_aMediaConnections; }

    // Removes and deletes that very object and nulls the caller's pointer; false when not held.
    bool RemoveMediaConnection(CBaseMediaConnection*& connection);
    // Removes and deletes every connection of that type.
    bool RemoveMediaConnection(etMediaType type);
    void ClearMediaConnection(etMediaType type);
    void EnableSRTP(bool enable, etMediaType type);
    void SetAddress(const CTransportAddress& address, bool local, etMediaType type);

    // Takes the far end's formats, addresses and protocols; returns the media types taken.
    etMediaType SetReceivedMediaInformation(const CArray<CBaseMediaConnection*>& received);
    // Splits the call's bit rate between audio and video (kbit/s).
    void InitializeMaxBitRateValues(int32_t total, int32_t audio, int32_t video);

    bool IsRemoteConference() const { return m_bRemoteConference; }
    void SetRemoteConference(bool conference) { m_bRemoteConference = conference; }

    void LogLocalCapabilities(int level) const;
    void LogRemoteCapabilities(int level) const;
    void LogSelectedCapabilities(int level) const;

    int32_t GetMediaResourceId() const { return m_nMediaResourceId; }
    void SetMediaResourceId(int32_t id) { m_nMediaResourceId = id; }
    int32_t GetCallId() const { return m_nCallId; }
    void SetCallId(int32_t id) { m_nCallId = id; }
    int32_t GetMaxBitRate() const { return m_nMaxBitRate; }
    void SetMaxBitRate(int32_t kbps) { m_nMaxBitRate = kbps; }
    // Two values and a flag the call layer stores with the media; the model does not read them.
    int32_t GetAuxValue1() const { return m_nAuxValue1; }
    void SetAuxValue1(int32_t value) { m_nAuxValue1 = value; }
    int32_t GetAuxValue2() const { return m_nAuxValue2; }
    void SetAuxValue2(int32_t value) { m_nAuxValue2 = value; }
    bool GetAuxFlag() const { return m_bAuxFlag; }
    void SetAuxFlag(bool flag) { m_bAuxFlag = flag; }
    bool IsPreservedCall() const { return m_bPreservedCall; }
    void SetPreservedCall(bool preserved) { m_bPreservedCall = preserved; }

private:
    void TakeReceived(CBaseMediaConnection& own, const CBaseMediaConnection& received);
    void LogCapabilities(int level, bool local) const;

    int32_t m_nMediaResourceId;
    int32_t m_nCallId;
    int32_t m_nMaxBitRate;
    int32_t m_nAuxValue1;
    int32_t m_nAuxValue2;
    bool m_bAuxFlag;
    bool m_bPreservedCall;
    CArray<CBaseMediaConnection*> m_aMediaConnections;
    bool m_bRemoteConference;
};

} // namespace Utils
