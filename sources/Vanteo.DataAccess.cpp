#include "Vanteo.DataAccess.h"

#include "Logger.h"

namespace Vanteo {

TCustomDataAccess::TCustomDataAccess(TPersistent* AOwner, TTransaction* ATransaction, const char* AClassName)
    : Owner(AOwner), FTransaction(ATransaction) {
    if (!ATransaction)
        Logger::LogDebug(
            AClassName, "Create",
            std::string(">> TRANSACTION NIL EM => ") + AClassName + " - " +
                "TCustomDataAccess.Create(const AOwner: TPersistent; const ATransaction: TTransaction)");
}

TCustomDataAccess::TCustomDataAccess(TPersistent* AOwner, const std::string& ADatabase)
    : Owner(AOwner), FOwnedTransaction(std::make_unique<TTransaction>(nullptr, ADatabase)) {
    FTransaction = FOwnedTransaction.get();
}

TCustomDataAccess::TCustomDataAccess(TPersistent* AOwner, const TCustomDataAccess& ADataAccess)
    : Owner(AOwner), FTransaction(ADataAccess.FTransaction) {}

TCustomDataAccess::~TCustomDataAccess() {
    // Cleared before the transaction goes, so nothing reaches a half-destroyed one.
    FTransaction = nullptr;
    FOwnedTransaction.reset();
}

} // namespace Vanteo
