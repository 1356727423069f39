#pragma once
// A media manager for tests of the managers that hold one: it records the calls made to it, offers
// PCMU, PCMA and telephone events, fails on demand and may lack its audio manager. Its records are
// written on the thread that calls it; read them once that thread has let go.

#include <string>
#include <vector>

#include "core/media/IMediaManager.h"
#include "core/media/MediaConnection.h"
#include "core/media/MediaSession.h"

namespace MediaTest {

class CFakeAudioManager : public Media::IAudioManager {
public:
    std::vector<std::string> calls;
    int nextPlayId = 100;
    bool IsAvailable() override { return true; }
    int PlayTone(Media::etTone tone, bool) override
    {
        calls.push_back("PlayTone " + std::to_string(static_cast<int>(tone)));
        return nextPlayId++;
    }
    int PlayAlert(Media::etAlert alert, bool flag) override
    {
        calls.push_back("PlayAlert " + std::to_string(static_cast<int>(alert)) + (flag ? " true" : " false"));
        return nextPlayId++;
    }
    int PlayDTMF(Media::etDTMF, int) override { return nextPlayId++; }
    bool StopPlay(unsigned int id) override
    {
        calls.push_back("StopPlay " + std::to_string(id));
        return true;
    }
    bool SendDTMF(Media::etDTMF) override { return true; }
};

// Offers PCMU, PCMA and telephone events; `fail` makes every operation fail; `withAudio` false
// leaves it without an audio manager.
class CFakeMediaManager : public Media::IMediaManager {
public:
    static constexpr int kPcmu = 0;
    static constexpr int kPcma = 8;
    static constexpr int kTelephoneEvent = 120;

    explicit CFakeMediaManager(bool withAudio = true) : m_bAudio(withAudio) {}
    CFakeAudioManager audio;
    std::vector<std::string> calls;
    bool fail = false;
    std::vector<int> OfferedPayloads() const { return {kPcmu, kPcma, kTelephoneEvent}; }

    Media::IAudioManager* GetAudioManager() override { return m_bAudio ? &audio : nullptr; }
    Media::IVideoManager* GetVideoManager() override { return nullptr; }
    // A local audio port for the sessions it creates (0: none, as the recording has no sockets); a
    // peer that refuses a stream at port 0 needs one to take the call.
    unsigned short audioPort = 0;
    int CreateSession(Utils::CMediaSession& session, bool, Utils::etMediaType, bool) override
    {
        if (audioPort != 0)
            if (Utils::CAudioConnection* audio = session.GetAudioConnection())
                audio->SetLocalAddress(Utils::CTransportAddress(Utils::CStringW(L"127.0.0.1"), audioPort));
        return Record("CreateSession");
    }
    int StartSession(const Utils::CMediaSession&, Utils::etMediaType) override { return Record("StartSession"); }
    int UpdateMediaSession(const Utils::CMediaSession&, Utils::CMediaSession&, Utils::etMediaType) override
    {
        return Record("UpdateMediaSession");
    }
    int EndSession(Utils::CMediaSession&, bool, Utils::etMediaType) override { return Record("EndSession"); }
    bool Stop(Utils::CMediaSession&, Utils::etMediaType) override { return Record("Stop") == 0; }
    int MuteSession(const Utils::CMediaSession&, Utils::etMediaType) override { return Record("MuteSession"); }
    int UnMuteSession(const Utils::CMediaSession&, Utils::etMediaType) override { return Record("UnMuteSession"); }
    bool Mute(Utils::etMediaType, bool) override { return Record("Mute") == 0; }
    bool Unmute(Utils::etMediaType, bool) override { return Record("Unmute") == 0; }
    bool IsAdaptorMuted(Utils::etMediaType) override { return false; }
    void RemoteMuteIndication(const Utils::CMediaSession&, Utils::etMediaType) override { Record("RemoteMute"); }
    void RemoteUnMuteIndication(const Utils::CMediaSession&, Utils::etMediaType) override { Record("RemoteUnMute"); }
    // The session's audio offers PCMU, PCMA and telephone events, in that order.
    int GetMediaCapabilities(Utils::CMediaSession& session, bool, Utils::etMediaType) override
    {
        if (Utils::CAudioConnection* audio = session.GetAudioConnection()) {
            Utils::CMediaCapabilities& local = audio->GetLocalCapabilities();
            local.RemoveAllFormats();
            local.AddFormat(Utils::CAudioFormat(kPcmu, Utils::CODEC_G711U_64, 8000, 50, 160, 1));
            local.AddFormat(Utils::CAudioFormat(kPcma, Utils::CODEC_G711A_64, 8000, 50, 160, 1));
            local.AddFormat(Utils::CAudioFormat(kTelephoneEvent, Utils::CODEC_DTMF, 8000, 50, 160, 1));
        }
        return Record("GetMediaCapabilities");
    }
    // Audio is agreed when the far end offers a format of ours (or nothing yet).
    Utils::etMediaType ProcessMediaCapabilities(Utils::CMediaSession& session, bool, etRemoteCapabilityContext) override
    {
        if (Record("ProcessMediaCapabilities") != 0)
            return Utils::MEDIA_TYPE_NONE;
        Utils::CAudioConnection* audio = session.GetAudioConnection();
        if (audio == nullptr)
            return Utils::MEDIA_TYPE_AUDIO;
        Utils::CMediaCapabilities& farEnd = audio->GetFarEndCapabilities();
        if (farEnd.GetSize() == 0)
            return Utils::MEDIA_TYPE_AUDIO;
        Utils::CMediaCapabilities& local = audio->GetLocalCapabilities();
        for (unsigned int i = 0; i < farEnd.GetSize(); ++i)
            if (local.FindMatchingFormats(farEnd.GetFormat(static_cast<int>(i))->GetCodec()).GetSize() > 0)
                return Utils::MEDIA_TYPE_AUDIO;
        return Utils::MEDIA_TYPE_NONE;
    }
    int ResetMediaState(Utils::CMediaSession&, Utils::etMediaType) override { return Record("ResetMediaState"); }
    bool GetCurrentDevice(Utils::CStringW&, Media::etMediaDeviceCategory, Utils::etMediaType) override { return false; }
    int PlayAlert(Media::etAlert, bool, Utils::etMediaType) override { return Record("PlayAlert") == 0 ? 1 : -1; }
    int PlayTone(Media::etTone tone, bool, Utils::etMediaType) override
    {
        return Record(("PlayTone " + std::to_string(static_cast<int>(tone))).c_str()) == 0 ? 1 : -1;
    }
    bool StopPlay(unsigned int, Utils::etMediaType) override { return Record("StopPlay") == 0; }
    int SetLocalIPAddress(const Utils::CStringW&, Utils::etMediaType) override { return Record("SetLocalIPAddress"); }

private:
    int Record(const char* name)
    {
        calls.emplace_back(name);
        return fail ? 1 : 0;
    }
    bool m_bAudio;
};

} // namespace MediaTest
