#pragma once
#include <cstdint>

namespace kyvo::vireon6::yarl {

// Schema of a user signal: an unsigned 16-bit number the signal log passes through unchanged.
enum class UserSchemaType : uint16_t {};

// Kind of value a user signal carries.
enum class UserDataType : uint8_t {
  Raw = 0,
  Boolean = 1,
  Integer = 2,
  Float = 3,
  Double = 4,
  String = 5,
  BooleanArray = 6,
  IntegerArray = 7,
  FloatArray = 8,
  DoubleArray = 9,
  StringArray = 10,
  SchemaDefinition = 11,
  SchemaValue = 12,
};

}  // namespace kyvo::vireon6::yarl
