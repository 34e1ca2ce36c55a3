#include "Vanteo.Controllers.h"

#include "platform/System.h"

namespace Vanteo {

TCustomController::TCustomController(TPersistent* AOwner) {
    Initialize(AOwner);
}

void TCustomController::Initialize(TPersistent* AOwner) {
    Owner = AOwner;
    Interval = 0;
    LastExecution = 0;
}

bool TCustomController::MarkExecuted() {
    LastExecution = platform::TickCount();
    return true;
}

} // namespace Vanteo
