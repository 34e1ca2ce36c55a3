// The JSON mapping of the messages: the exact bytes written, the list envelope, and the
// reader's member rules, conversions and failures.
#include "Vanteo.Json.Download.h"
#include "Vanteo.Json.JsonContracts.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Vanteo;

namespace {

// A contract with a field of every kind the mapping knows, one of them without a JSON name.
class TSampleJson : public TJsonContractBase {
public:
    const char* ClassName() const override { return "TSampleJson"; }
    // Each row pairs a field name and a JSON name with the address of the member it fills. The row
    // order is the order the writer must follow, so moving a row breaks the exact texts expected
    // below. The addresses point into this object, so the rows are usable only while it lives.
    void DescribeFields(TJsonFields& AFields) override {
        AFields.push_back({"FNumero", "numero", &Numero});
        AFields.push_back({"FTexto", "texto", &Texto});
        AFields.push_back({"FAtivo", "ativo", &Ativo});
        AFields.push_back({"FQuando", "quando", &Quando});
        AFields.push_back({"FNumeros", "numeros", &Numeros});
        AFields.push_back({"FFilho", "filho", ObjectSlot(Filho)});
        AFields.push_back({"FFilhos", "filhos", ObjectArraySlot(Filhos)});
        // With an empty JSON name the member name comes from the field name: FSemNome loses its F
        // and gets a small first letter, so it is written as "semNome".
        AFields.push_back({"FSemNome", "", &SemNome});
    }

    std::int32_t Numero = 0;
    std::string Texto;
    bool Ativo = false;
    // A default value is written as 1899-12-30T00:00:00.000Z, and that same text reads back as the
    // default value.
    platform::TDateTime Quando;
    std::vector<std::int32_t> Numeros;
    std::unique_ptr<TSampleJson> Filho;
    std::vector<std::unique_ptr<TSampleJson>> Filhos;
    std::string SemNome;
};

// The text of a default-constructed TSampleJson. It also serves as the expected state after
// reading nulls, and its tail is cut out to build the texts of child objects, so a new field in
// DescribeFields must be added here too.
const std::string KEmptySample =
    R"({"numero":0,"texto":"","ativo":false,"quando":"1899-12-30T00:00:00.000Z",)"
    R"("numeros":[],"filho":null,"filhos":[],"semNome":""})";

// Only Numero differs from the defaults, so the JSON of the result differs from KEmptySample in
// its first member alone.
std::unique_ptr<TSampleJson> Sample(std::int32_t ANumero) {
    auto sample = std::make_unique<TSampleJson>();
    sample->Numero = ANumero;
    return sample;
}

// The class name and message of what AAction raises; empty when it raises nothing.
template <typename F> std::string ErrorOf(F AAction) {
    // Only platform::Exception is turned into text. Anything else leaves this function and fails
    // the running test in GoogleTest.
    try {
        AAction();
    } catch (const platform::Exception& E) {
        return std::string(E.ClassName()) + ": " + E.Message();
    }
    return {};
}

} // namespace

TEST(JsonWriterTest, WritesTextsAsPlainAsciiWithTheContractsEscapes) {
    struct TCase {
        std::string Text;
        std::string Written;
    };
    // The control character case passes a length of 3 because a plain C string would end at its
    // leading zero byte. The literal after \xFF is split because the b would otherwise be read as
    // another hex digit. For the surrogate pair, U+1F600 minus 0x10000 is 0xF600: its upper ten
    // bits, 0x3D, give D83D, and its lower ten, 0x200, give DE00. E2 82 is the valid start of a
    // longer sequence and yields one replacement, while ED A0 80 encodes a surrogate, so each of
    // its three bytes yields its own.
    const TCase cases[] = {
        {"", R"("")"},
        {"a\"b", R"("a\"b")"},
        {"C:\\x", R"("C:\\x")"},
        {"http://x/y", R"("http:\/\/x\/y")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1F", 3), R"("\u0000\u0001\u001F")"},
        {"~\x7F", "\"~\x7F\""},
        {"ç", R"("\u00E7")"},
        {"São Paulo", R"("S\u00E3o Paulo")"},
        {"€", R"("\u20AC")"},
        {"\xC2\x80", R"("\u0080")"},
        // Beyond the basic plane: the two UTF-16 code units.
        {"😀", R"("\uD83D\uDE00")"},
        {"\xF4\x8F\xBF\xBF", R"("\uDBFF\uDFFF")"},
        // Not UTF-8: one replacement character per maximal invalid sequence, never raw bytes.
        {"a\xFF"
         "b",
         R"("a\uFFFDb")"},
        {"\xC3", R"("\uFFFD")"},
        {"\xE2\x82x", R"("\uFFFDx")"},
        {"\xC0\xAF", R"("\uFFFD\uFFFD")"},
        {"\xED\xA0\x80", R"("\uFFFD\uFFFD\uFFFD")"},
        {"\xF4\x90\x80\x80", R"("\uFFFD\uFFFD\uFFFD\uFFFD")"},
        {"\x80\xC3\xA7", R"("\uFFFD\u00E7")"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Written);
        // JsonString returns the surrounding quotes as well, so the expected texts include them.
        EXPECT_EQ(JsonString(c.Text), c.Written);
    }
}

TEST(JsonWriterTest, WritesEveryFieldInDeclarationOrderCompactly) {
    TSampleJson empty;
    EXPECT_EQ(empty.ToJson(), KEmptySample);

    TSampleJson full;
    full.Numero = -42;
    full.Texto = "Ação \"1\"/2";
    full.Ativo = true;
    full.Quando = {2024, 5, 6, 13, 45, 12, 123};
    full.Numeros = {1, -2, 2147483647};
    full.Filho = Sample(7);
    full.Filhos.push_back(Sample(1));
    full.Filhos.push_back(Sample(2));
    full.SemNome = "x";
    // The prefix replaces the first 12 characters of KEmptySample, {"numero":0, and the rest is
    // kept from "texto" to the closing brace. This works only while numero is the first member and
    // texto the second.
    const std::string child7 = R"({"numero":7,)" + KEmptySample.substr(KEmptySample.find("\"texto\""));
    const std::string child1 = R"({"numero":1,)" + KEmptySample.substr(KEmptySample.find("\"texto\""));
    const std::string child2 = R"({"numero":2,)" + KEmptySample.substr(KEmptySample.find("\"texto\""));
    EXPECT_EQ(full.ToJson(), R"({"numero":-42,"texto":"A\u00E7\u00E3o \"1\"\/2","ativo":true,)"
                             R"("quando":"2024-05-06T13:45:12.123Z","numeros":[1,-2,2147483647],"filho":)" +
                                 child7 + R"(,"filhos":[)" + child1 + "," + child2 + R"(],"semNome":"x"})");
}

TEST(JsonWriterTest, ListEnvelopeCarriesTheCountAndNullsUpToItsStorage) {
    struct TCase {
        std::size_t Count;
        std::size_t Nulls;
    };
    // The items array is padded to a storage size that doubles as the list grows: 1, 2, 4, 8, 16.
    // Three items sit in storage for 4 and give one null, five in 8 give three, and nine in 16
    // give seven. A count that fills its storage exactly gives none.
    const TCase cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 0}, {5, 3}, {9, 7}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Count);
        TJsonObjectList<TSampleJson> list;
        std::string items;
        for (std::size_t i = 0; i < c.Count; ++i) {
            list.Add(Sample(static_cast<std::int32_t>(i)));
            // The expected items are built from each object's own ToJson, so this test checks the
            // envelope and not the field mapping.
            items += (i ? "," : "") + list[i].ToJson();
        }
        for (std::size_t i = 0; i < c.Nulls; ++i)
            items += ",null";
        // The count travels as the single element of the listHelper array, apart from the length
        // of items, which may be larger because of the nulls.
        EXPECT_EQ(list.ToJson(), R"({"ownsObjects":true,"listHelper":[)" + std::to_string(c.Count) +
                                     R"(],"items":[)" + items + "]}");
    }
}

TEST(JsonReaderTest, RefusesWhatIsNotAContractObjectWithTheMappingsMessages) {
    struct TCase {
        std::string Json;
        std::string Error;
    };
    // Broken syntax, an empty text, trailing content and invalid UTF-8 inside a string all end in
    // this one message.
    const std::string notParsed = "Exception: json não assigned em ParseJSONValue";
    // The text is valid JSON, but its root is not an object.
    const std::string notObject = "EInvalidCast: Invalid class typecast";
    // 2147483648 is one above the largest 32-bit value. A bad element of numeros is reported under
    // the member's name without its position, while a bad element of filhos is reported with its
    // zero-based position and the whole array. In the last two rows the depth message wins over
    // the other failures: 65 balanced brackets are a valid array that would otherwise be refused
    // as a non-object, and the run of braces is already bad syntax at its second brace.
    const TCase cases[] = {
        {"", notParsed},
        {"{", notParsed},
        {"{\"numero\":1,}", notParsed},
        {"{} {}", notParsed},
        {"{\"texto\":\"\xC3\"}", notParsed},
        {"[]", notObject},
        {"\"texto\"", notObject},
        {"12", notObject},
        {"null", notObject},
        {R"({"numero":"abc"})", "EConvertError: Member \"numero\": 'abc' is not a valid integer value"},
        {R"({"numero":1.5})", "EConvertError: Member \"numero\": '1.5' is not a valid integer value"},
        {R"({"numero":2147483648})",
         "EConvertError: Member \"numero\": '2147483648' is not a valid integer value"},
        {R"({"numero":true})", "EConvertError: Member \"numero\": 'true' is not a valid integer value"},
        {R"({"texto":{"a":1}})", "EConvertError: Member \"texto\": '{\"a\":1}' is not a valid text value"},
        {R"({"ativo":"sim"})", "EConvertError: Member \"ativo\": 'sim' is not a valid boolean value"},
        {R"({"quando":"2024-02-30T00:00:00.000Z"})",
         "EConvertError: Member \"quando\": '2024-02-30T00:00:00.000Z' is not a valid date and time"},
        {R"({"quando":"2024-05-06T13:45:12+03:00"})",
         "EConvertError: Member \"quando\": '2024-05-06T13:45:12+03:00' is not a valid date and time"},
        {R"({"numeros":[1,"x"]})", "EConvertError: Member \"numeros\": 'x' is not a valid integer value"},
        {R"({"filho":[]})", "EConvertError: Member \"filho\": '[]' is not a valid object"},
        {R"({"filhos":{}})", "EConvertError: Member \"filhos\": '{}' is not a valid array"},
        {R"({"filhos":[{},1]})", "EConvertError: Object expected at position 1 in JSON array [{},1]"},
        {R"({"filhos":[null]})", "EConvertError: Object expected at position 0 in JSON array [null]"},
        {std::string(65, '[') + std::string(65, ']'), "Exception: JSON text nests deeper than 64 levels"},
        {"{\"filho\":" + std::string(100000, '{'), "Exception: JSON text nests deeper than 64 levels"},
    };
    for (const TCase& c : cases) {
        // The trace is cut to 80 characters because the deepest case is over 100000 characters
        // long.
        SCOPED_TRACE(c.Json.substr(0, 80));
        // A new object for each case keeps values read before a failure from reaching the next
        // one.
        TSampleJson sample;
        EXPECT_EQ(ErrorOf([&] { PopulateContract(sample, c.Json); }), c.Error);
        // Filling an existing object and creating a new one must fail with the same class and
        // message.
        EXPECT_EQ(ErrorOf([&] { CreateContract<TSampleJson>(c.Json); }), c.Error);
    }
}

TEST(JsonReaderTest, RefusesATextOverTheSizeLimit) {
    // The limit covers the whole text, not a single member: 10 characters before the value and 2
    // after it add 12 to 16777216, which makes the 16777228 in the message.
    std::string json = R"({"texto":")" + std::string(KJsonMaxTextSize, 'a') + "\"}";
    TSampleJson sample;
    EXPECT_EQ(ErrorOf([&] { PopulateContract(sample, json); }),
              "Exception: JSON text of 16777228 bytes is larger than the limit of 16777216 bytes");
}

TEST(JsonReaderTest, MatchesMembersByExactJsonNameElseByFieldNameWithoutCase) {
    struct TCase {
        std::string Json;
        std::string Texto;
        std::string SemNome;
    };
    // FSemNome itself does not match, because the reader puts an F before the member name and
    // would look for FFSemNome. Unknown members, nested ones included, are skipped without an
    // error.
    const TCase cases[] = {
        {R"({"texto":"a"})", "a", ""},
        // A field with a JSON name answers to that name only, letter case included.
        {R"({"Texto":"a"})", "", ""},
        {R"({"FTexto":"a"})", "", ""},
        // A field without one answers to "F" + member name, letter case ignored.
        {R"({"semNome":"b"})", "", "b"},
        {R"({"SEMNOME":"b"})", "", "b"},
        {R"({"FSemNome":"b"})", "", ""},
        {R"({"outro":1,"texto":"a","mais":{"x":[1]}})", "a", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Json);
        auto sample = CreateContract<TSampleJson>(c.Json);
        EXPECT_EQ(sample->Texto, c.Texto);
        EXPECT_EQ(sample->SemNome, c.SemNome);
    }
}

TEST(JsonReaderTest, ConvertsValuesToTheFieldsTypes) {
    // Numbers may arrive as strings, and $ marks hexadecimal, so $1F is 1 * 16 + 15 = 31. A null
    // inside numeros becomes 0 and keeps its place instead of being dropped.
    auto sample = CreateContract<TSampleJson>(
        R"({"numero":"-17","texto":12.5,"ativo":"TRUE","quando":"2024-02-29T23:59:58Z","numeros":["$1F",null,-3]})");
    EXPECT_EQ(sample->Numero, -17);
    EXPECT_EQ(sample->Texto, "12.5");
    EXPECT_TRUE(sample->Ativo);
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the commas inside the braces.
    EXPECT_EQ(sample->Quando, (platform::TDateTime{2024, 2, 29, 23, 59, 58, 0}));
    EXPECT_EQ(sample->Numeros, (std::vector<std::int32_t>{31, 0, -3}));

    struct TDateCase {
        std::string Text;
        platform::TDateTime Value;
    };
    // The fraction is a decimal part of a second, so .5 means 500 milliseconds and not 5. The
    // closing Z may be missing, and a date alone means midnight.
    const TDateCase dates[] = {
        {"2024-05-06T13:45:12.123Z", {2024, 5, 6, 13, 45, 12, 123}},
        {"2024-05-06T13:45:12.5", {2024, 5, 6, 13, 45, 12, 500}},
        {"2024-05-06", {2024, 5, 6, 0, 0, 0, 0}},
        {"1899-12-30T00:00:00.000Z", {}},
    };
    for (const TDateCase& c : dates) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(CreateContract<TSampleJson>(R"({"quando":")" + c.Text + "\"}")->Quando, c.Value);
    }
}

TEST(JsonReaderTest, ANumberReadIntoATextKeepsItsOwnText) {
    // Versions travel as numbers too: 9.10 is a later release than 9.9, never "9.1".
    for (const std::string number : {"9.10", "9.9", "10", "-3", "0.000", "1.50e+2", "1E-7", "-0.0",
                                     "18446744073709551616", "123456789012345678901234567890.5"}) {
        SCOPED_TRACE(number);
        // The digits must come through unchanged. 18446744073709551616 is 2 to the power of 64,
        // one more than an unsigned 64-bit integer holds, and the last number has more digits than
        // a double keeps, so a detour through either type would alter the text.
        EXPECT_EQ(CreateContract<TSampleJson>(R"({"texto":)" + number + "}")->Texto, number);
    }
    // The members of other kinds still refuse numbers with a fraction.
    EXPECT_EQ(ErrorOf([] { CreateContract<TSampleJson>(R"({"numeros":[1,2.50]})"); }),
              "EConvertError: Member \"numeros\": '2.50' is not a valid integer value");
    EXPECT_EQ(ErrorOf([] { CreateContract<TSampleJson>(R"({"ativo":1.0})"); }),
              "EConvertError: Member \"ativo\": '1.0' is not a valid boolean value");
    // Keeping the text does not lift the parser's range check: 1e999 is too large for a double and
    // is refused as unparsable even for a text field.
    EXPECT_EQ(ErrorOf([] { CreateContract<TSampleJson>(R"({"texto":1e999})"); }),
              "Exception: json não assigned em ParseJSONValue");
}

TEST(JsonReaderTest, NullEmptiesAFieldAndAMissingMemberLeavesItAlone) {
    TSampleJson sample;
    PopulateContract(sample, R"({"numero":5,"texto":"t","ativo":true,"quando":"2024-01-02T03:04:05.006Z",)"
                             R"("numeros":[1],"filho":{"numero":3},"filhos":[{}],"semNome":"s"})");
    // This second read names only numero, so the texts, the child and the lists from the first
    // read must survive it.
    PopulateContract(sample, R"({"numero":6})");
    EXPECT_EQ(sample.Numero, 6);
    EXPECT_EQ(sample.Texto, "t");
    // A fatal check, because the next line dereferences the child.
    ASSERT_NE(sample.Filho, nullptr);
    EXPECT_EQ(sample.Filho->Numero, 3);

    // Null resets each field to its default: 0, empty text, false, the base date, an empty list or
    // no child. The result is therefore the same as that of a new object.
    PopulateContract(sample, R"({"numero":null,"texto":null,"ativo":null,"quando":null,"numeros":null,)"
                             R"("filho":null,"filhos":null,"semNome":null})");
    EXPECT_EQ(sample.ToJson(), KEmptySample);
}

TEST(JsonReaderTest, ReadsBackWhatTheWriterWrote) {
    TSampleJson sample;
    sample.Numero = 2147483647;
    sample.Texto = "Ação \"1\"/2\t😀";
    sample.Ativo = true;
    sample.Quando = {2024, 5, 6, 13, 45, 12, 123};
    // The smallest 32-bit value is written as a subtraction because 2147483648 alone does not fit
    // an int literal.
    sample.Numeros = {-2147483647 - 1, 0};
    sample.Filho = Sample(7);
    sample.Filho->Filho = Sample(8);
    sample.Filhos.push_back(Sample(1));
    sample.SemNome = "s";
    // Comparing the rewritten texts covers every mapped field, nested children included, without
    // needing an equality operator on the contract.
    EXPECT_EQ(CreateContract<TSampleJson>(sample.ToJson())->ToJson(), sample.ToJson());

    TJsonObjectList<TSampleJson> list;
    for (int i = 0; i < 3; ++i)
        list.Add(Sample(i));
    // Three items are written with one padding null, yet the list read back must count 3. A null
    // in the envelope's items is accepted here, whereas a null in an object array such as filhos
    // is an error.
    auto read = CreateContract<TJsonObjectList<TSampleJson>>(list.ToJson());
    ASSERT_EQ(read->Count(), 3u);
    EXPECT_EQ(read->ToJson(), list.ToJson());
}

TEST(DownloadJsonTest, ReadsTheCatalogueAnswerWithItsNestedContent) {
    // The text holds an unknown member, extra, and a second file with most members missing, so it
    // also shows that a partial answer is accepted and leaves the rest at their defaults.
    auto answer = TDownloadJson::FromJson(
        R"({"erro":0,"mensagem":"ok","extra":true,"conteudo":{"arquivos":[)"
        R"({"arquivoid":10,"nomearquivo":"Watchwell.exe","versao":"9.0.5.0","url":"https:\/\/x\/w",)"
        R"("hash":"ab","informacoesadicionais":"","datacadastro":"2024-05-06","categoria":"watchwell","uf":"SP"},)"
        R"({"arquivoid":11,"versao":"1.0"}],)"
        R"("clientes":[{"cnpj":"12345678000190","arquivosId":[10,11]}]},"data":"2024-05-06T10:00:00"})");
    EXPECT_EQ(answer->Erro, 0);
    EXPECT_EQ(answer->Mensagem, "ok");
    // The dates of this contract are kept as plain text exactly as received, with no conversion to
    // a date value.
    EXPECT_EQ(answer->Data, "2024-05-06T10:00:00");
    ASSERT_NE(answer->Conteudo, nullptr);
    ASSERT_EQ(answer->Conteudo->Arquivos.size(), 2u);
    const TArquivoJson& first = *answer->Conteudo->Arquivos[0];
    EXPECT_EQ(first.ArquivoID, 10);
    EXPECT_EQ(first.NomeArquivo, "Watchwell.exe");
    EXPECT_EQ(first.Versao, "9.0.5.0");
    EXPECT_EQ(first.URL, "https://x/w");
    EXPECT_EQ(first.Hash, "ab");
    EXPECT_EQ(first.DataCadastro, "2024-05-06");
    EXPECT_EQ(first.Categoria, "watchwell");
    EXPECT_EQ(first.UF, "SP");
    EXPECT_EQ(answer->Conteudo->Arquivos[1]->Categoria, "");
    ASSERT_EQ(answer->Conteudo->Clientes.size(), 1u);
    EXPECT_EQ(answer->Conteudo->Clientes[0]->CNPJ, "12345678000190");
    EXPECT_EQ(answer->Conteudo->Clientes[0]->ArquivosID, (std::vector<std::int32_t>{10, 11}));

    // A missing conteudo and a null one both leave the pointer empty, so code using an answer must
    // check it before reading the files or clients.
    EXPECT_EQ(TDownloadJson::FromJson(R"({"erro":3})")->Conteudo, nullptr);
    EXPECT_EQ(TDownloadJson::FromJson(R"({"erro":3,"conteudo":null})")->Conteudo, nullptr);
}

TEST(DownloadJsonTest, WritesTheMembersInTheContractsOrder) {
    TDownloadJson answer;
    answer.Conteudo = std::make_unique<TConteudoJson>();
    answer.Conteudo->Arquivos.push_back(std::make_unique<TArquivoJson>());
    answer.Conteudo->Clientes.push_back(std::make_unique<TClienteJson>());
    answer.Conteudo->Clientes[0]->ArquivosID = {4};
    // Members left unset are still written, as 0 or empty text, and the order shown here is part
    // of the contract.
    EXPECT_EQ(
        answer.ToJson(),
        R"({"erro":0,"mensagem":"","conteudo":{"arquivos":[{"arquivoid":0,"nomearquivo":"","versao":"",)"
        R"("url":"","hash":"","informacoesadicionais":"","datacadastro":"","categoria":"","uf":""}],)"
        R"("clientes":[{"cnpj":"","arquivosId":[4]}]},"data":""})");
    EXPECT_EQ(TClienteJson::FromJson(R"({"cnpj":"1","arquivosId":[]})")->CNPJ, "1");
    // The nested types can be read on their own and follow the same conversions, so the string "7"
    // becomes the number 7.
    EXPECT_EQ(TArquivoJson::FromJson(R"({"arquivoid":"7"})")->ArquivoID, 7);
    EXPECT_EQ(TConteudoJson::FromJson(R"({"arquivos":[{}]})")->Arquivos.size(), 1u);
}
