#pragma once
// A person's photo in a details screen: the stored picture when there is one, else the named
// stand-in image.

#include "Client/Contacts/ABPersonWJHelpers.h"
#include "Client/view/ContactEditorViews.h"

namespace Client {

void showContactImage(View::IImageDataView& view, const ContactImage& image);

} // namespace Client
