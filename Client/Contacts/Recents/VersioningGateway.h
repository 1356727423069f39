#pragma once
// The stores' schema version, which nothing asks for yet; the stores carry none.

namespace Client {

class VersioningGateway {
public:
    virtual ~VersioningGateway() = default;
    virtual float version() = 0;
};

} // namespace Client
