// The base of the controllers.
#pragma once

#include "Vanteo.Entities.h"

#include <cstdint>

namespace Vanteo {

class TCustomController : public TPersistent {
public:
    explicit TCustomController(TPersistent* AOwner);
    const char* ClassName() const override { return "TCustomController"; }
    TPersistent* GetOwner() const override { return Owner; }

    // Stamps LastExecution with the tick counter; answers true.
    virtual bool MarkExecuted();

    // Not owned; may be null.
    TPersistent* Owner = nullptr;
    // Milliseconds.
    std::uint32_t Interval = 0;
    // A value of the system tick counter, milliseconds.
    std::uint32_t LastExecution = 0;

protected:
    // The base initialisation, also re-run on a single instance that is "constructed" again.
    void Initialize(TPersistent* AOwner);
};

} // namespace Vanteo
