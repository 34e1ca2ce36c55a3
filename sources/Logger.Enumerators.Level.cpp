#include "Logger.Enumerators.Level.h"

namespace Logger {

namespace {

struct TLevelNames {
    const char* Icon;
    const char* Caption;
    const char* SwitchName;
};

constexpr TLevelNames KLevelNames[8] = {
    {"(i)", "Info   ", ""},        {"[X]", "Critico", "critical"}, {"(x)", "Erro   ", "error"},
    {"(!)", "Aviso  ", "warning"}, {"(i)", "Info   ", "hint"},     {"{s}", "Sucesso", "success"},
    {"{f}", "Falha  ", "failure"}, {"( )", "Debug  ", "debug"},
};

const TLevelNames* NamesOf(TLevel ALevel) {
    auto ordinal = static_cast<std::uint8_t>(ALevel);
    return ordinal < 8 ? &KLevelNames[ordinal] : nullptr;
}

} // namespace

void LevelIcon(TLevel ALevel, std::string& AResult) {
    if (auto names = NamesOf(ALevel))
        AResult = names->Icon;
}

void LevelCaption(TLevel ALevel, std::string& AResult) {
    if (auto names = NamesOf(ALevel))
        AResult = names->Caption;
}

void LevelSwitchName(TLevel ALevel, std::string& AResult) {
    if (auto names = NamesOf(ALevel))
        AResult = names->SwitchName;
}

std::string LevelIcon(TLevel ALevel) {
    std::string result;
    LevelIcon(ALevel, result);
    return result;
}

std::string LevelCaption(TLevel ALevel) {
    std::string result;
    LevelCaption(ALevel, result);
    return result;
}

std::string LevelSwitchName(TLevel ALevel) {
    std::string result;
    LevelSwitchName(ALevel, result);
    return result;
}

int LevelsToInteger(TLevels ALevels) {
    return ALevels.Bits();
}

TLevels IntegerToLevels(int AValue) {
    return TLevels::FromBits(static_cast<std::uint8_t>(AValue & 0xFF));
}

int LevellingToInteger(TLevelling ALevelling) {
    return static_cast<std::uint8_t>(ALevelling);
}

TLevelling IntegerToLevelling(int AValue) {
    return static_cast<TLevelling>(static_cast<std::uint8_t>(AValue));
}

} // namespace Logger
