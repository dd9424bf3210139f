/* The control-request exports of the tools library: c_kyvo_vireon6_RequestControl<Name>
 * for every request of control_requests_table.def, c_kyvo_vireon6_RequestControlEmpty,
 * Usable from C and C++.
 *
 * and c_kyvo_vireon6_RequestControlDiff_<Average>_<Kind> for every compound differential
 * request (the fields of its average request, then those of its differential request, each
 * named after its request: AverageRequest_<Field>, DifferentialRequest_<Field>).
 *
 * Every export takes the network name (not null; "" is the default bus) and the device hash,
 * then the request's integer-class fields and its floating fields: the first eight
 * integer-class parameters, then UpdateFreqHz and the floating fields, then the remaining
 * integer-class ones. UpdateFreqHz 0 sends the frame once; any other value sends it
 * periodically at that rate, held to 20..1000 Hz; NaN is refused with -1002.
 *
 * The LED animations are sent on control id 176 + Slot; a Slot outside 0..7 is refused with
 * -1002 before anything else, and nothing is recorded.
 *
 * Results: 0; -1002 for a null network name, a device hash whose type does not fit an
 * arbitration id or with any of bits 23-31 set, or a NaN frequency; -10023 for a follower leader outside 0..62; -10015 for a
 * periodic payload over 8 bytes on a network that is not CAN FD; -1001 when the bus refused.
 * Except for the first two refusals, the request is recorded as the device's active control
 * (stopping the periodic frames of the requests it excludes) before any other check. */
#ifndef KYVO_CAPI_CONTROL_EXPORTS_H
#define KYVO_CAPI_CONTROL_EXPORTS_H

#ifdef __cplusplus
#include <cstdint>
extern "C" {
#else
#include <stdbool.h>
#include <stdint.h>
#endif

#include "capi/control_request_macros.h"
#include "platform/export.h"

/* Stops every control of the device on that network (periodic frames of every exclusive
   group member and of every active control) and forgets them; sends nothing. UpdateFreqHz is
   not used. 0, or -1002 for a null network name or an unaddressable device hash. */
KYVO_EXPORT int32_t c_kyvo_vireon6_RequestControlEmpty(const char* network, uint32_t deviceHash,
                                                       double UpdateFreqHz);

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

#ifdef __cplusplus
}
#endif

#endif /* KYVO_CAPI_CONTROL_EXPORTS_H */
