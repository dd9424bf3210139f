#pragma once
// The hand-written part of the control-request family, for the files that define request
// classes: the text forms (FieldWriter, TextOf, InfoOf) and the macros that pass a request's
// fields to its export. The classes themselves are declared in control_requests.h.
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "capi/control_exports.h"
#include "capi/control_request_macros.h"
#include "controls/control_requests.h"

namespace kyvo::vireon6::controls::detail {

// Writes a request's fields, either as text lines (indent, name, ": ", value, unit suffix,
// line end) or as map entries (the value's text under the field's name, no suffix). Values
// use one string stream in its default format with the classic locale: doubles with at most
// six significant digits, flags as 1 or 0, integers in decimal, enumerated values and
// colours through their printers; the process's locale never changes the text.
class FieldWriter {
 public:
  // Text lines, each field's line beginning with `indent`.
  explicit FieldWriter(std::string_view indent);
  // Entries of `info`, which must outlive the writer.
  explicit FieldWriter(std::map<std::string, std::string>& info);
  FieldWriter(const FieldWriter&) = delete;
  FieldWriter& operator=(const FieldWriter&) = delete;

  template <typename T>
  void Field(std::string_view name, const T& value, std::string_view suffix) {
    BeginField(name) << value;
    EndField(name, suffix);
  }
  // A line of its own, not indented (headers and block labels of the text form).
  template <typename... Parts>
  void Line(const Parts&... parts) {
    (stream_ << ... << parts) << '\n';
  }
  // The text lines written so far.
  std::string Text() const { return stream_.str(); }

 private:
  // Out of line, so that each field expands to a value insertion between two calls.
  std::ostream& BeginField(std::string_view name);
  void EndField(std::string_view name, std::string_view suffix);

  std::ostringstream stream_;
  std::string indent_;
  std::map<std::string, std::string>* info_ = nullptr;
};

// A request's WriteFields behind a plain function pointer, so that the text forms below are
// compiled once rather than once per class.
using WriteFieldsFn = void (*)(const void* request, FieldWriter& writer);
template <typename Request>
void WriteFieldsOf(const void* request, FieldWriter& writer) {
  static_cast<const Request*>(request)->WriteFields(writer);
}

// ToString of a plain request: "Control: " and its name, then one line per field, each
// indented by four spaces.
std::string TextOf(std::string_view name, const void* request, WriteFieldsFn write);
template <typename Request>
std::string TextOf(const Request& request) {
  return TextOf(request.GetName(), &request, &WriteFieldsOf<Request>);
}

// GetControlInfo of a plain request: "Name" and one entry per field.
std::map<std::string, std::string> InfoOf(std::string_view name, const void* request, WriteFieldsFn write);
template <typename Request>
std::map<std::string, std::string> InfoOf(const Request& request) {
  return InfoOf(request.GetName(), &request, &WriteFieldsOf<Request>);
}

// ToString of a compound request: "Control: " and its name, then "    AverageRequest:" and the
// average request's field lines, then "    DifferentialRequest:" and the differential
// request's, every field line indented by eight spaces. No update frequency is printed.
std::string CompoundTextOf(std::string_view name, const void* average, WriteFieldsFn writeAverage,
                           const void* differential, WriteFieldsFn writeDifferential);

// GetControlInfo of a compound request: "Name", and under "AverageRequest" and
// "DifferentialRequest" the complete text of each request's own ToString.
std::map<std::string, std::string> CompoundInfoOf(std::string_view name, const ControlRequest& average,
                                                  const ControlRequest& differential);

}  // namespace kyvo::vireon6::controls::detail

// ---- Fields as export arguments -------------------------------------------------------------
// The exports take the fields in the tools library's parameter order (control_request_macros.h):
// the first six integer-class fields, the update frequency and every floating field, then the
// remaining integer-class ones. `member` is the expression that reads a field: its name in a
// plain request, a path through a member in a compound one. Flags and integers go as they
// are, an enumerated value as its 32-bit number, a colour as its four components widened
// without sign.
#define KYVO_CTL_ARGCLASS_F64 FLT
#define KYVO_CTL_ARGCLASS_BOOL PLAIN
#define KYVO_CTL_ARGCLASS_I32 PLAIN
#define KYVO_CTL_ARGCLASS_ENUM(T) ENUM
#define KYVO_CTL_ARGCLASS_COLOR COLOR

#define KYVO_CTL_INT_ITEM(member, Kind, Suffix, Default) KYVO_CTL_INT_ITEM_I(KYVO_CTL_ARGCLASS_##Kind, member)
#define KYVO_CTL_INT_ITEM_I(cls, member) KYVO_CTL_INT_ITEM_II(cls, member)
#define KYVO_CTL_INT_ITEM_II(cls, member) KYVO_CTL_INT_ITEM_##cls(member)
#define KYVO_CTL_INT_ITEM_FLT(member)
#define KYVO_CTL_INT_ITEM_PLAIN(member) (P, , member),
#define KYVO_CTL_INT_ITEM_ENUM(member) (P, , member.value),
#define KYVO_CTL_INT_ITEM_COLOR(member)                                                    \
  (P, , int32_t{member.Red}), (P, , int32_t{member.Green}), (P, , int32_t{member.Blue}), \
      (P, , int32_t{member.White}),

#define KYVO_CTL_FLT_ARG(member, Kind, Suffix, Default) KYVO_CTL_FLT_ARG_I(KYVO_CTL_ARGCLASS_##Kind, member)
#define KYVO_CTL_FLT_ARG_I(cls, member) KYVO_CTL_FLT_ARG_II(cls, member)
#define KYVO_CTL_FLT_ARG_II(cls, member) KYVO_CTL_FLT_ARG_##cls(member)
#define KYVO_CTL_FLT_ARG_FLT(member) , member
#define KYVO_CTL_FLT_ARG_PLAIN(member)
#define KYVO_CTL_FLT_ARG_ENUM(member)
#define KYVO_CTL_FLT_ARG_COLOR(member)

// The arguments after the device hash, for a field list applied to a formatter
// (FIELDS(X) expands X once per field) and the update frequency to pass.
#define KYVO_CTL_EXPORT_ARGS(FIELDS, freq) \
  KYVO_CTL_EXPORT_ARGS_OF(FIELDS(KYVO_CTL_INT_ITEM), FIELDS(KYVO_CTL_FLT_ARG), freq)
// The same from the fields already expanded: INTS through KYVO_CTL_INT_ITEM, FLOATS through
// KYVO_CTL_FLT_ARG (a compound request's two halves, one after the other).
#define KYVO_CTL_EXPORT_ARGS_OF(INTS, FLOATS, freq) \
  KYVO_CR_HEAD(KYVO_CR_ARG, INTS KYVO_CR_PADS), freq FLOATS KYVO_CR_TAIL(KYVO_CR_ARG, INTS KYVO_CR_PADS)

// A compound request's two halves under their member paths (KYVO_CR_SIDE(AVG|DIF, ...)).
#define KYVO_CR_AVG_KYVO_CTL_INT_ITEM(N, K, S, D) KYVO_CTL_INT_ITEM(AverageRequest.N, K, S, D)
#define KYVO_CR_DIF_KYVO_CTL_INT_ITEM(N, K, S, D) KYVO_CTL_INT_ITEM(DifferentialRequest.N, K, S, D)
#define KYVO_CR_AVG_KYVO_CTL_FLT_ARG(N, K, S, D) KYVO_CTL_FLT_ARG(AverageRequest.N, K, S, D)
#define KYVO_CR_DIF_KYVO_CTL_FLT_ARG(N, K, S, D) KYVO_CTL_FLT_ARG(DifferentialRequest.N, K, S, D)

// The update frequency a row passes: its field, or 0 for a request that is always sent once.
#define KYVO_CTL_FREQ_ARG_FREQ_FIELD UpdateFreqHz
#define KYVO_CTL_FREQ_ARG_FREQ_CONST0 0.0

// One field through a FieldWriter named `writer`.
#define KYVO_CTL_WRITE_FIELD(Name, Kind, Suffix, Default) writer.Field(#Name, Name, Suffix);
