#pragma once
// Stand-in devices stepped by the test on one simulated bus: every device sees every robot
// frame and hears the others' status frames, and the robot side feeds enable as it steps them.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "capi/config_transfer.h"
#include "capi/control_catalogue.h"
#include "capi/control_dispatch.h"
#include "standin_device.h"
#include "request_fields.h"

namespace kyvo::simdevices::standins::stepped {

// The bus takes every frame a device sends.
inline int32_t Accept(uint32_t, uint32_t, const void*, uint32_t) { return 0; }

struct Bus {
  explicit Bus(std::vector<StandinDevice*> on) : devices(std::move(on)) {
    current = this;
    for (StandinDevice* d : devices) d->SetPeerLookup(&Peer);
  }
  ~Bus() { current = nullptr; }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  static const StandinDevice* Peer(int32_t kind, uint32_t number) {
    for (const StandinDevice* d : current->devices) {
      if (d->Traits().kind == kind && d->DeviceNumber() == number) return d;
    }
    return nullptr;
  }

  // The control frame `encode` fills, with control id `id`, to device `to`.
  template <class Encode>
  void Send(const StandinDevice& to, vireon6::capi::ControlId id, Encode&& encode) {
    uint8_t data[64];
    uint8_t len = 0;
    ASSERT_EQ(encode(data, 64, &len), 0);
    const uint32_t hash = to.DeviceNumber() | uint32_t{to.Traits().modelCode} << 6;
    for (StandinDevice* d : devices) {
      d->RobotFrame(vireon6::capi::ControlArbitrationId(hash, id), len, data, &Accept);
    }
  }
  // The same, the request named by its name.
  template <class Encode>
  void Send(const StandinDevice& to, std::string_view request, Encode&& encode) {
    const vireon6::capi::ControlRequestInfo* info = vireon6::capi::FindControlRequest(request);
    ASSERT_NE(info, nullptr) << request;
    Send(to, info->controlId, std::forward<Encode>(encode));
  }

  // `ms` steps of 1 ms of every device, in the order given, with the enable frame every 40 ms.
  void Run(int ms) {
    const uint8_t enable[8] = {0x35, 0x00, 0x80};
    for (int t = 0; t < ms; ++t) {
      for (StandinDevice* d : devices) {
        if (t % 40 == 0) d->RobotFrame(StandinDevice::kEnableFrameId, 8, enable, &Accept);
        d->Update(1, &Accept);
      }
    }
  }

  static inline Bus* current = nullptr;
  std::vector<StandinDevice*> devices;
};

// The raw configuration value of a real value: its single-precision bits.
inline int32_t FloatRaw(float f) { return std::bit_cast<int32_t>(f); }

// Writes configuration values (raw, by signal number) to `d`, which takes them.
inline void Configure(StandinDevice& d, std::vector<_ConfigAllElement> records) {
  const std::vector<uint8_t> reply =
      d.HandleConfigMessage(vireon6::networking::BuildConfigSetRequest(std::move(records), false));
  ASSERT_FALSE(reply.empty());
  ASSERT_EQ(reply.at(0), 0x05) << "a positive answer";
}

}  // namespace kyvo::simdevices::standins::stepped
