#pragma once
// The one pattern behind the three text forms of every configuration group. A group's table
// row expands into a walk over its fields that hands each field, with its name, signal number
// and unit text, to one of the walkers below; each walker makes one text form. Used only by
// the sources that expand the group tables.
#include <cstdint>
#include <iosfwd>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/status_code.h"

namespace kyvo::vireon6::configs::detail {

// Prints an enumeration's number by its class's stream printer (name or "Invalid Value").
using EnumPrinter = void (*)(std::ostream& stream, int32_t number);

template <typename Enum>
void PrintEnum(std::ostream& stream, int32_t number) {
  stream << Enum{number};
}

// Configuration text: one line per field, made by the tools library's serialisers.
class SerializeWalker {
 public:
  void Real(std::string_view name, int32_t spn, std::string_view unit, double value);
  void Integer(std::string_view name, int32_t spn, int32_t value);
  void Flag(std::string_view name, int32_t spn, bool value);
  template <typename Enum>
  void Enumeration(std::string_view name, int32_t spn, const Enum& value) {
    Integer(name, spn, value.value);
  }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// The dump: "Config Group: <name>" and one indented line per field, in the classic locale.
class DumpWalker {
 public:
  explicit DumpWalker(std::string_view groupName);
  void Real(std::string_view name, int32_t spn, std::string_view unit, double value);
  void Integer(std::string_view name, int32_t spn, int32_t value);
  void Flag(std::string_view name, int32_t spn, bool value);
  template <typename Enum>
  void Enumeration(std::string_view name, int32_t /*spn*/, const Enum& value) {
    EnumLine(name, value.value, &PrintEnum<Enum>);
  }
  std::string Take() { return text_.str(); }

 private:
  void EnumLine(std::string_view name, int32_t number, EnumPrinter print);
  void Begin(std::string_view name);
  std::ostringstream text_;
};

// Reads the fields from a device's read-back text; a field without a readable line keeps its
// value.
class DeserializeWalker {
 public:
  explicit DeserializeWalker(const std::string& text) : text_(text) {}
  void Real(std::string_view name, int32_t spn, std::string_view unit, double& value);
  void Integer(std::string_view name, int32_t spn, int32_t& value);
  void Flag(std::string_view name, int32_t spn, bool& value);
  template <typename Enum>
  void Enumeration(std::string_view name, int32_t spn, Enum& value) {
    Integer(name, spn, value.value);
  }

 private:
  const std::string& text_;
};

}  // namespace kyvo::vireon6::configs::detail
