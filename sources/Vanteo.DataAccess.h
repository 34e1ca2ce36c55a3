// The base of the data-access classes: who created the object and the transaction its
// statements may run in (shared, or its own on a connection to a location text).
#pragma once

#include "Vanteo.Core.Connection.h"
#include "Vanteo.Entities.h"

#include <memory>
#include <string>

namespace Vanteo {

class TCustomDataAccess : public TPersistent {
public:
    TCustomDataAccess() : TCustomDataAccess(nullptr) {}
    explicit TCustomDataAccess(TPersistent* AOwner) : Owner(AOwner) {}
    // The caller's transaction, not owned. A null one is noted in the log (Debug) under
    // AClassName, the class of the object being made, and the object goes on without one.
    TCustomDataAccess(TPersistent* AOwner, TTransaction* ATransaction,
                      const char* AClassName = "TCustomDataAccess");
    // A transaction of its own, on a connection of its own to the location text ADatabase
    // (attached only when used); both go with this object.
    TCustomDataAccess(TPersistent* AOwner, const std::string& ADatabase);
    // The transaction of ADataAccess, shared.
    TCustomDataAccess(TPersistent* AOwner, const TCustomDataAccess& ADataAccess);
    ~TCustomDataAccess() override;
    TCustomDataAccess(const TCustomDataAccess&) = delete;
    TCustomDataAccess& operator=(const TCustomDataAccess&) = delete;
    const char* ClassName() const override { return "TCustomDataAccess"; }
    TPersistent* GetOwner() const override { return Owner; }

    TTransaction* Transaction() const { return FTransaction; }
    bool OwnedTransaction() const { return FOwnedTransaction != nullptr; }

    // Not owned; may be null.
    TPersistent* Owner;

private:
    TTransaction* FTransaction = nullptr;
    std::unique_ptr<TTransaction> FOwnedTransaction;
};

} // namespace Vanteo
