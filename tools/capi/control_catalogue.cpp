/*
 * Expands one table of control requests several times, each time under different macro
 * definitions, to build a constant catalogue that can be searched by name. The first pass makes a
 * field array for each request and compound, the next a payload length for each request, and the
 * last the catalogue rows. The rows refer to those arrays and lengths by pasted names, so the
 * passes must keep this order. The two functions at the end only read the finished table.
 */
#include "capi/control_catalogue.h"

#include "capi/control_led_layouts.h"
#include "capi/control_request_macros.h"

namespace kyvo::vireon6::capi {

namespace {

// Each kind fills two neighbouring members, kind and enumType, so the order here must follow
// ControlFieldInfo.
#define KYVO_CR_KIND_F64 ControlFieldKind::F64, ""
#define KYVO_CR_KIND_BOOL ControlFieldKind::BOOL, ""
#define KYVO_CR_KIND_I32 ControlFieldKind::I32, ""
#define KYVO_CR_KIND_ENUM(T) ControlFieldKind::ENUM, #T
#define KYVO_CR_KIND_COLOR ControlFieldKind::COLOR, ""
// Fills required and defaultValue: DEF(1) becomes false, 1.0, while the 0.0 of REQ is only a
// filler.
#define KYVO_CR_DEFAULT_REQ true, 0.0
#define KYVO_CR_DEFAULT_DEF(x) false, static_cast<double>(x)
#define KYVO_CR_FIELD_INFO(Name, Kind, Suffix, Default) \
  ControlFieldInfo{#Name, KYVO_CR_KIND_##Kind, Suffix, KYVO_CR_DEFAULT_##Default},
// The prefix keeps fields of the same name in a compound's two halves apart.
#define KYVO_CR_AVG_KYVO_CR_FIELD_INFO(Name, Kind, Suffix, Default) \
  ControlFieldInfo{"AverageRequest." #Name, KYVO_CR_KIND_##Kind, Suffix, KYVO_CR_DEFAULT_##Default},
#define KYVO_CR_DIF_KYVO_CR_FIELD_INFO(Name, Kind, Suffix, Default) \
  ControlFieldInfo{"DifferentialRequest." #Name, KYVO_CR_KIND_##Kind, Suffix, KYVO_CR_DEFAULT_##Default},
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, Kind, ControlMode, Layout, Models) \
  constexpr ControlFieldInfo k##Name##Fields[] = {KYVO_CRF_##Name(KYVO_CR_FIELD_INFO)};
#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OutputKind, Models) \
  constexpr ControlFieldInfo kDiff_##Average##_##Kind##Fields[] = {                    \
      KYVO_CR_PAIR(Average, Differential, KYVO_CR_FIELD_INFO)};
#include "capi/control_requests_table.def"

// Payload length of a compound: both requests' payloads and their two control-mode bytes.
#define KYVO_CR_LENGTH_OF(Layout, Kind) layouts::Layout<OutputKind::Kind>::kLength
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, Kind, ControlMode, Layout, Models) \
  constexpr uint8_t k##Name##Length = KYVO_CR_LENGTH_OF(Layout, Kind);
#include "capi/control_requests_table.def"

// Supplies controlId and slotAddressed together, chosen by pasting the table's IdRule onto the
// prefix.
#define KYVO_CR_IDINFO_ID(n) n, false
#define KYVO_CR_IDINFO_SLOT_ID(base) base, true
#define CM(n) n
#define CM_NONE -1
#define MODEL(m) ControlModel::m
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, Kind, ControlMode, Layout, Models)              \
  ControlRequestInfo{#Name,          KYVO_CR_CAT(KYVO_CR_IDINFO_, IdRule),                             \
                     OutputKind::Kind, ControlMode,                                                    \
                     k##Name##Length, static_cast<uint8_t>(Models),                                    \
                     k##Name##Fields},
// Two 8-byte halves give 8 + 8 + 2 = 18 bytes. The cast would silently wrap a sum above 255.
#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OKind, Models)                      \
  ControlRequestInfo{"Diff_" #Average "_" #Kind,                                                      \
                     KYVO_CR_CAT(KYVO_CR_IDINFO_, IdRule),                                             \
                     OutputKind::OKind,                                                                \
                     -1,                                                                               \
                     static_cast<uint8_t>(k##Average##Length + k##Differential##Length + 2),           \
                     static_cast<uint8_t>(Models),                                                     \
                     kDiff_##Average##_##Kind##Fields},
constexpr ControlRequestInfo kCatalogue[] = {
#include "capi/control_requests_table.def"
};
#undef CM
#undef CM_NONE
#undef MODEL

}  // namespace

std::span<const ControlRequestInfo> ControlRequestCatalogue() { return kCatalogue; }

// Linear scan for an exact, case-sensitive match; compounds are found under their joined name,
// Diff_Average_Kind. The result points into the static table, so callers must not free it.
const ControlRequestInfo* FindControlRequest(std::string_view name) {
  for (const ControlRequestInfo& info : kCatalogue) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

}  // namespace kyvo::vireon6::capi
