#pragma once
#include <cstdint>

namespace kyvo::vireon6 {

// The kind of a user-signal schema (how its bytes describe values). The signal log and the
// replay only store it and compare it for equality, so any 16-bit value names a kind.
enum class YarlSchemaType : uint16_t {};

}  // namespace kyvo::vireon6
