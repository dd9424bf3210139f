/*
 * Turns the request table into payload encoders by expanding it three times: for a struct of each
 * request's fields, for its control-mode number, and for the functions, which need the first two.
 * A plain encoder packs its arguments into the struct and lets the layout chosen in the table
 * write the bytes. A compound encoder runs two plain ones back to back over one buffer.
 */
#include "capi/control_encoders.h"

#include "capi/control_layouts.h"
#include "capi/control_led_layouts.h"

namespace kyvo::vireon6::capi {

namespace {

using kyvo::vireon::StatusCode;

// The fields of each request by name, as the layouts read them.
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models) \
  struct Name##Fields {                                                                       \
    KYVO_CRF_##Name(KYVO_CR_MEMBER)                                                           \
  };
#include "capi/control_requests_table.def"

// The control-mode number each request carries inside a compound frame (-1: none).
#define CM(n) n
// A negative mode bars a request from compounds at compile time; cast to a byte, -1 would go out
// as 255.
#define CM_NONE -1
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models) \
  constexpr int k##Name##Mode = ControlMode;
#include "capi/control_requests_table.def"
#undef CM
#undef CM_NONE

// Two 8-byte payloads and two mode bytes, 8 + 8 + 2, so both requests of a pair must use 8-byte
// layouts.
constexpr uint8_t kCompoundLength = 18;

// The compound payload: the average request's payload, the differential request's right behind
// it, then the two control-mode bytes. Refused as a whole when it does not fit.
template <class EncodeAverage, class EncodeDifferential>
StatusCode EncodeCompound(uint8_t* data, uint8_t capacity, uint8_t* length, int averageMode, int differentialMode,
                          EncodeAverage&& average, EncodeDifferential&& differential) {
  if (data == nullptr || length == nullptr) return StatusCode::InvalidParamValue;
  if (capacity < kCompoundLength) {
    *length = 0;
    return StatusCode::CouldNotSerialize;
  }
  uint8_t first = 0;
  StatusCode status = average(data, capacity, &first);
  // A failed half returns its own status and leaves the caller's length as it was.
  if (status != StatusCode::OK) return status;
  uint8_t second = 0;
  // The second encoder sees only the room left: with capacity 18 and 8 bytes used, it starts at
  // byte 8 and may fill 10.
  status = differential(data + first, static_cast<uint8_t>(capacity - first), &second);
  if (status != StatusCode::OK) return status;
  uint8_t n = static_cast<uint8_t>(first + second);
  // After two 8-byte payloads n is 16, so the modes land in bytes 16 and 17, average first.
  data[n++] = static_cast<uint8_t>(averageMode);
  data[n++] = static_cast<uint8_t>(differentialMode);
  *length = n;
  return StatusCode::OK;
}

}  // namespace

// The parameter is called Kind because the body names the enum OutputKind, which a macro parameter
// of that name would replace.
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, Kind, ControlMode, Layout, Models)                   \
  kyvo::vireon::StatusCode Encode##Name(uint8_t* data, uint8_t capacity,                                 \
                                        uint8_t* length KYVO_CR_FIELD_HEAD_DECLS(KYVO_CRF_##Name)         \
                                            KYVO_CR_FIELD_FLT_DECLS(KYVO_CRF_##Name)                      \
                                                KYVO_CR_FIELD_TAIL_DECLS(KYVO_CRF_##Name)) {              \
    const Name##Fields fields{KYVO_CRF_##Name(KYVO_CR_INIT)};                                             \
    return layouts::Encode<layouts::Layout<OutputKind::Kind>>(data, capacity, length, fields);            \
  }
// Each lambda passes on its own side's fields, while EncodeCompound supplies the position,
// capacity and length.
#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OutputKind, Models)                       \
  static_assert(k##Average##Mode >= 0 && k##Differential##Mode >= 0,                                        \
                "Diff_" #Average "_" #Kind ": both requests need a control mode");                          \
  kyvo::vireon::StatusCode EncodeDiff_##Average##_##Kind(                                                    \
      uint8_t* data, uint8_t capacity,                                                                       \
      uint8_t* length KYVO_CR_PAIR_HEAD_DECLS(Average, Differential)                                         \
          KYVO_CR_PAIR_FLT_DECLS(Average, Differential) KYVO_CR_PAIR_TAIL_DECLS(Average, Differential)) {    \
    return EncodeCompound(                                                                                   \
        data, capacity, length, k##Average##Mode, k##Differential##Mode,                                     \
        [&](uint8_t* d, uint8_t c, uint8_t* l) { return Encode##Average(d, c, l KYVO_CR_SIDE_ARGS(AVG, Average)); }, \
        [&](uint8_t* d, uint8_t c, uint8_t* l) {                                                             \
          return Encode##Differential(d, c, l KYVO_CR_SIDE_ARGS(DIF, Differential));                         \
        });                                                                                                  \
  }
#include "capi/control_requests_table.def"

}  // namespace kyvo::vireon6::capi
