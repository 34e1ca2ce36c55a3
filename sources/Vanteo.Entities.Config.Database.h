// One configured point-of-sale database.
#pragma once

#include "Vanteo.Entities.h"

#include <memory>
#include <string>
#include <vector>

namespace Vanteo {

class TDatabaseConfigEntity : public TCustomEntity {
public:
    explicit TDatabaseConfigEntity(TPersistent* AOwner) : TCustomEntity(AOwner) {}
    const char* ClassName() const override { return "TDatabaseConfigEntity"; }

    // The location "host:path" of Hostname and Alias; setting it splits the text.
    std::string Database() const;
    void SetDatabase(const std::string& AValue);

    // Server part of the location as split (not trimmed).
    std::string Hostname;
    // Database part: a file path on the server or a server-side alias (not trimmed).
    std::string Alias;
    // Carried; nothing in the system sets or reads them.
    std::string LastFileName;
    std::string LastMatriz;
};

using TDatabaseConfigList = std::vector<std::unique_ptr<TDatabaseConfigEntity>>;

// Index of the first entity whose location equals ALocation without regard to the case of
// A-Z; -1 when none.
int IndexOfDatabase(const TDatabaseConfigList& AList, const std::string& ALocation);
bool ContainsDatabase(const TDatabaseConfigList& AList, const std::string& ALocation);

} // namespace Vanteo
