#include "Vanteo.Task.UploadData.h"

#include "Logger.h"
#include "Vanteo.Controllers.Monitor.h"
#include "platform/Exception.h"

namespace Vanteo {

void TUploadDataTask::Initialize() {
    SetName("Tarefa de monitorar dados");
}

bool TUploadDataTask::DoExecute() {
    Initialize();
    try {
        TMonitorController controller(nullptr);
        return controller.DoExecute();
    } catch (const platform::Exception& E) {
        Logger::LogCritical(this, "DoExecute", E);
        // A run that did not deliver its data is not reported as a success.
        return false;
    }
}

} // namespace Vanteo
