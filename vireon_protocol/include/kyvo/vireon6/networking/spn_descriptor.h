#pragma once
// Signal descriptors: for a signal number and a network type, where the signal sits in a device's
// frames, how its bits become a value, its range, units text and value-to-text routine.
//
// Lookups read constant tables only: they never allocate, never lock and never throw, and any
// thread may call them at any time. Units texts are constants whose pointers stay valid for the
// library's lifetime.
#include "kyvo/vireon6/networking/spn_signal_value.h"
#include "platform/export.h"
#ifdef __cplusplus
#include "kyvo/vireon6/networking/spn_value_text.h"
#include "platform/status_code.h"

namespace kyvo::vireon6::networking {

// Index of one frame of a device model; status frames and control requests share the numbering.
using _EVFrameIndex_t = uint32_t;

// Network type, read as a set of bits: bit 0 asks for the CAN 2.0 place, bit 1 for the CAN FD
// place. A bus reports 1 or 2; 3 (both bits) is used where only the units matter, and 0 asks for
// no place at all. Any other value is refused by the lookups with InvalidParamValue.
inline constexpr int32_t kNetworkTypeCan20 = 1;
inline constexpr int32_t kNetworkTypeCanFD = 2;
inline constexpr int32_t kNetworkTypeBoth = 3;

// How the field of a descriptor decodes. 0 and 1 mean the signal has no place on the network
// type asked for (a real-valued or a discrete signal).
enum SpnDecodeKind : uint32_t {
  kSpnDecodeRealUnplaced = 0,
  kSpnDecodeDiscreteUnplaced = 1,
  kSpnDecodeSigned = 2,
  kSpnDecodeUnsigned = 3,
  kSpnDecodeFloat = 4,
  kSpnDecodeBit = 5,
};

// Signal numbers 0 .. kSpnTableSize - 1 may have a descriptor; larger numbers never do.
inline constexpr uint32_t kSpnTableSize = 10151;

// What one lookup fills. A default-constructed descriptor is the preset the lookups expect:
// everything zero and status StatusCodeNotInitialized.
struct SpnDescriptor {
  uint32_t spn = 0;                 // the signal described
  uint32_t deviceHash = 0;          // never written by a lookup; the signal read keeps its device here
  double minimum = 0.0;             // lower clamp of the decoded value
  double maximum = 0.0;             // upper clamp of the decoded value
  SignalValue* valueRecord = nullptr;  // the caller's answer record given to the lookup (may be null)
  _EVFrameIndex_t frameIndex = 0;   // frame that carries the signal on the network type asked for
  uint32_t decodeKind = 0;          // SpnDecodeKind
  uint16_t bitOffset = 0;           // least significant bit of the field, from bit 0 of byte 0
  uint16_t bitLength = 0;           // number of bits of the field
  double scale = 0.0;               // factor applied to the raw field
  double offset = 0.0;              // added after scaling
  kyvo::vireon::StatusCode status = kyvo::vireon::StatusCode::StatusCodeNotInitialized;
};

// --- Signal lookups -------------------------------------------------------------------------

// Runs the descriptor of `spn` for `networkType`:
//  - known signal: writes the units text into `info` (when given) and, when `info` and `toText`
//    are both given, the value-to-text routine into *toText; writes number, range, `info`,
//    decode kind 0/1, scale 1, offset 0 and status 0; then the place (frame, kind 2..5, bits,
//    scale and offset) when the network type has a bit the signal answers to.
//  - no descriptor: the empty units text into `info` (when given), `info` into valueRecord and
//    status SignalLookupFailed; nothing else.
//  - network type outside 0..3: status InvalidParamValue, nothing else.
void FillSpnDescriptor(SpnDescriptor& descriptor, uint16_t spn, int32_t networkType, SignalValue* info,
                       SpnValueToText* toText) noexcept;

// InvalidParamValue for a null descriptor (nothing written); otherwise FillSpnDescriptor without
// a routine slot, returning the descriptor's status.
kyvo::vireon::StatusCode LookupSpnDescriptor(uint16_t spn, int32_t networkType, SpnDescriptor* descriptor,
                                             SignalValue* info) noexcept;
// The same, handing out the value-to-text routine (only when `info` is given too).
kyvo::vireon::StatusCode LookupSpnDescriptorWithText(uint16_t spn, int32_t networkType,
                                                     SpnDescriptor* descriptor, SignalValue* info,
                                                     SpnValueToText* toText) noexcept;

// --- Variant signals --------------------------------------------------------------------------
// Some signals share one field and differ in scale, range and units; a selector signal of the
// same frame says which one the device sends.

// For a member of a variant group, runs the descriptor of the group's selector signal; for any
// other number sets only the status, SignalLookupFailed.
void FillVariantSelectorDescriptor(SpnDescriptor& descriptor, uint16_t spn, int32_t networkType) noexcept;
kyvo::vireon::StatusCode LookupVariantSelectorDescriptor(uint16_t spn, int32_t networkType,
                                                         SpnDescriptor* descriptor) noexcept;

// For a member of a variant group and a selector value that picks a member, runs the picked
// member's descriptor with `info` and `toText`; otherwise sets only the status, SignalLookupFailed.
void FillVariantDescriptor(SpnDescriptor& descriptor, uint16_t spn, uint16_t selectorValue, int32_t networkType,
                           SignalValue* info, SpnValueToText* toText) noexcept;
kyvo::vireon::StatusCode LookupVariantDescriptor(uint16_t spn, uint16_t selectorValue, int32_t networkType,
                                                 SpnDescriptor* descriptor, SignalValue* info) noexcept;
kyvo::vireon::StatusCode LookupVariantDescriptorWithText(uint16_t spn, uint16_t selectorValue,
                                                         int32_t networkType, SpnDescriptor* descriptor,
                                                         SignalValue* info, SpnValueToText* toText) noexcept;

// --- Frame timestamps ---------------------------------------------------------------------------

// For a frame that carries the device's own timestamp, runs the descriptor of that timestamp
// signal; for any other frame sets only the status, SignalLookupFailed.
void FillFrameTimestampDescriptor(SpnDescriptor& descriptor, _EVFrameIndex_t frameIndex,
                                  int32_t networkType) noexcept;
kyvo::vireon::StatusCode LookupFrameTimestampDescriptor(_EVFrameIndex_t frameIndex, int32_t networkType,
                                                        SpnDescriptor* descriptor) noexcept;

}  // namespace kyvo::vireon6::networking
#endif  // __cplusplus

// Writes the units text of signal `spn` into `info` (a null `info` is allowed and gets nothing).
// Returns 0 for a known signal, SignalLookupFailed (with the empty units text) for a number
// without a descriptor, InvalidParamValue for a network type outside 0..3 (nothing written).
KYVO_C_EXPORT int32_t c_kyvo_vireon6_get_rets(uint16_t spn, int32_t networkType,
                                              KYVO_SIGNAL_RECORD(SignalValue) * info);
