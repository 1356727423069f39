#include "Client/ContactsUI/ContactScreenFactory.h"

#include "Client/platform/LocaleWatcher.h"

namespace Client {

std::string userLocaleName() { return environmentLocaleName(); }

} // namespace Client
