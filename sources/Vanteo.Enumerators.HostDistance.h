// How far the server of a configured database is from this computer.
#pragma once

#include <cstdint>

namespace Vanteo {

enum class THostDistance : std::uint8_t { Unknown = 0, Local = 1, Remote = 2 };

} // namespace Vanteo
