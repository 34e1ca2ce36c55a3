// The JSON reader on any text, into every contract of the system (the update catalogue's
// answer and its parts, the company record and the list envelope it travels in) and into one
// contract with a field of every kind the mapping knows: a text either fills the contract or fails with an
// error of the platform's class (nothing else escapes), and what a filled contract writes is plain ASCII that
// reads back into a contract writing the very same text.
#include "FuzzSupport.h"
#include "Vanteo.Json.Download.h"
#include "Vanteo.Json.Empresa.h"
#include "Vanteo.Json.JsonContracts.h"
#include "platform/Exception.h"

#include <algorithm>

namespace {

using namespace Vanteo;

// A field of every kind, some named by the mapping's rule instead of a JSON name.
class TEveryKindJson : public TJsonContractBase {
public:
    const char* ClassName() const override { return "TEveryKindJson"; }
    void DescribeFields(TJsonFields& AFields) override {
        AFields.push_back({"FNumero", "numero", &Numero});
        AFields.push_back({"FTexto", "texto", &Texto});
        AFields.push_back({"FAtivo", "ativo", &Ativo});
        AFields.push_back({"FQuando", "quando", &Quando});
        AFields.push_back({"FNumeros", "numeros", &Numeros});
        AFields.push_back({"FFilho", "filho", ObjectSlot(Filho)});
        AFields.push_back({"FFilhos", "filhos", ObjectArraySlot(Filhos)});
        AFields.push_back({"FLista", "", ObjectSlot(Lista)});
        AFields.push_back({"FSemNome", "", &SemNome});
    }

    std::int32_t Numero = 0;
    std::string Texto;
    bool Ativo = false;
    platform::TDateTime Quando;
    std::vector<std::int32_t> Numeros;
    std::unique_ptr<TEveryKindJson> Filho;
    std::vector<std::unique_ptr<TEveryKindJson>> Filhos;
    std::unique_ptr<TJsonObjectList<TArquivoJson>> Lista;
    std::string SemNome;
};

template <typename T> void ReadsBackAsWritten(const std::string& AText) {
    std::unique_ptr<T> read;
    try {
        read = CreateContract<T>(AText);
    } catch (const platform::Exception&) {
        return; // a clear error of the platform's class: what bad input must get
    }
    const std::string written = read->ToJson();
    // Plain ASCII, control characters escaped (127 is written as it is).
    FUZZ_CHECK(std::all_of(written.begin(), written.end(), [](char c) { return c >= 0x20 && c <= 0x7F; }));
    std::unique_ptr<T> again;
    try {
        again = CreateContract<T>(written);
    } catch (const platform::Exception& E) {
        std::fprintf(stderr, "%s: %s\n%s\n", E.ClassName(), E.Message().c_str(), written.c_str());
        FUZZ_CHECK(!"what the writer wrote reads back");
    }
    FUZZ_CHECK(again->ToJson() == written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    const std::string text = fuzz::Text(AData, ASize);
    ReadsBackAsWritten<TDownloadJson>(text);
    ReadsBackAsWritten<TConteudoJson>(text);
    ReadsBackAsWritten<TArquivoJson>(text);
    ReadsBackAsWritten<TClienteJson>(text);
    ReadsBackAsWritten<TEmpresaJson>(text);
    ReadsBackAsWritten<TEmpresaJsonList>(text);
    ReadsBackAsWritten<TEveryKindJson>(text);
    return 0;
}
