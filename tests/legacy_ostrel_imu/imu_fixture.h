#pragma once
// Fixture of the tests that drive the legacy IMU's plug-in through its exported table: a host
// whose frame sender records every frame (and can be told to refuse), helpers for the
// parameter frames, and a small ISO 15765-2 tester for the diagnostic service.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "imu_plugin.h"
#include "sim/sim_plugin_interface.h"
#include "support/plugin_physics.h"

namespace kyvo::test {

struct ImuFrame {
  uint32_t arbId = 0;
  std::vector<uint8_t> data;
};
using Bytes = std::vector<uint8_t>;

class OstrelImuTest : public ::testing::Test, protected PluginPhysics {
 protected:
  using SimDeviceState = simdevices::ostrelimu::SimDeviceState;

  static inline std::vector<ImuFrame> sent;
  static inline bool refuse = false;

  static int32_t CaptureSend(uint32_t arbId, uint32_t length, const void* data, uint32_t) {
    if (refuse) return -1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    sent.push_back(ImuFrame{arbId, Bytes(bytes, bytes + length)});
    return 0;
  }
  static uint32_t Log(const char*, uint32_t value) { return value; }

  void SetUp() override {
    sent.clear();
    refuse = false;
    const _SimLibInterface_t host{&CaptureSend, &Log};
    ASSERT_EQ(SIMULATION_OstrelIMU_InitLibrary(host, api), 0);
  }

  // Creates and starts device `id` (a device held from before starts anew); its handle.
  void* Started(int32_t id) {
    void* handle = nullptr;
    if (api.Create(id, &handle) != 0) {
      handle = simdevices::ostrelimu::FindOstrelImuDevice(static_cast<uint32_t>(id));
    }
    uint32_t number = static_cast<uint32_t>(id);
    EXPECT_EQ(api.Start(handle, &number), 0);
    return handle;
  }
  static SimDeviceState& State(void* handle) { return *static_cast<SimDeviceState*>(handle); }

  void Step(void* handle, uint16_t dtMs, int passes = 1) {
    for (int i = 0; i < passes; ++i) ASSERT_EQ(api.Update(handle, dtMs), 0);
  }
  void Robot(uint32_t arbId, const Bytes& data) {
    api.RobotFrameIn(arbId, static_cast<uint32_t>(data.size()), data.data());
  }
  // Frames sent so far with this id.
  static std::vector<Bytes> SentWith(uint32_t arbId) {
    std::vector<Bytes> out;
    for (const ImuFrame& f : sent) {
      if (f.arbId == arbId) out.push_back(f.data);
    }
    return out;
  }

  // The eight data bytes of a parameter frame.
  static Bytes Param(uint16_t key, int32_t value, uint8_t byte7 = 0) {
    const auto u = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(key >> 4), static_cast<uint8_t>((key & 0x0F) << 4), static_cast<uint8_t>(u >> 24),
            static_cast<uint8_t>(u >> 16),   static_cast<uint8_t>(u >> 8),           static_cast<uint8_t>(u),
            0,                               byte7};
  }
  // Sends a parameter write (or read) to device `n`, runs one pass and returns the answer
  // (empty when none came).
  Bytes ParamExchange(void* handle, uint32_t n, const Bytes& data, bool write = true) {
    sent.clear();
    Robot((write ? 0x15042C80u : 0x15042C00u) + n, data);
    Step(handle, 0);
    Step(handle, 0);  // the answer leaves at the next pump
    const auto answers = SentWith(0x15042C40u + n);
    return answers.empty() ? Bytes{} : answers.back();
  }

  // A diagnostic exchange over ISO 15765-2: sends `request` on `requestId`, gives flow
  // control to a long answer, and returns the answer that came on `responseId` within
  // `passes` 1 ms passes (empty when none came).
  Bytes Diagnose(void* handle, uint32_t requestId, uint32_t responseId, const Bytes& request, int passes = 60) {
    sent.clear();
    if (request.size() <= 7) {
      Bytes sf{static_cast<uint8_t>(request.size())};
      sf.insert(sf.end(), request.begin(), request.end());
      sf.resize(8, 0xAA);
      Robot(requestId, sf);
    } else {
      Bytes ff{static_cast<uint8_t>(0x10 | (request.size() >> 8)), static_cast<uint8_t>(request.size() & 0xFF)};
      ff.insert(ff.end(), request.begin(), request.begin() + 6);
      Robot(requestId, ff);
      Step(handle, 1);
      Step(handle, 1);
      const auto fc = SentWith(responseId);
      EXPECT_FALSE(fc.empty()) << "flow control for the request";
      if (fc.empty() || fc.front()[0] != 0x30) return {};
      uint8_t sn = 1;
      for (size_t at = 6; at < request.size(); at += 7, sn = (sn + 1) & 0x0F) {
        Bytes cf{static_cast<uint8_t>(0x20 | sn)};
        for (size_t i = at; i < at + 7; ++i) cf.push_back(i < request.size() ? request[i] : 0xAA);
        Robot(requestId, cf);
      }
      sent.clear();
    }
    Bytes answer;
    size_t expected = 0;
    size_t seen = 0;
    for (int pass = 0; pass < passes; ++pass) {
      Step(handle, 1);
      const auto frames = SentWith(responseId);
      for (; seen < frames.size(); ++seen) {
        const Bytes& f = frames[seen];
        const uint8_t type = f[0] >> 4;
        if (type == 0) return Bytes(f.begin() + 1, f.begin() + 1 + f[0]);
        if (type == 1) {
          expected = static_cast<size_t>((f[0] & 0x0F) << 8 | f[1]);
          answer.assign(f.begin() + 2, f.end());
          Robot(requestId, {0x30, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
        } else if (type == 2) {
          answer.insert(answer.end(), f.begin() + 1, f.end());
          if (answer.size() >= expected) {
            answer.resize(expected);
            return answer;
          }
        }
      }
    }
    return {};
  }

};

}  // namespace kyvo::test
