// The display texts of the service registry.
#pragma once

namespace Vanteo {

inline constexpr const char* SServiceStateUnknown = "Desconhecido";
inline constexpr const char* SServiceStateStopped = "Parado";
inline constexpr const char* SServiceStateStartPending = "Aguardando para executar";
inline constexpr const char* SServiceStateStopPending = "Aguardando para parar";
inline constexpr const char* SServiceStateRunning = "Em execução";
inline constexpr const char* SServiceStateContinuePending = "Aguardando para continuar";
inline constexpr const char* SServiceStatePausePending = "Aguardando para pausar";
inline constexpr const char* SServiceStatePaused = "Pausado";
inline constexpr const char* SServiceStateNotInstalled = "Não instalado";
inline constexpr const char* SServiceStateNotFound = "Não encontrado";
inline constexpr const char* SServiceStateUpdating = "Atualizando...";

inline constexpr const char* SServiceIdNotFound = "ID não existe";
inline constexpr const char* SServiceIdExists = "ID já existe";

} // namespace Vanteo
