#pragma once
// Picture decoding and encoding through Qt's image readers; the headless backend uses it too.

#include <memory>

#include "Client/view/ImageCodec.h"

namespace Client::View {

class QtImageCodec final : public IImageCodec {
public:
    SquarePicture squarePictureFromFile(const std::string& path, const ImageLimits& limits) const override;
    std::pair<int, int> imageSize(const std::vector<uint8_t>& data) const override;
};

} // namespace Client::View
