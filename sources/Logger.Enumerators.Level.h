// The levels of a log entry, their sets and how the enabled set is chosen.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace Logger {

enum class TLevel : std::uint8_t { Verbose, Critical, Error, Warning, Hint, Success, Failure, Debug };

// A set of levels, bit i for the level of ordinal i.
class TLevels {
public:
    constexpr TLevels() = default;
    constexpr TLevels(std::initializer_list<TLevel> ALevels) {
        for (TLevel level : ALevels)
            FBits = static_cast<std::uint8_t>(FBits | Bit(level));
    }
    static constexpr TLevels FromBits(std::uint8_t ABits) {
        TLevels levels;
        levels.FBits = ABits;
        return levels;
    }
    constexpr std::uint8_t Bits() const { return FBits; }
    constexpr bool Contains(TLevel ALevel) const {
        return static_cast<std::uint8_t>(ALevel) < 8 && (FBits & Bit(ALevel)) != 0;
    }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr bool operator==(const TLevels&) const = default;

private:
    static constexpr std::uint8_t Bit(TLevel ALevel) {
        return static_cast<std::uint8_t>(1u << static_cast<std::uint8_t>(ALevel));
    }
    std::uint8_t FBits = 0;
};

// Every level but Verbose: the writer's default set.
inline constexpr TLevels KDefaultLevels = TLevels::FromBits(254);

enum class TLevelling : std::uint8_t { Default, Switch, Custom, None };

// Icon, caption and command-line switch name of a level; nothing for a value outside 0 to 7
// (the result is left unchanged).
void LevelIcon(TLevel ALevel, std::string& AResult);
void LevelCaption(TLevel ALevel, std::string& AResult);
void LevelSwitchName(TLevel ALevel, std::string& AResult);
std::string LevelIcon(TLevel ALevel);
std::string LevelCaption(TLevel ALevel);
std::string LevelSwitchName(TLevel ALevel);

int LevelsToInteger(TLevels ALevels);
TLevels IntegerToLevels(int AValue);
int LevellingToInteger(TLevelling ALevelling);
TLevelling IntegerToLevelling(int AValue);

} // namespace Logger
