#pragma once
// The version of the SQLite stores: 0, as they carry no schema version.

#include "Client/Contacts/Recents/VersioningGateway.h"

namespace Client {

class VersioningSqliteGateway final : public VersioningGateway {
public:
    float version() override { return 0.0f; }
};

} // namespace Client
