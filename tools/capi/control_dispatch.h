#pragma once
// The common frame of every control export: arbitration ids from the device hash, the
// exclusive request groups per model, the registry of active requests per device and
// network, and the one-shot or periodic send.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>

#include "platform/can/can_frame.h"
#include "platform/device_hash.h"
#include "platform/export.h"
#include "platform/status_code.h"
#include "platform/threading/pi_mutex.h"

// Frame index of a device frame; a control request's frame index is its control id.
using _EVFrameIndex_t = uint32_t;

namespace kyvo::vireon6::capi {

using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::canframe_t;
using ControlId = _EVFrameIndex_t;

// Model codes of the devices that have exclusive request groups.
inline constexpr uint16_t kModelFerrikQ = 2;
inline constexpr uint16_t kModelFerrikQE = 770;
inline constexpr uint16_t kModelGlowen = 1558;

// Update frequencies of periodic control frames are held to this range (hertz).
inline constexpr double kMinUpdateFreqHz = 20.0;
inline constexpr double kMaxUpdateFreqHz = 1000.0;

// Status of a periodic registration whose payload does not fit a classic CAN frame while
// the network is not CAN FD: refused instead of failing later in the scheduler.
inline constexpr int32_t kPayloadNeedsCanFd = StatusCode::InvalidSize;

// A hash addresses a device only when its model code is a model's and its unused bits are
// clear (with one set, the device's frames would have an active-request set of their own, and
// a second control of one exclusive group could keep running). Every model's device type fits
// the five type bits of a 29-bit arbitration id.
inline bool IsAddressableDeviceHash(uint32_t hash) noexcept { return networking::AddressesDevice(hash); }

// 29-bit id of the control frame `id` of the device (the hash must be addressable): device
// number, manufacturer 4, API field (context flag, control id + 112), device type.
uint32_t ControlArbitrationId(uint32_t hash, ControlId id);

// Period in whole milliseconds of a periodic control frame sent at `hz` (not NaN, not 0).
int32_t ControlPeriodMs(double hz);

// Exclusive request groups of a model, in stored order (empty for models without groups).
using ControlGroup = std::span<const ControlId>;
std::span<const ControlGroup> ExclusiveGroups(uint16_t modelCode);
// The first group of the model that holds `id` (itself included), or empty.
ControlGroup ConflictingRequests(uint32_t deviceHash, ControlId id);

// The control ids active on one device on one network; its mutex is held from marking a
// request to the end of its send, and taken before the network state manager's.
using ActiveRequestIds = std::unordered_set<ControlId>;
using ActiveRequestSet = kyvo::DataMutex<ActiveRequestIds>;

// Finds or creates the set of (device hash, network); the empty name is the default bus.
// Never null; the set lives until the library unloads. Finding an existing set takes no lock.
ActiveRequestSet* GetActiveRequestSet(uint32_t deviceHash, std::string_view network);

// With the set's mutex held: makes `id` active, stopping the periodic frames it excludes.
void MarkActiveRequest(ActiveRequestIds& ids, const std::string& network, uint32_t deviceHash, ControlId id);

// Stops the device's periodic frame of control id `id` on that network.
StatusCode StopControlFrame(const std::string& network, uint32_t deviceHash, ControlId id);

// Marks `id` active for the device, then returns `encoded` if the encoder failed, -1002 for
// a NaN frequency, or sends the frame once (0 Hz) or periodically. Null network and
// unaddressable hashes are the caller's to refuse.
StatusCode SendControlFrame(const char* network, uint32_t deviceHash, ControlId id, const canframe_t& frame,
                            StatusCode encoded, double updateFreqHz);

// Stops every control of the device on that network and forgets them.
void CancelControls(const char* network, uint32_t deviceHash);

// Runs one control export: refuses a null network name and an unaddressable hash with
// -1002, builds the frame of control id `id`, lets `encode` fill it and sends it. No
// exception leaves.
template <class Encode>
int32_t RunControlExport(const char* network, uint32_t deviceHash, ControlId id, double updateFreqHz,
                         Encode&& encode) noexcept {
  try {
    if (network == nullptr || !IsAddressableDeviceHash(deviceHash)) return StatusCode::InvalidParamValue;
    canframe_t frame{};
    frame.arbId = ControlArbitrationId(deviceHash, id);
    const StatusCode encoded = encode(frame);
    return SendControlFrame(network, deviceHash, id, frame, encoded, updateFreqHz);
  } catch (...) {
    return StatusCode::TxFailed;
  }
}

}  // namespace kyvo::vireon6::capi

// The first exclusive group of the device's model that holds the control id, in stored
// order and including the id; empty when none does. Points into a static table.
KYVO_EXPORT std::span<const _EVFrameIndex_t> c_kyvo_vireon6_GetConflictingRequests(uint32_t deviceHash,
                                                                                   _EVFrameIndex_t controlId);
