#pragma once
// The media managers' interfaces as far as the core's media model needs them. The managers
// derive from these and add their operations; the core only supplies the destructors.

namespace Media {

// Base of the audio and video managers.
class ICommonMediaManager {
public:
    virtual ~ICommonMediaManager();

protected:
    ICommonMediaManager() = default;
};

// The media manager that owns the audio and video managers of the endpoint.
class IMediaManager {
public:
    virtual ~IMediaManager();

protected:
    IMediaManager() = default;
};

class IVideoManager : public ICommonMediaManager {
public:
    ~IVideoManager() override;

protected:
    IVideoManager() = default;
};

} // namespace Media
