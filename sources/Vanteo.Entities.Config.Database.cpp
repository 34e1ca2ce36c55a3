#include "Vanteo.Entities.Config.Database.h"

#include "Vanteo.Utils.Database.h"
#include "platform/Text.h"

namespace Vanteo {

std::string TDatabaseConfigEntity::Database() const {
    return FormatDatabaseLocation(Hostname, Alias);
}

void TDatabaseConfigEntity::SetDatabase(const std::string& AValue) {
    SplitDatabaseLocation(AValue, Hostname, Alias);
}

int IndexOfDatabase(const TDatabaseConfigList& AList, const std::string& ALocation) {
    for (std::size_t i = 0; i < AList.size(); ++i)
        if (platform::SameText(AList[i]->Database(), ALocation))
            return static_cast<int>(i);
    return -1;
}

bool ContainsDatabase(const TDatabaseConfigList& AList, const std::string& ALocation) {
    return IndexOfDatabase(AList, ALocation) != -1;
}

} // namespace Vanteo
