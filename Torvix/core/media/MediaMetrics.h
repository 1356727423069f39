#pragma once
// Metric records of the media layer. The media managers give them their fields and defaults;
// a caller that receives such records owns and deletes them through the base.

namespace Media {

class CSessionMediaMetrics {
public:
    virtual ~CSessionMediaMetrics();

protected:
    CSessionMediaMetrics() = default;
};

class CAudioMediaMetrics : public CSessionMediaMetrics {
public:
    CAudioMediaMetrics();
    ~CAudioMediaMetrics() override;
};

class CVideoMediaMetrics : public CSessionMediaMetrics {
public:
    CVideoMediaMetrics();
    ~CVideoMediaMetrics() override;
};

} // namespace Media
