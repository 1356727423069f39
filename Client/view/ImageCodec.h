#pragma once
// Pictures chosen by the user are outside input: the file's size and its pixel count are bounded
// before it is decoded, the decoder's allocation is capped, and what is kept is a fresh encoding of
// the decoded pixels, never the file's own bytes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Client::View {

struct ImageLimits {
    uint64_t maxFileBytes = 20u * 1024 * 1024;
    uint64_t maxPixels = 6000ull * 6000ull;
    // The decoder's own cap on what it allocates, in megabytes.
    int allocationLimitMegabytes = 256;
    // The side of the square picture kept; a smaller picture keeps its size.
    int squareSide = 512;
};

struct SquarePicture {
    enum class Failure { None, Unreadable, TooLarge, Broken };
    Failure failure = Failure::None;
    std::vector<uint8_t> png; // empty on failure
    int side = 0;
    bool ok() const { return failure == Failure::None; }
};

class IImageCodec {
public:
    virtual ~IImageCodec() = default;
    // The picture in the file cropped to its centred square, scaled down to the limits' side and
    // encoded as PNG.
    virtual SquarePicture squarePictureFromFile(const std::string& path, const ImageLimits& limits) const = 0;
    // Width and height of encoded image data; {0, 0} when it does not decode.
    virtual std::pair<int, int> imageSize(const std::vector<uint8_t>& data) const = 0;
};

} // namespace Client::View
