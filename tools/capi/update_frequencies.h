#pragma once
// Update frequencies of status signals. A caller chooses how often the frame that carries a
// signal is sent; several signals share a frame, so the library remembers, per device,
// network and frame, the period asked for each signal and gives the frame the shortest
// nonzero one. A chosen period reaches the device as one configuration value (signal 991:
// frame index in the low 16 bits, period in the high 16 bits).
//
// Lock order: the update-period manager's device mutex, then a frame's writer lock, then the
// custom-period lock, then the configuration writer's cache lock. Nothing waits for the
// device mutex while holding a writer lock or the custom-period lock: a device is registered
// with the manager only after both are released. The custom-period lock is not held across
// a write to a device; the writer lock of the frame is.
#include "platform/export.h"

#ifdef __cplusplus
#include <functional>
#include <map>
#include <string>

#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "platform/status_code.h"
#include "platform/threading/pi_mutex.h"

namespace kyvo::vireon6::networking {

// Period of a frequency: 0 Hz (and NaN) gives 0, a frame that is not sent; up to 4 Hz 250 ms;
// from 1000 Hz 1 ms; otherwise (1 / f) * 1000 truncated to whole milliseconds.
uint16_t FrequencyToPeriodMs(double frequencyHz) noexcept;
// The way back: 0 ms gives 0 Hz, any other period 1 / (p / 1000).
double PeriodMsToFrequency(uint16_t periodMs) noexcept;

// One frame of one device on one network. Ordered by device hash, then frame index as a
// signed number, then network name byte by byte.
struct FramePeriodKey {
  uint32_t deviceHash = 0;
  std::string network;
  _EVFrameIndex_t frameIndex = 0;

  friend bool operator<(const FramePeriodKey& a, const FramePeriodKey& b) noexcept {
    if (a.deviceHash != b.deviceHash) return a.deviceHash < b.deviceHash;
    const auto fa = static_cast<int32_t>(a.frameIndex);
    const auto fb = static_cast<int32_t>(b.frameIndex);
    if (fa != fb) return fa < fb;
    return a.network < b.network;
  }
};

// Signal number to the period asked for it.
using SignalPeriods = std::map<uint16_t, uint16_t>;
using CustomFramePeriodMap = std::map<FramePeriodKey, SignalPeriods>;

// A device on a bus as its records name it: the key of the bus the network name reaches (not
// the name's spelling: the empty name and the default bus's, an adapter's aliases, every name
// in the simulation build) and the hash without its context flag, which makes no other
// device. So the signals of one frame share one record however the caller names the frame.
struct RecordOwner {
  uint32_t deviceHash = 0;
  std::string network;
};
// InvalidParamValue for a null name or a hash of no device, InvalidNetwork for a name that
// reaches no bus.
vireon::StatusCode ResolveRecordOwner(const char* network, uint32_t deviceHash, RecordOwner& owner);

// Smallest nonzero period of a record, or 0 when every signal asked for 0.
uint16_t EffectivePeriod(const SignalPeriods& record) noexcept;

// The process-wide custom frame periods and their lock. Created on first use and never
// destroyed, so the update-period manager's thread can never reach a destroyed map, whatever
// order the process tears its objects down in.
kyvo::DataMutex<CustomFramePeriodMap>& CustomFramePeriods();

// Empties the custom frame periods (tests).
void ClearCustomFramePeriods();

// The frame that carries `spn` on `network` (by the network's type), or 0 when the signal
// has no frame there. SignalLookupFailed for a signal number the descriptors do not know.
vireon::StatusCode FindSignalFrame(const char* network, uint16_t spn, _EVFrameIndex_t& frameIndex);

// Records the period asked for one signal. A new record registers the device with the
// update-period manager, after the lock is released. What reaches the device is written by
// WriteRecordedFramePeriod, which reads the record again.
void RecordSignalPeriod(const std::string& network, uint32_t deviceHash, _EVFrameIndex_t frameIndex,
                            uint16_t spn, uint16_t periodMs);

// Registers a device with the update-period manager (created and started on first use).
// Must not be called with the custom-period lock held.
void RegisterWithUpdatePeriodMgr(uint32_t deviceHash, const std::string& network);

// The period a frame's record holds: the effective period of the record, or the model's
// default for the frame when there is none.
uint16_t RecordedFramePeriod(const FramePeriodKey& key);

// Writes the frame's recorded period to the device, one writer per frame at a time, the
// period read once this writer has the frame: whatever threads write the frame at once, the
// last write carries what the record holds when it starts.
vireon::StatusCode WriteRecordedFramePeriod(int32_t context, const FramePeriodKey& key, double timeoutSeconds);

// Writes one frame period to the device with the configuration writer (re-sent even when the
// device is known to hold it); the writer's status.
vireon::StatusCode WriteFramePeriod(int32_t context, const char* network, uint32_t deviceHash,
                                    _EVFrameIndex_t frameIndex, uint16_t periodMs, double timeoutSeconds);

// The model code of a device hash (bits 6-21).
uint16_t DeviceModelCode(uint32_t deviceHash) noexcept;

// Keeps the first failure of a series of writes that all run whatever the earlier ones gave.
inline void KeepFirstFailure(vireon::StatusCode& first, vireon::StatusCode status) noexcept {
  if (first == vireon::StatusCode::OK) first = status;
}

// Forgets the device's chosen frequencies and writes every frame's default period, as
// c_kyvo_vireon6_ResetUpdateFrequencies does, asking `givenUp` before each write: once it
// answers true, the writes left are not made and the call answers AppIsTerminating (a device
// that does not answer would otherwise hold its caller a write time-out per frame).
vireon::StatusCode ResetUpdateFrequenciesUnless(const char* network, uint32_t deviceHash, double timeoutSeconds,
                                                const std::function<bool()>& givenUp);

// False for a hash that addresses no device (AddressesDevice): nothing is recorded for it.
bool IsAddressableDeviceHash(uint32_t deviceHash) noexcept;

}  // namespace kyvo::vireon6::networking
#endif  // __cplusplus

// One signal of one device, for setting many signals' frequencies at once.
typedef struct NetworkSignalRef {
  const char* network;
  uint32_t deviceHash;
  uint16_t spn;
} NetworkSignalRef;

// `context` is 0 for the robot program; timeoutSeconds bounds each configuration write (see
// c_kyvo_vireon6_set_configs). A frequency of 0 Hz stops the frame; any other is held to
// 4..1000 Hz (whole milliseconds). Statuses: 0; -1002 (InvalidParamValue) for a null network,
// a NaN frequency or a device hash that cannot be addressed; the signal lookup's status for
// a signal with no frame on that bus; else the first failed write.
//
// Records the frequency asked for the signal and writes the frame's period to the device:
// the shortest nonzero one asked for any signal the frame carries.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_SetUpdateFrequency(int32_t context, const char* network, uint32_t deviceHash,
                                                        uint16_t spn, double frequencyHz, double timeoutSeconds);
// The same for `count` signals, each frame written once; a refused entry leaves the whole call
// without effect. 0 for count 0.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_SetUpdateFrequencyForAll(int32_t context, const NetworkSignalRef* signals,
                                                              size_t count, double frequencyHz,
                                                              double timeoutSeconds);
// The frequency in Hz of the frame that carries the signal: the one asked for, else the
// model's default; 0 for a frame that is not sent or a signal with no frame.
KYVO_C_EXPORT double c_kyvo_vireon6_GetUpdateFrequency(const char* network, uint32_t deviceHash, uint16_t spn);
// Forgets the device's chosen frequencies and writes every frame's default period.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_ResetUpdateFrequencies(int32_t context, const char* network,
                                                            uint32_t deviceHash, double timeoutSeconds);
// Writes the device's chosen periods again (after the device restarted).
KYVO_C_EXPORT int32_t c_kyvo_vireon6_ResendUpdateFrequencies(int32_t context, const char* network,
                                                             uint32_t deviceHash, double timeoutSeconds);
