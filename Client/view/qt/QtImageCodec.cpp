#include "Client/view/qt/QtImageCodec.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <algorithm>

namespace Client::View {

SquarePicture QtImageCodec::squarePictureFromFile(const std::string& path, const ImageLimits& limits) const
{
    SquarePicture out;
    const QFileInfo info(QString::fromStdString(path));
    if (!info.isFile() || !info.isReadable()) {
        out.failure = SquarePicture::Failure::Unreadable;
        return out;
    }
    if (uint64_t(info.size()) > limits.maxFileBytes) {
        out.failure = SquarePicture::Failure::TooLarge;
        return out;
    }
    QImageReader reader(info.filePath());
    reader.setDecideFormatFromContent(true);
    // The header's size is checked before a pixel is decoded; the cap holds for what the header hides.
    QImageReader::setAllocationLimit(limits.allocationLimitMegabytes);
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid() || size.isEmpty()) {
        out.failure = SquarePicture::Failure::Broken;
        return out;
    }
    if (uint64_t(size.width()) * uint64_t(size.height()) > limits.maxPixels) {
        out.failure = SquarePicture::Failure::TooLarge;
        return out;
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        out.failure = SquarePicture::Failure::Broken;
        return out;
    }
    const int side = std::min(image.width(), image.height());
    QImage square = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    if (side > limits.squareSide)
        square = square.scaled(limits.squareSide, limits.squareSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!square.save(&buffer, "PNG")) {
        out.failure = SquarePicture::Failure::Broken;
        return out;
    }
    out.png.assign(bytes.begin(), bytes.end());
    out.side = square.width();
    return out;
}

std::pair<int, int> QtImageCodec::imageSize(const std::vector<uint8_t>& data) const
{
    QByteArray bytes(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid())
        return {0, 0};
    return {size.width(), size.height()};
}

} // namespace Client::View
