#include "Client/ContactsUI/ContactPhoto.h"

namespace Client {

void showContactImage(View::IImageDataView& view, const ContactImage& image)
{
    // The stand-in stays named, so a picture that cannot be drawn still shows it.
    view.setImageName(image.name.empty() ? ABPersonWJHelpers::kNoPictureImage : image.name);
    view.setImageData(image.data.value_or(std::vector<uint8_t>{}));
}

} // namespace Client
