#include "configs/config_fields.h"

#include <cstdlib>
#include <limits>
#include <locale>
#include <ostream>

#include "capi/config_text.h"

namespace kyvo::vireon6::configs::detail {
namespace {

// Appends a line the tools library allocated and releases it; no line, nothing appended.
void AppendLine(std::string& text, char* line) {
  if (line == nullptr) return;
  text += line;
  std::free(line);
}

// The read-back text's length as the deserialisers take it; a text beyond their 32-bit count
// is read only up to that count.
uint32_t Length32(const std::string& text) {
  return text.size() > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                            : static_cast<uint32_t>(text.size());
}

}  // namespace

void SerializeWalker::Real(std::string_view, int32_t spn, std::string_view, double value) {
  char* line = nullptr;
  c_kyvo_vireon6_serialize_double(spn, &line, value);
  AppendLine(text_, line);
}

void SerializeWalker::Integer(std::string_view, int32_t spn, int32_t value) {
  char* line = nullptr;
  c_kyvo_vireon6_serialize_int(spn, value, &line);
  AppendLine(text_, line);
}

void SerializeWalker::Flag(std::string_view, int32_t spn, bool value) {
  char* line = nullptr;
  c_kyvo_vireon6_serialize_bool(spn, value, &line);
  AppendLine(text_, line);
}

DumpWalker::DumpWalker(std::string_view groupName) {
  text_.imbue(std::locale::classic());
  text_ << "Config Group: " << groupName << std::endl;
}

void DumpWalker::Begin(std::string_view name) { text_ << "    " << name << ": "; }

void DumpWalker::Real(std::string_view name, int32_t, std::string_view unit, double value) {
  Begin(name);
  text_ << value << unit << std::endl;
}

void DumpWalker::Integer(std::string_view name, int32_t, int32_t value) {
  Begin(name);
  text_ << value << std::endl;
}

void DumpWalker::Flag(std::string_view name, int32_t, bool value) {
  Begin(name);
  text_ << (value ? 1 : 0) << std::endl;
}

void DumpWalker::EnumLine(std::string_view name, int32_t number, EnumPrinter print) {
  Begin(name);
  print(text_, number);
  text_ << std::endl;
}

void DeserializeWalker::Real(std::string_view, int32_t spn, std::string_view, double& value) {
  // Through a local: the member is written back whether or not the line was read, and a
  // failed read leaves the local, and so the member, as it was.
  double read = value;
  c_kyvo_vireon6_deserialize_double(spn, text_.data(), Length32(text_), &read);
  value = read;
}

void DeserializeWalker::Integer(std::string_view, int32_t spn, int32_t& value) {
  c_kyvo_vireon6_deserialize_int(spn, text_.data(), Length32(text_), &value);
}

void DeserializeWalker::Flag(std::string_view, int32_t spn, bool& value) {
  c_kyvo_vireon6_deserialize_bool(spn, text_.data(), Length32(text_), &value);
}

}  // namespace kyvo::vireon6::configs::detail
