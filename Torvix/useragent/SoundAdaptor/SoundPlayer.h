// What the audio adaptor asks of the application layer's sound player, so that the adaptor can be
// given another player (tests record what was asked). Play identifiers are the player's own;
// -1 when nothing started.
#pragma once

#include <string>

class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    virtual int playSoundWithFile(const std::string& name, const std::string& deviceUID, bool repeatSound,
                                  float volume) = 0;
    virtual int playAlertWithFile(const std::string& name, const std::string& deviceUID, bool repeatSound,
                                  float volume) = 0;
    virtual void stopSound(int identifier) = 0;
    virtual void changeRingerDeviceUID(const std::string& deviceUID) = 0;
};
