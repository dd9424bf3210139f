#pragma once
// The part of a legacy device's state block that the plug-in framework owns. Every legacy
// plug-in's state block (`SimDeviceState`) derives from it, so the framework can create,
// select and feed a device without knowing the firmware model behind it. The block's address
// is the device's handle.
#include <array>
#include <cstdint>

namespace kyvo::simdevices::legacy {

struct SimDeviceHeader;

// The host's frame sender and log hook, as the plug-in's export received them.
using SimSendFrameFn = int32_t (*)(uint32_t arbId, uint32_t length, const void* data, uint32_t flags);
using SimLogFn = uint32_t (*)(const char* format, uint32_t value);
// Takes the oldest frame the framework queued for `device`: the frame's id and full length,
// and min(destinationLength, length) data bytes. 0, or -1 when nothing is queued. Keyed by the
// device itself, not by a number, so a device that adopted a new number still reads its own
// queue.
using SimReceiveFn = int32_t (*)(SimDeviceHeader* device, uint32_t* arbId, uint32_t* length, void* destination,
                                 int32_t destinationLength);

inline constexpr uint32_t kNoListenId = 0xFFFFFFFFu;

struct SimDeviceHeader {
  uint32_t size = 0;  // the whole block's size in bytes
  SimSendFrameFn sendFrame = nullptr;
  SimLogFn log = nullptr;
  SimReceiveFn receive = nullptr;  // stored by Start
  int32_t lastError = 0;
  // Ids of frames of other devices that the firmware listens to; kNoListenId is none (also
  // before the firmware first runs). Written by the firmware model, read by GetWantedArbIds.
  std::array<uint32_t, 5> listenIds{kNoListenId, kNoListenId, kNoListenId, kNoListenId, kNoListenId};
  // The device's own 6-bit number as its firmware holds it (written when the firmware starts
  // and when it adopts a new number).
  uint16_t deviceNumber = 0;
  // Set by the framework once the firmware has been started.
  bool started = false;
};

}  // namespace kyvo::simdevices::legacy
