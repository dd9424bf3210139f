/*
 * Owns a plug-in's simulated devices and routes calls and frames to them. A device is created,
 * then started, then updated; the host's frames wait in its queue until the firmware pulls them
 * through ReceiveFrame. One mutex guards the device and handle maps, the queues and the current
 * device. It is released before the model's start, tick and physics calls, because the firmware
 * takes it again when it reads frames.
 */
#include "legacy_framework/sim_device_registry.h"

#include <algorithm>
#include <cstring>

#include "platform/status_code.h"

namespace kyvo::simdevices::legacy {
namespace {

using vireon::StatusCode;

constexpr uint32_t kAllDevices = 0x3F;
// Bits 8 to 23 of the requests on the transport channel that serves a device's confirmed new
// number: offered to every device whatever the device field.
constexpr uint32_t kRenumberChannel = 0x04F9;

SimRxFrame MakeFrame(uint32_t arbId, uint32_t length, const void* data) {
  SimRxFrame frame;
  frame.arbId = arbId;
  // The stored length is capped at the frame's data size, which also bounds the copy below.
  frame.length = std::min<uint32_t>(length, static_cast<uint32_t>(frame.data.size()));
  if (data != nullptr) std::memcpy(frame.data.data(), data, frame.length);
  return frame;
}

}  // namespace

void SimDeviceRegistry::SetHost(const _SimLibInterface_t& host) {
  std::lock_guard lock(mutex_);
  sendFrame_ = host.SendFrame;
  log_ = host.Log;
}

SimDeviceHeader* SimDeviceRegistry::NewDevice(uint32_t id) {
  if (id > kMaxDeviceId) return nullptr;
  std::lock_guard lock(mutex_);
  if (devices_.contains(id)) return nullptr;
  LegacyFirmwareModel::StatePtr state = model_.newState();
  SimDeviceHeader* header = state.get();
  // The host's functions are copied at creation, so SetHost has to run before the first device is
  // made; a later call reaches only devices created after it.
  header->sendFrame = sendFrame_;
  header->log = log_;
  // Until the firmware starts, frames reach the device by the number it was created with.
  header->deviceNumber = static_cast<uint16_t>(id);
  Device& device = devices_[id];
  device.state = std::move(state);
  device.id = id;
  // The block's address leads back to the creation id, which stays the key in both maps even when
  // the firmware adopts another number.
  handles_[header] = id;
  return header;
}

// The caller must hold the mutex. The handle is only compared as a key and not dereferenced, so an
// unknown pointer gives null.
SimDeviceRegistry::Device* SimDeviceRegistry::Lookup(void* handle) {
  const auto h = handles_.find(handle);
  if (h == handles_.end()) return nullptr;
  const auto d = devices_.find(h->second);
  return d == devices_.end() ? nullptr : &d->second;
}

SimDeviceHeader* SimDeviceRegistry::SelectDevice(void* handle) {
  std::lock_guard lock(mutex_);
  Device* device = Lookup(handle);
  if (device == nullptr) return nullptr;
  // The device stays current after the call, which is how GetLastError knows whose error to
  // report. An unknown handle leaves the previous selection in place.
  current_ = device->state.get();
  return current_;
}

SimDeviceHeader* SimDeviceRegistry::Find(uint32_t deviceId) const {
  std::lock_guard lock(mutex_);
  const auto d = devices_.find(deviceId);
  return d == devices_.end() ? nullptr : d->second.state.get();
}

int32_t SimDeviceRegistry::Create(int32_t deviceId, void** handle) {
  if (handle == nullptr) return StatusCode::InvalidParamValue;
  *handle = nullptr;
  try {
    // A negative id wraps to a large unsigned value, so NewDevice's range check handles it too.
    // Null covers both an id that is out of range and one already in use.
    SimDeviceHeader* state = NewDevice(static_cast<uint32_t>(deviceId));
    if (state == nullptr) return StatusCode::SimDeviceAlreadyExists;
    *handle = state;
    return StatusCode::OK;
  } catch (...) {
    return StatusCode::GeneralError;
  }
}

int32_t SimDeviceRegistry::Start(void* handle) {
  SimDeviceHeader* state = nullptr;
  uint32_t id = 0;
  {
    std::lock_guard lock(mutex_);
    Device* device = Lookup(handle);
    if (device == nullptr) return StatusCode::SimDeviceNotFound;
    state = device->state.get();
    id = device->id;
    // False only on the first start, when the block is still as newState made it and frames queued
    // since creation are kept for the firmware.
    if (state->started) {
      // Started again (the engine forgot the device and creates it anew): a power cycle. The
      // firmware starts from a cleared block, and frames queued while it was forgotten are
      // not for the new run.
      model_.powerOn(*state);
      device->queue.clear();
    }
    state->receive = receive_;
    state->started = true;
    current_ = state;
  }
  // The firmware is started with the creation id, even if the header still holds a number adopted
  // in an earlier run.
  model_.start(*state, static_cast<uint16_t>(id));
  return StatusCode::OK;
}

int32_t SimDeviceRegistry::Update(void* handle, uint16_t dtMs) {
  SimDeviceHeader* state = SelectDevice(handle);
  if (state == nullptr) return StatusCode::SimDeviceNotFound;
  // The firmware pass takes the registry mutex itself when it pulls its frames.
  model_.tick(*state, dtMs);
  return StatusCode::OK;
}

int32_t SimDeviceRegistry::SetPhysicsInput(void* handle, size_t nameLength, const char* name, double value) {
  SimDeviceHeader* state = SelectDevice(handle);
  if (state == nullptr) return StatusCode::SimDeviceNotFound;
  // Only a null name with a length is refused; null with length 0 is a valid empty string_view.
  if (name == nullptr && nameLength != 0) return StatusCode::SimPhysicsTypeNotSupported;
  return model_.setPhysicsInput(*state, std::string_view(name, nameLength), value);
}

int32_t SimDeviceRegistry::GetPhysicsValue(void* handle, size_t nameLength, const char* name, double* value) {
  SimDeviceHeader* state = SelectDevice(handle);
  if (state == nullptr) return StatusCode::SimDeviceNotFound;
  if ((name == nullptr && nameLength != 0) || value == nullptr) {
    return state->lastError = StatusCode::SimPhysicsTypeNotSupported;
  }
  return model_.getPhysicsValue(*state, std::string_view(name, nameLength), value);
}

int32_t SimDeviceRegistry::GetLastError() const {
  std::lock_guard lock(mutex_);
  return current_ == nullptr ? 0 : current_->lastError;
}

// The caller must hold the mutex, and log_ is called while it is held. The dropped count runs on
// across restarts, since Start clears the queue but not the count.
void SimDeviceRegistry::Enqueue(Device& device, const SimRxFrame& frame) {
  // A device whose firmware does not read keeps the newest frames; the oldest make room.
  if (device.queue.size() >= kQueueLimit) {
    device.queue.pop_front();
    ++device.dropped;
    if (log_ != nullptr) log_("Dropped the oldest buffered frame (%i)\n", static_cast<uint32_t>(device.dropped));
  }
  device.queue.push_back(frame);
}

int32_t SimDeviceRegistry::RobotFrameIn(uint32_t arbId, uint32_t length, const void* data) {
  if (data == nullptr && length != 0) return StatusCode::OK;
  try {
    const SimRxFrame frame = MakeFrame(arbId, length, data);
    // The low six bits are the device number: id 0x0004F905 has field 5, yet bits 8 to 23 are
    // 0x04F9, so it goes to every device.
    const uint32_t field = arbId & 0x3Fu;
    const bool everyDevice = field == kAllDevices || ((arbId >> 8) & 0xFFFFu) == kRenumberChannel;
    std::lock_guard lock(mutex_);
    for (auto& [id, device] : devices_) {
      // Matching asks the model for its present number, so a device created as 3 that now holds 5
      // receives frames for 5. Several devices may match, and each gets its own copy.
      if (everyDevice || model_.answersTo(*device.state, field)) Enqueue(device, frame);
    }
  } catch (...) {
    // Out of memory: the frame is lost, as on a bus that is too busy.
  }
  return StatusCode::OK;
}

int32_t SimDeviceRegistry::DeviceFrameIn(uint32_t arbId, uint32_t length, const void* data, uint32_t deviceId) {
  if (data == nullptr && length != 0) return StatusCode::OK;
  try {
    const SimRxFrame frame = MakeFrame(arbId, length, data);
    std::lock_guard lock(mutex_);
    // Looked up by creation id, without comparing the frame's device field, so renumbering does
    // not affect delivery.
    const auto d = devices_.find(deviceId);
    if (d != devices_.end()) Enqueue(d->second, frame);
  } catch (...) {
  }
  return StatusCode::OK;
}

int32_t SimDeviceRegistry::GetWantedArbIds(void* handle, std::vector<uint32_t>* ids) {
  SimDeviceHeader* state = nullptr;
  {
    std::lock_guard lock(mutex_);
    Device* device = Lookup(handle);
    if (device == nullptr) return StatusCode::SimDeviceNotFound;
    state = device->state.get();
  }
  if (ids == nullptr) return StatusCode::InvalidParamValue;
  try {
    // Ids are appended to whatever the caller's vector already holds.
    for (const uint32_t id : state->listenIds) {
      if (id != kNoListenId) ids->push_back(id);
    }
  } catch (...) {
    return StatusCode::GeneralError;
  }
  return StatusCode::OK;
}

int32_t SimDeviceRegistry::ReceiveFrame(SimDeviceHeader* state, uint32_t* arbId, uint32_t* length,
                                        void* destination, int32_t destinationLength) {
  if (state == nullptr || arbId == nullptr || length == nullptr) return -1;
  std::lock_guard lock(mutex_);
  const auto h = handles_.find(state);
  if (h == handles_.end()) return -1;
  Device& device = devices_.at(h->second);
  if (device.queue.empty()) return -1;
  const SimRxFrame& frame = device.queue.front();
  *arbId = frame.arbId;
  *length = frame.length;
  // A negative size counts as no room. With 8 bytes of room, a 64-byte frame copies 8 bytes but
  // still reports length 64, and the rest goes with the pop.
  const auto room = static_cast<uint32_t>(std::max(destinationLength, 0));
  if (destination != nullptr) std::memcpy(destination, frame.data.data(), std::min(room, frame.length));
  // Popped last, because frame refers to the queue's front element.
  device.queue.pop_front();
  return 0;
}

size_t SimDeviceRegistry::QueuedFrames(uint32_t deviceId) const {
  std::lock_guard lock(mutex_);
  const auto d = devices_.find(deviceId);
  // An unknown id gives 0, the same as an empty queue.
  return d == devices_.end() ? 0 : d->second.queue.size();
}

uint64_t SimDeviceRegistry::DroppedFrames(uint32_t deviceId) const {
  std::lock_guard lock(mutex_);
  const auto d = devices_.find(deviceId);
  return d == devices_.end() ? 0 : d->second.dropped;
}

}  // namespace kyvo::simdevices::legacy
