// The log settings handed to the log writer when a service module is created.
#pragma once

#include "Logger.Enumerators.Level.h"
#include "Vanteo.Entities.h"

namespace Vanteo {

class TLogConfigEntity : public TCustomEntity {
public:
    explicit TLogConfigEntity(TPersistent* AOwner) : TCustomEntity(AOwner) {}
    const char* ClassName() const override { return "TLogConfigEntity"; }

    Logger::TLevelling Levelling = Logger::TLevelling::Default;
    Logger::TLevels CustomLevels;
    bool UseUTC = false;
    // Days the daily log files are kept (LOG/KeepDays); 0 keeps them all.
    int KeepDays = 30;
};

} // namespace Vanteo
