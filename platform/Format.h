// The platform's string formatting: printf-like directives ("%s", "%d", "%6.6d",
// "%.4x", "%-7s", "%%") filled from typed arguments. A directive that does not fit its
// argument, or has none, raises EConvertError instead of printing garbage.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace platform {

class FormatArg {
public:
    using Value = std::variant<std::int64_t, std::uint64_t, double, std::string>;

    template <typename T>
    requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, bool>) FormatArg(T AValue)
        : FValue(static_cast<std::int64_t>(AValue)) {}
    template <typename T>
    requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>) FormatArg(T AValue)
        : FValue(static_cast<std::uint64_t>(AValue)) {}
    FormatArg(double AValue) : FValue(AValue) {}
    FormatArg(std::string AValue) : FValue(std::move(AValue)) {}
    FormatArg(std::string_view AValue) : FValue(std::string(AValue)) {}
    FormatArg(const char* AValue) : FValue(std::string(AValue ? AValue : "")) {}

    const Value& Get() const { return FValue; }

private:
    Value FValue;
};

std::string Format(std::string_view AFormat, std::initializer_list<FormatArg> AArgs);

} // namespace platform
