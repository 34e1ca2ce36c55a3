// The ini reader on any bytes in any encoding: every answer keeps the profile rules, a file
// written back reads as it did, and what is written reads back.
#include "FuzzSupport.h"
#include "platform/Exception.h"
#include "platform/Profile.h"
#include "platform/Text.h"

#include <vector>

namespace {

// The sections the system reads, and the nameless one before the first header.
const char* const KSections[] = {"",    "BDados", "BDadosConfig", "GENERAL",    "PROXY", "TIMERS",
                                 "LOG", "UPDATE", "DATABASE",     "Instalacao", "GERAL", "StandIn"};
constexpr const char* KWritten = "Configuração gravada";

// Everything the system can ask of one section, as one text to compare.
std::string SectionAnswers(const platform::TIniFile& AIni, const std::string& ASection) {
    std::string answers = ASection + (AIni.SectionExists(ASection) ? "+\n" : "-\n");
    for (const std::string& key : AIni.ReadSection(ASection)) {
        FUZZ_CHECK(!key.empty() && key.front() != ';');
        FUZZ_CHECK(AIni.ValueExists(ASection, key));
        const std::string value = AIni.ReadString(ASection, key, "(missing)");
        FUZZ_CHECK(fuzz::CharacterCount(value) <= platform::TIniFile::KMaxValueLength);
        const std::int32_t number = AIni.ReadInteger(ASection, key, -7);
        FUZZ_CHECK(number == platform::StrToIntDef(value, -7));
        answers += key + "=" + value + "|" + std::to_string(number) + "\n";
    }
    return answers;
}

std::string Answers(const platform::TIniFile& AIni) {
    std::string answers;
    for (const char* section : KSections)
        answers += SectionAnswers(AIni, section);
    return answers;
}

// A key of the file is overwritten (or a new one added) and reads back, also from the disk.
void WriteReadsBack(const std::string& AFile, const std::string& ASection) {
    platform::TIniFile ini(AFile);
    std::vector<std::string> keys = ini.ReadSection(ASection);
    const std::string key = keys.empty() ? "Chave" : keys.front();
    if (key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        // A name that would break its line is refused, and nothing changes.
        const std::string before = ini.Text();
        bool refused = false;
        try {
            ini.WriteString(ASection, key, KWritten);
        } catch (const platform::EInOutError&) {
            refused = true;
        }
        FUZZ_CHECK(refused && ini.Text() == before);
        return;
    }
    const bool existed = ini.ValueExists(ASection, key);
    ini.WriteString(ASection, key, KWritten);
    FUZZ_CHECK(ini.ReadString(ASection, key, "") == KWritten);
    std::vector<std::string> after = ini.ReadSection(ASection);
    if (!existed)
        keys.push_back(key);
    FUZZ_CHECK(after.size() == keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        FUZZ_CHECK(platform::SameText(after[i], keys[i]));
    const std::string answers = Answers(ini);
    ini.UpdateFile();
    FUZZ_CHECK(Answers(platform::TIniFile(AFile)) == answers);
}

void EraseLeavesNoSection(const std::string& AFile, const std::string& ASection) {
    platform::TIniFile ini(AFile);
    ini.EraseSection(ASection);
    FUZZ_CHECK(!ini.SectionExists(ASection) && ini.ReadSection(ASection).empty());
    const std::string answers = Answers(ini);
    ini.UpdateFile();
    FUZZ_CHECK(Answers(platform::TIniFile(AFile)) == answers);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    const std::string file = fuzz::Scratch() / "Vanteo.ini";
    testsupport::WriteFile(file, fuzz::Text(AData, ASize));
    const std::string answers = Answers(platform::TIniFile(file));

    // Written back unchanged, in the encoding it was read in, it answers the same.
    platform::TIniFile(file).UpdateFile();
    FUZZ_CHECK(Answers(platform::TIniFile(file)) == answers);

    // One section of the system's, chosen by the input, is written to and erased.
    const std::string section = KSections[ASize % std::size(KSections)];
    WriteReadsBack(file, section);
    EraseLeavesNoSection(file, section);
    return 0;
}
