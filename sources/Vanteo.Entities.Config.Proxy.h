// The proxy through which update-catalogue requests go.
#pragma once

#include "Vanteo.Entities.h"

#include <cstdint>
#include <string>

namespace Vanteo {

class TProxyConfigEntity : public TCustomEntity {
public:
    explicit TProxyConfigEntity(TPersistent* AOwner) : TCustomEntity(AOwner) {}
    const char* ClassName() const override { return "TProxyConfigEntity"; }

    // The proxy is used only when true.
    bool Active = false;
    std::string Address;
    std::int32_t Port = 0;
    std::string Username;
    // Plain in memory; scrambled only in the file. Never logged or shown.
    std::string Password;
};

} // namespace Vanteo
