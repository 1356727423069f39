#include "Client/Contacts/SearchContactExecutorFactory.h"

#include "Client/Contacts/SearchContactExecutorComposite.h"
#include "Client/Contacts/SearchLDAPContactExecutor.h"
#include "Client/Contacts/SearchLocalContactExecutor.h"

namespace Client {

std::unique_ptr<SearchContactExecutor> SearchContactExecutorFactory::searchExecutorForFilterType(
    int32_t type, const std::optional<std::string>& text, ServiceFinder& services, IMainThread& mainThread)
{
    auto local = [&]() -> std::unique_ptr<SearchContactExecutor> {
        auto e = std::make_unique<SearchLocalContactExecutor>(services, mainThread);
        e->updateSearchText(text);
        return e;
    };
    auto ldap = [&]() -> std::unique_ptr<SearchContactExecutor> {
        auto e = std::make_unique<SearchLDAPContactExecutor>(services, mainThread);
        e->updateSearchText(text);
        return e;
    };
    switch (type) {
    case DirectorySearchTypeAddressBook:
        return local();
    case DirectorySearchTypeDirectory:
        return ldap();
    case DirectorySearchTypeAll: {
        auto composite = std::make_unique<SearchContactExecutorComposite>();
        composite->addSearchContactExecutor(local(), 0);
        composite->addSearchContactExecutor(ldap(), 1);
        return composite;
    }
    default:
        return nullptr;
    }
}

int64_t DirectorySearchTypePreference::directorySearchType(UserDefaults& preferences)
{
    if (!preferences.objectForKey(kDirectorySearchType))
        return DirectorySearchTypeAll;
    return preferences.integerForKey(kDirectorySearchType);
}

void DirectorySearchTypePreference::setDirectorySearchType(UserDefaults& preferences, int64_t type)
{
    preferences.setObject(kDirectorySearchType, type);
}

} // namespace Client
