#pragma once
#ifdef __cplusplus
#include <string>
#endif

#include "platform/export.h"
#include "platform/status_code.h"

// The device hash: one 32-bit word that addresses a current-generation device.
//   bits 0-5   device number (0 to 63)
//   bits 6-21  model code; its low byte is the device type of the device's arbitration ids,
//              its high byte tells models of one device type apart
//   bit 22     context flag (1 for the diagnostics context)
//   bits 23-31 zero
#ifdef __cplusplus
namespace kyvo::vireon6::networking {

using _device_hash_t = uint32_t;

// Who addresses the device: the robot program (0) or the diagnostics server (1).
enum _Context : int32_t {
  ContextRobotProgram = 0,
  ContextDiagnostics = 1,
};

// True, with the code written, when the text names a model: after lower-casing it equals a
// model text, or contains a model text followed by a blank. Models are tried in a fixed
// order and the first one named wins, so "ferrik qe" is never taken for "ferrik q".
// False, with nothing written, otherwise (also for an empty or null text).
bool ModelCodeFromName(const char* modelText, uint16_t* modelCode);

// Builds the hash. Checks in this order: null output -> InternalError, context other than 0
// or 1 -> InvalidContext, text naming no model -> InternalError, device number outside 0..63
// -> InvalidParamValue (a wrapped number would address another device). The output is written
// only on success.
KYVO_EXPORT kyvo::vireon::StatusCode EncodeDeviceHash(_Context context, int deviceNumber, const char* modelText,
                                                      uint32_t* hash);

// Splits the hash into device number, model code and context. -1 (nothing written) when any
// output is null, else 0. The model code is not checked.
KYVO_EXPORT int DecodeDeviceHash(uint32_t hash, uint32_t* deviceNumber, uint16_t* modelCode, int32_t* context);

// True when the hash addresses a device: its model code is one of the models and none of its
// unused bits is set. No model has code 0, the hash a caller passes on after its number was
// refused: every export that takes a hash refuses one that addresses nothing, sending nothing,
// rather than answer OK for a frame no device reads.
KYVO_EXPORT bool AddressesDevice(uint32_t hash) noexcept;

// The same split inline, for paths that split a hash on every call (signal reads).
inline constexpr uint32_t kDeviceHashNumberMask = 0x3F;
inline constexpr int kDeviceHashModelShift = 6;
inline constexpr uint32_t kDeviceHashModelMask = 0xFFFF;
inline constexpr uint32_t kDeviceHashContextBit = 0x400000;
// Zero in every device hash. No arbitration id carries them: a hash with one set names the
// frames of the device without them, yet under a key of its own wherever hashes are keys.
inline constexpr uint32_t kDeviceHashUnusedBits = 0xFF800000;
struct DeviceHashFields {
  uint32_t deviceNumber;
  uint16_t modelCode;
  int32_t context;
};
constexpr DeviceHashFields DeviceHashFieldsOf(uint32_t hash) noexcept {
  return {hash & kDeviceHashNumberMask, static_cast<uint16_t>((hash >> kDeviceHashModelShift) & kDeviceHashModelMask),
          (hash & kDeviceHashContextBit) != 0 ? 1 : 0};
}

}  // namespace kyvo::vireon6::networking
#endif  // __cplusplus

// Usage reports to the robot framework. No framework listens in the delivered builds: both
// forms do nothing and return 0.
#ifdef __cplusplus
namespace kyvo::vireon::platform {

KYVO_EXPORT int FRC_Report(int resource, int instance, const std::string& context, int a, int b,
                           const char* feature);
// Names the resource by model text (compared as given, without lower-casing).
KYVO_EXPORT int FRC_Report(const std::string& modelText, int instance, const std::string& context, int a, int b,
                           const char* feature);

}  // namespace kyvo::vireon::platform
#endif  // __cplusplus

// Reports the device's use, then encodes its hash in context 0. The network name does not
// enter the hash. A null model text or network name gives InvalidParamValue (-1002) and
// writes nothing; the other statuses are those of EncodeDeviceHash.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_encode_device(int deviceNumber, const char* modelText, const char* networkName,
                                                   uint32_t* hash);
