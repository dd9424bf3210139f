#pragma once
// Fixture of the tests that drive one started device (7) of a build of the legacy motor
// controller's plug-in through its exported table with raw frames: sending, passes of 1 ms,
// enable and control words, and parameter writes.
#include "control_frames.h"
#include "plugin_fixture.h"

namespace kyvo::test {

template <class Kind>
class LegacyDeviceTestOf : public LegacyPluginTest<Kind> {
 protected:
  using Base = LegacyPluginTest<Kind>;
  using typename Base::SimDeviceState;
  using Base::api;
  using Base::Select;
  static constexpr uint32_t kN = 7;

  void SetUp() override {
    Base::SetUp();
    h = this->Started(kN);
  }

  // A frame to the device: `baseId` is the motor controller's id, sent with the plug-in's
  // device type.
  void Send(uint32_t baseId, const legacy_frames::Data& d, uint32_t length = 8) {
    api.RobotFrameIn(Kind::OwnId(baseId) | kN, length, d.data());
  }
  void Enable() { api.RobotFrameIn(legacy_frames::kEnable, 8, legacy_frames::kEnableData.data()); }
  void Passes(int n) {
    for (int i = 0; i < n; ++i) api.Update(h, 1);
  }
  // Enable and control word together, then one pass.
  void Drive(const legacy_frames::Data& word) {
    Enable();
    Send(legacy_frames::kNewerControl, word);
    Passes(1);
  }
  // Keeps driving `word`: enable every 40 ms, the control word every 10 ms.
  void Hold(const legacy_frames::Data& word, int ms) {
    for (int t = 0; t < ms; ++t) {
      if (t % 40 == 0) Enable();
      if (t % 10 == 0) Send(legacy_frames::kNewerControl, word);
      Passes(1);
    }
  }
  // A parameter write frame, served by one pass of `dtMs`.
  void WriteParam(uint16_t number, uint8_t ordinal, uint32_t value, uint16_t dtMs = 1) {
    Send(legacy_frames::kParamWrite, legacy_frames::ParamData(number, ordinal, value));
    api.Update(h, dtMs);
  }
  SimDeviceState& S() { return Select(h); }

  void* h = nullptr;
};

using LegacyDeviceTest = LegacyDeviceTestOf<FerrikBPluginKind>;

}  // namespace kyvo::test
