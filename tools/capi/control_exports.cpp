/*
 * Gives every request in the table a C function that encodes it and sends it to a device. The
 * table is expanded three times: to redeclare the functions, to check their parameter counts, and
 * to define them. A call goes through RunControlExport, which checks the arguments, builds the
 * arbitration id, has the lambda fill the frame, and hands frame and encoder status on for
 * sending. The empty request takes a separate path that only cancels.
 */
#include "capi/control_exports.h"

#include "capi/control_dispatch.h"
#include "capi/control_encoders.h"
#include "capi/control_request_macros.h"

// The declarations of control_exports.h are written out by the header generator; the same
// declarations expanded here from the table must agree with them, or a C function is declared
// twice with different parameters and the build stops.
extern "C" {
// These declarations also give the definitions further down their C linkage, since those stand
// outside any extern "C" block.
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models)     \
  KYVO_EXPORT int32_t c_kyvo_vireon6_RequestControl##Name(                                          \
      const char* network, uint32_t deviceHash KYVO_CR_FIELD_HEAD_DECLS(KYVO_CRF_##Name),            \
      double UpdateFreqHz KYVO_CR_FIELD_FLT_DECLS(KYVO_CRF_##Name) KYVO_CR_FIELD_TAIL_DECLS(KYVO_CRF_##Name));
#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OutputKind, Models)                   \
  KYVO_EXPORT int32_t c_kyvo_vireon6_RequestControlDiff_##Average##_##Kind(                               \
      const char* network, uint32_t deviceHash KYVO_CR_PAIR_HEAD_DECLS(Average, Differential),            \
      double UpdateFreqHz KYVO_CR_PAIR_FLT_DECLS(Average, Differential)                                   \
          KYVO_CR_PAIR_TAIL_DECLS(Average, Differential));
#include "capi/control_requests_table.def"
}

namespace {

using kyvo::vireon::platform::can::canframe_t;
using kyvo::vireon::platform::can::kMaxFdPayload;
namespace capi = kyvo::vireon6::capi;

// The C boundary allows at most eight floating parameters in registers on every target
// the kit runs on; with more, the listed order would no longer match declaration order.
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models)       \
  static_assert(1 KYVO_CRF_##Name(KYVO_CR_COUNT_FLT) <= 8, #Name ": too many floating parameters"); \
  static_assert(0 KYVO_CRF_##Name(KYVO_CR_COUNT_INT) <= 32, #Name ": too many integer parameters");
// The count starts at 1 for UpdateFreqHz and adds the floating fields of both requests: 3 and 4
// make 8 and pass, 4 and 4 make 9 and stop the build. The integer count leaves out network and
// deviceHash.
#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OutputKind, Models)                 \
  static_assert(1 KYVO_CR_PAIR(Average, Differential, KYVO_CR_COUNT_FLT) <= 8,                        \
                "Diff_" #Average "_" #Kind ": too many floating parameters");                         \
  static_assert(0 KYVO_CR_PAIR(Average, Differential, KYVO_CR_COUNT_INT) <= 32,                       \
                "Diff_" #Average "_" #Kind ": too many integer parameters");
#include "capi/control_requests_table.def"

}  // namespace

// Written by hand because there is no payload to encode and no frame to send, so it must repeat
// the argument checks that RunControlExport makes for the others.
int32_t c_kyvo_vireon6_RequestControlEmpty(const char* network, uint32_t deviceHash, double) {
  // Refused before the registry is touched, so active requests keep running. An empty name passes,
  // as it means the default bus.
  if (network == nullptr || !capi::IsAddressableDeviceHash(deviceHash)) {
    return kyvo::vireon::StatusCode::InvalidParamValue;
  }
  // An exception must not cross into a C caller.
  try {
    capi::CancelControls(network, deviceHash);
  } catch (...) {
    // Nothing reports a failure here: the stops that ran are what could be done.
  }
  // Also reached after a caught exception, so 0 says that the arguments were accepted, not that
  // each stop succeeded.
  return kyvo::vireon::StatusCode::OK;
}

// The precheck runs before the network and hash checks because the control id may depend on an
// argument: an LED animation with Slot 3 uses id 176 + 3 = 179, and a Slot outside 0..7 must not
// form an id. An encoder failure does not return early; its status goes to SendControlFrame, which
// marks the request active first. The lambda may capture by reference because it runs before
// RunControlExport returns.
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models)                 \
  int32_t c_kyvo_vireon6_RequestControl##Name(                                                                \
      const char* network, uint32_t deviceHash KYVO_CR_FIELD_HEAD_DECLS(KYVO_CRF_##Name),                      \
      double UpdateFreqHz KYVO_CR_FIELD_FLT_DECLS(KYVO_CRF_##Name) KYVO_CR_FIELD_TAIL_DECLS(KYVO_CRF_##Name)) { \
    KYVO_CR_PRECHECK(IdRule)                                                                                  \
    return capi::RunControlExport(network, deviceHash, KYVO_CR_CONTROL_ID(IdRule), UpdateFreqHz,             \
                                  [&](canframe_t& frame) {                                                    \
                                    return capi::Encode##Name(frame.data, kMaxFdPayload,                      \
                                                              &frame.len KYVO_CR_FIELD_HEAD_ARGS(KYVO_CRF_##Name) \
                                                                  KYVO_CR_FIELD_FLT_ARGS(KYVO_CRF_##Name)         \
                                                                      KYVO_CR_FIELD_TAIL_ARGS(KYVO_CRF_##Name));  \
                                  });                                                                         \
  }
// The pair shares one control id, so it is recorded as a single active request. Its 18-byte
// payload exceeds a classic frame's 8, so a periodic send needs a CAN FD network and otherwise
// gives -10015.
#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OutputKind, Models)                          \
  int32_t c_kyvo_vireon6_RequestControlDiff_##Average##_##Kind(                                                  \
      const char* network, uint32_t deviceHash KYVO_CR_PAIR_HEAD_DECLS(Average, Differential),                   \
      double UpdateFreqHz KYVO_CR_PAIR_FLT_DECLS(Average, Differential)                                          \
          KYVO_CR_PAIR_TAIL_DECLS(Average, Differential)) {                                                      \
    return capi::RunControlExport(network, deviceHash, KYVO_CR_CONTROL_ID(IdRule), UpdateFreqHz,                 \
                                  [&](canframe_t& frame) {                                                       \
                                    return capi::EncodeDiff_##Average##_##Kind(                                   \
                                        frame.data, kMaxFdPayload,                                               \
                                        &frame.len KYVO_CR_PAIR_HEAD_ARGS(Average, Differential)                 \
                                            KYVO_CR_PAIR_FLT_ARGS(Average, Differential)                         \
                                                KYVO_CR_PAIR_TAIL_ARGS(Average, Differential));                  \
                                  });                                                                            \
  }
#include "capi/control_requests_table.def"
