#include "Vanteo.Service.Watchwell.h"

#include "Vanteo.Task.UploadData.h"

namespace Vanteo {

TWatchwellService::TWatchwellService()
    : TCustomServiceModule("TWatchwellService", "WatchwellService",
                           "Tankora® Vanteo - Watchwell (Monitor de informações)") {
    Description = "Lê as bases de dados Firebird do ponto de venda e envia as empresas ativas, com as "
                  "versões dos programas instalados, ao serviço de monitoramento da Tankora.";
}

std::unique_ptr<TCustomTask> TWatchwellService::CreateTask(const TConfigEntity& AConfig) {
    return CreateWatchwellTask(AConfig);
}

std::unique_ptr<TCustomTask> CreateWatchwellTask(const TConfigEntity& AConfig) {
    return TCustomTask::Create<TUploadDataTask>(AConfig.Timers().UploadDataInterval, true);
}

} // namespace Vanteo
