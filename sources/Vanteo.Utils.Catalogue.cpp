#include "Vanteo.Utils.Catalogue.h"
#include "Vanteo.Controllers.Config.h"
#include "Vanteo.Json.Download.h"
#include "Vanteo.Utils.Http.h"
#include "Vanteo.Utils.VersionInfo.h"

#include "platform/Text.h"

#include <memory>

namespace Vanteo {

namespace {

// The head office's CNPJ of the default database.
std::string DefaultCnpjMatriz() {
    return ConfigController().GetCnpjMatrizDefault();
}

std::function<std::string()>& CnpjMatrizSource() {
    static std::function<std::string()> source;
    return source;
}

struct TCategory {
    const char* Name;
    std::uint64_t TLastVersionOfPrograms::*Field;
};

const TCategory KCategories[] = {
    {"steerwell", &TLastVersionOfPrograms::SteerwellVersion},
    {"fetchwell", &TLastVersionOfPrograms::FetchwellVersion},
    {"datawell", &TLastVersionOfPrograms::DatawellVersion},
    {"watchwell", &TLastVersionOfPrograms::WatchwellVersion},
    {"renewell", &TLastVersionOfPrograms::RenewellVersion},
    {"renewguard", &TLastVersionOfPrograms::RenewguardVersion},
};

} // namespace

void TLastVersionOfPrograms::Clear() {
    *this = TLastVersionOfPrograms();
}

void TLastVersionOfPrograms::Update(TEnvironment AEnvironment) noexcept {
    Clear();
    std::string answer;
    try {
        const std::string cnpj = CnpjMatrizSource() ? CnpjMatrizSource()() : DefaultCnpjMatriz();
        answer = HttpGet(CatalogueUrl(AEnvironment, cnpj));
    } catch (...) {
        // The catalogue is advisory: nothing it does may stop the caller.
        return;
    }
    Read(answer);
}

void TLastVersionOfPrograms::Read(const std::string& AAnswer) noexcept {
    Clear();
    try {
        const std::unique_ptr<TDownloadJson> answer = TDownloadJson::FromJson(AAnswer);
        if (!answer->Conteudo)
            return;
        for (const auto& file : answer->Conteudo->Arquivos) {
            // A malformed version ends the reading here; what was found before stays.
            const std::uint64_t version = ParseVersion(file->Versao);
            for (const TCategory& category : KCategories)
                if (platform::SameText(file->Categoria, category.Name) && version > this->*category.Field)
                    this->*category.Field = version;
        }
    } catch (...) {
        // An answer that cannot be read offers nothing beyond what was read before.
    }
}

void SetCnpjMatrizSource(std::function<std::string()> ASource) {
    CnpjMatrizSource() = std::move(ASource);
}

} // namespace Vanteo
