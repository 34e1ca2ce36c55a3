// The platform's error class: every error the system raises derives from Exception,
// carries its message and answers its class name (so a log entry reads
// "EConvertError: ..."). Other C++ exceptions are "any other exception".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& AMessage) : std::runtime_error(AMessage) {}
    std::string Message() const { return what(); }
    virtual const char* ClassName() const noexcept { return "Exception"; }
};

#define VANTEO_EXCEPTION_CLASS(Name, Base)                                                                   \
    class Name : public Base {                                                                               \
    public:                                                                                                  \
        using Base::Base;                                                                                    \
        const char* ClassName() const noexcept override { return #Name; }                                    \
    };

VANTEO_EXCEPTION_CLASS(EInOutError, Exception)
VANTEO_EXCEPTION_CLASS(EConvertError, Exception)
VANTEO_EXCEPTION_CLASS(ERangeError, Exception)
VANTEO_EXCEPTION_CLASS(EListError, Exception)
VANTEO_EXCEPTION_CLASS(ENotImplemented, Exception)
VANTEO_EXCEPTION_CLASS(EArgumentException, Exception)
VANTEO_EXCEPTION_CLASS(EArgumentOutOfRangeException, EArgumentException)
VANTEO_EXCEPTION_CLASS(EInvalidCast, Exception)

// An operating-system failure with its Windows error code (the POSIX build maps errno
// to the nearest Windows code where one is needed).
class EOSError : public Exception {
public:
    EOSError(const std::string& AMessage, std::uint32_t AErrorCode)
        : Exception(AMessage), FErrorCode(AErrorCode) {}
    const char* ClassName() const noexcept override { return "EOSError"; }
    std::uint32_t ErrorCode() const noexcept { return FErrorCode; }

private:
    std::uint32_t FErrorCode;
};

// "ClassName: message" of the exception being handled, for a catch block at a boundary that
// can only report it: the class name of the platform's error classes, "Exception" for other
// standard exceptions, and "Exception: unknown error" for anything else.
inline std::string CurrentExceptionText() noexcept {
    try {
        try {
            throw;
        } catch (const Exception& E) {
            return std::string(E.ClassName()) + ": " + E.what();
        } catch (const std::exception& E) {
            return std::string("Exception: ") + E.what();
        } catch (...) {
            return "Exception: unknown error";
        }
    } catch (...) {
        // Not even the text could be made (no memory left).
        return {};
    }
}

// The system's message for a Windows error code, as the platform words it.
std::string SysErrorMessage(std::uint32_t AErrorCode);

// Raises EOSError for the given Windows error code, worded as the platform words it:
// "System Error.  Code: %d.\r\n%s".
[[noreturn]] void RaiseLastOSError(std::uint32_t AErrorCode);

} // namespace platform
