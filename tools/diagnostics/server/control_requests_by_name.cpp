/*
 * Turns a control's name and typed parameters into a call of that control's export. The
 * control-request table is expanded into a key array and a sender for each control, then into rows
 * that tie name, keys and sender together, then into the list of names. Sending finds the row,
 * gathers the parameters into doubles in key order, refuses an incomplete set and hands the rest
 * to a sink. Keys and sender come from one field list, so position k means the same field in both.
 */
#include "diagnostics/server/control_requests_by_name.h"

#include "capi/control_exports.h"
#include "capi/control_request_macros.h"
#include "platform/status_code.h"

namespace kyvo::vireon::diagnostics {

namespace {

// ---- keys of a control, from its field list ----------------------------------------------
#define KYVO_PC_KIND_F64 ControlParameter::Double
#define KYVO_PC_KIND_BOOL ControlParameter::Bool
#define KYVO_PC_KIND_I32 ControlParameter::Int
#define KYVO_PC_KIND_ENUM(T) ControlParameter::Int
#define KYVO_PC_KIND_COLOR ControlParameter::Int
// Two further steps follow because the class macro must expand before its result is pasted onto
// KYVO_PC_KEY_; pasted directly, its unexpanded name would become part of the token.
#define KYVO_PC_KEY(Name, Kind, Suffix, Default) KYVO_PC_KEY_I(KYVO_CRK_CLASS_##Kind, Name, KYVO_PC_KIND_##Kind)
#define KYVO_PC_KEY_I(cls, name, kind) KYVO_PC_KEY_II(cls, name, kind)
#define KYVO_PC_KEY_II(cls, name, kind) KYVO_PC_KEY_##cls(name, kind)
#define KYVO_PC_KEY_INT(name, kind) ControlKey{#name, kind},
#define KYVO_PC_KEY_FLT(name, kind) ControlKey{#name, kind},
// One colour field takes four of the kMaxControlKeys places, in the order KYVO_PC_LOCAL_COLOR
// reads them back.
#define KYVO_PC_KEY_COLOR(name, kind) \
  ControlKey{#name "_Red", kind}, ControlKey{#name "_Green", kind}, ControlKey{#name "_Blue", kind}, \
      ControlKey{#name "_White", kind},

// ---- the export call: one local per field, taken from the values in key order --------------
#define KYVO_PC_LOCAL(Name, Kind, Suffix, Default) \
  KYVO_PC_LOCAL_I(KYVO_CRK_CLASS_##Kind, KYVO_CRK_CTYPE_##Kind, Name)
#define KYVO_PC_LOCAL_I(cls, type, name) KYVO_PC_LOCAL_II(cls, type, name)
#define KYVO_PC_LOCAL_II(cls, type, name) KYVO_PC_LOCAL_##cls(type, name)
// Each local is a declaration of its own, so the i++ steps run in field order; inside one argument
// list their order would be unspecified.
#define KYVO_PC_LOCAL_INT(type, name) const type name = static_cast<type>(values[i++]);
#define KYVO_PC_LOCAL_FLT(type, name) const type name = values[i++];
#define KYVO_PC_LOCAL_COLOR(type, name)                 \
  const type name##Red = static_cast<type>(values[i++]);   \
  const type name##Green = static_cast<type>(values[i++]); \
  const type name##Blue = static_cast<type>(values[i++]);  \
  const type name##White = static_cast<type>(values[i++]);

using SendFn = int32_t (*)(const char* network, uint32_t deviceHash, const double* values);

// The assertion keeps the fixed value array and the 32-bit mask of found keys large enough for
// this control.
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, Kind, ControlMode, Layout, Models)                 \
  constexpr ControlKey k##Name##Keys[] = {KYVO_CRF_##Name(KYVO_PC_KEY)};                                \
  static_assert(std::size(k##Name##Keys) <= kMaxControlKeys, #Name ": too many keys");                 \
  int32_t Send##Name(const char* network, uint32_t deviceHash, const double* values) {                  \
    size_t i = 0;                                                                                       \
    KYVO_CRF_##Name(KYVO_PC_LOCAL)                                                                      \
    (void)i;                                                                                            \
    return c_kyvo_vireon6_RequestControl##Name(network, deviceHash KYVO_CR_FIELD_HEAD_ARGS(KYVO_CRF_##Name), \
                                               0.0 KYVO_CR_FIELD_FLT_ARGS(KYVO_CRF_##Name)              \
                                                   KYVO_CR_FIELD_TAIL_ARGS(KYVO_CRF_##Name));           \
  }
#include "capi/control_requests_table.def"

// The send function gets no length and reads one value per key, so keys and send must belong to
// the same control.
struct ControlRow {
  std::string_view name;
  std::span<const ControlKey> keys;
  SendFn send;
};

#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, Kind, ControlMode, Layout, Models) \
  ControlRow{#Name, k##Name##Keys, &Send##Name},
constexpr ControlRow kRows[] = {
#include "capi/control_requests_table.def"
};

#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, Kind, ControlMode, Layout, Models) std::string_view(#Name),
constexpr std::string_view kNames[] = {
#include "capi/control_requests_table.def"
};

const ControlRow* FindRow(std::string_view name) {
  for (const ControlRow& row : kRows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Default sink: the context is the row already found, so the name is not looked up again.
int32_t SendThroughExport(void* context, const char* network, uint32_t deviceHash, std::string_view,
                          std::span<const double> values) {
  return static_cast<const ControlRow*>(context)->send(network, deviceHash, values.data());
}

}  // namespace

std::span<const ControlKey> ControlKeys(std::string_view controlName) {
  const ControlRow* row = FindRow(controlName);
  return row == nullptr ? std::span<const ControlKey>() : row->keys;
}

std::span<const std::string_view> ControlNames() { return kNames; }

int32_t SendControlRequestByName(const char* network, uint32_t deviceHash, std::string_view controlName,
                                 std::span<const ControlParameter> params) {
  return SendControlRequestByName(network, deviceHash, controlName, params, nullptr, nullptr);
}

int32_t SendControlRequestByName(const char* network, uint32_t deviceHash, std::string_view controlName,
                                 std::span<const ControlParameter> params, ControlValuesSink sink, void* context) {
  const ControlRow* row = FindRow(controlName);
  if (row == nullptr) return StatusCode::NotImplemented;
  if (params.empty()) return StatusCode::InvalidParamValue;

  // One pass over the parameters: a parameter fills the key of its name and kind; one of the
  // control's names with another kind counts as absent.
  double values[kMaxControlKeys] = {};
  // Bit k is set once key k has a value.
  uint32_t found = 0;
  const size_t count = row->keys.size();
  for (const ControlParameter& param : params) {
    double value = 0.0;
    // A parameter of any other kind is skipped whole, as continue acts on the loop over the
    // parameters.
    switch (param.kind) {
      case ControlParameter::Int: value = param.intValue; break;
      case ControlParameter::Double: value = param.doubleValue; break;
      case ControlParameter::Bool: value = param.boolValue ? 1.0 : 0.0; break;
      default: continue;
    }
    for (size_t k = 0; k < count; ++k) {
      if (row->keys[k].kind == param.kind && row->keys[k].name == param.name) {
        // A repeated parameter overwrites the earlier value, so the last one wins.
        values[k] = value;
        found |= 1u << k;
        break;
      }
    }
  }
  // All the low count bits must be set: with three keys the mask is 7, and filling only the first
  // and third gives 5, which is refused.
  if (found != (1u << count) - 1u) return StatusCode::InvalidParamValue;
  // Without a sink the caller's context is replaced by the row. The const_cast only fits the void*
  // signature; SendThroughExport casts back to const.
  if (sink == nullptr) {
    sink = &SendThroughExport;
    context = const_cast<ControlRow*>(row);
  }
  // The values live on this stack frame, so a sink that keeps them must copy them.
  return sink(context, network, deviceHash, row->name, std::span<const double>(values, count));
}

}  // namespace kyvo::vireon::diagnostics
