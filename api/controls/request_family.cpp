/*
 * Turns a request's fields into indented text lines or map entries through one field-writing
 * function. The writer's info_ pointer picks the form: null means text. Each value is streamed
 * between BeginField and EndField, which completes the line or stores the entry.
 */
#include "controls/request_family.h"

#include <locale>

namespace kyvo::vireon6::controls::detail {

// The classic locale keeps numbers independent of the program's global locale: 0.5 cannot turn
// into 0,5.
FieldWriter::FieldWriter(std::string_view indent) : indent_(indent) { stream_.imbue(std::locale::classic()); }

FieldWriter::FieldWriter(std::map<std::string, std::string>& info) : info_(&info) {
  stream_.imbue(std::locale::classic());
}

std::ostream& FieldWriter::BeginField(std::string_view name) {
  if (info_ == nullptr) stream_ << indent_ << name << ": ";
  return stream_;
}

void FieldWriter::EndField(std::string_view name, std::string_view suffix) {
  if (info_ == nullptr) {
    stream_ << suffix << '\n';
    return;
  }
  // One stream serves every entry: written, taken, emptied.
  info_->insert_or_assign(std::string(name), stream_.str());
  // Empties only the text; the stream's locale and number format stay for the next field.
  stream_.str(std::string());
}

// `write` must match the request's real type, since the void pointer hides a mismatch from the
// compiler.
std::string TextOf(std::string_view name, const void* request, WriteFieldsFn write) {
  FieldWriter writer{"    "};
  writer.Line("Control: ", name);
  write(request, writer);
  return writer.Text();
}

std::map<std::string, std::string> InfoOf(std::string_view name, const void* request, WriteFieldsFn write) {
  std::map<std::string, std::string> info;
  info.emplace("Name", name);
  FieldWriter writer{info};
  write(request, writer);
  return info;
}

std::string CompoundTextOf(std::string_view name, const void* average, WriteFieldsFn writeAverage,
                           const void* differential, WriteFieldsFn writeDifferential) {
  FieldWriter writer{"        "};
  writer.Line("Control: ", name);
  writer.Line("    AverageRequest:");
  writeAverage(average, writer);
  writer.Line("    DifferentialRequest:");
  writeDifferential(differential, writer);
  return writer.Text();
}

// Each request's whole text goes under one key, so field names that both requests share cannot
// overwrite each other.
std::map<std::string, std::string> CompoundInfoOf(std::string_view name, const ControlRequest& average,
                                                  const ControlRequest& differential) {
  return {{"Name", std::string(name)},
          {"AverageRequest", average.ToString()},
          {"DifferentialRequest", differential.ToString()}};
}

}  // namespace kyvo::vireon6::controls::detail
