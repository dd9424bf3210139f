#pragma once
// Payload encoders of the control requests, one per request of the table:
//   Encode<Name>(data, capacity, length, fields...) -> StatusCode
// The fields come in the order of the request's export after the device hash, without
// UpdateFreqHz. An encoder writes the payload and its length and returns 0; a capacity
// below the payload gives length 0 and -10026 (CouldNotSerialize) with nothing written; a
// null buffer or length pointer gives -1002; a follower whose leader is outside 0..62 gives
// -10023 (InvalidIDToFollow) with nothing written.
//
// A compound differential request's encoder (EncodeDiff_<Average>_<Kind>) writes the average
// request's payload, the differential request's payload right behind it, each with that
// request's own encoder, then the two requests' control-mode numbers: 18 bytes.
#include <cstdint>

#include "capi/control_request_macros.h"
#include "platform/status_code.h"

namespace kyvo::vireon6::capi {

#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models)    \
  kyvo::vireon::StatusCode Encode##Name(uint8_t* data, uint8_t capacity,                         \
                                        uint8_t* length KYVO_CR_FIELD_HEAD_DECLS(KYVO_CRF_##Name) \
                                            KYVO_CR_FIELD_FLT_DECLS(KYVO_CRF_##Name)              \
                                                KYVO_CR_FIELD_TAIL_DECLS(KYVO_CRF_##Name));
#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OutputKind, Models)          \
  kyvo::vireon::StatusCode EncodeDiff_##Average##_##Kind(                                        \
      uint8_t* data, uint8_t capacity,                                                           \
      uint8_t* length KYVO_CR_PAIR_HEAD_DECLS(Average, Differential)                             \
          KYVO_CR_PAIR_FLT_DECLS(Average, Differential) KYVO_CR_PAIR_TAIL_DECLS(Average, Differential));
#include "capi/control_requests_table.def"

}  // namespace kyvo::vireon6::capi
