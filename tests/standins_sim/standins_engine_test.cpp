// The stand-in plug-ins behind the simulation engine, which the test steps itself: creation,
// physics calls, robot frames in, status frames out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "capi/control_encoders.h"
#include "capi/default_frame_periods.h"
#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "kyvo/vireon6/networking/spn_frame_decoder.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "status_frames.h"
#include "stepped_engine_fixture.h"

namespace kyvo::test {
namespace {

using kyvo::vireon::platform::can::canframe_t;
namespace nw = vireon6::networking;

class StandinsEngineTest : public SteppedEngineTest {
 protected:
  // The latest frame of that index from that device, decoded as the robot side does.
  static double Read(const std::vector<canframe_t>& frames, uint32_t frameIndex, uint16_t model, uint32_t number,
                     uint16_t spn) {
    const uint32_t id = nw::FrameArbitrationId(frameIndex, model, number);
    // Searched from the back because the frames are in order of arrival, so the first match is the
    // newest.
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      if (it->arbId == id) return nw::FrameDecoder(*it).DecodeSignal(frameIndex, spn, nullptr, nullptr);
    }
    ADD_FAILURE() << "frame " << frameIndex << " of model " << model << " never sent";
    // NaN fails the caller's comparison too, even where it expects 0.0.
    return NAN;
  }
};

TEST_F(StandinsEngineTest, FerrikQDrivesItsDutyCycleWhileEnabled) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), 0);
  uint8_t data[8];
  uint8_t len = 0;
  vireon6::capi::EncodeDutyCycleOut(data, 8, &len, true, false, false, false, false, false, 0.5, false);
  // Sent once only: the device keeps the request through the disabled run and acts on it when
  // enable arrives.
  ASSERT_EQ(Engine().SendFrame(0x02041D41, data, len), 0);
  Run(300, false);
  auto frames = Drain();
  EXPECT_EQ(Read(frames, 61, 2, 1, 1772), 0.0) << "no enable, no output";

  Run(500, true);
  frames = Drain();
  // Half of the 12 V supply. The tolerance is wider than the 1e-9 used below because this value
  // has been through a frame's limited resolution.
  EXPECT_NEAR(Read(frames, 61, 2, 1, 1772), 6.0, 0.01);
  EXPECT_NEAR(Read(frames, 61, 2, 1, 1781), 12.0, 0.025);
  EXPECT_GT(Read(frames, 61, 2, 1, 1789), 10.0);
  EXPECT_GT(Read(frames, 61, 2, 1, 1790), 1.0);
  double v = 0;
  EXPECT_EQ(Engine().GetPhysicsValue(DeviceType::FerrikQ, 1, "MotorVoltage", &v), 0);
  EXPECT_NEAR(v, 6.0, 1e-9);
  EXPECT_EQ(Engine().SetPhysicsInput(DeviceType::FerrikQ, 1, "SupplyVoltage", 10.0), 0);
  // No step lies between the new supply and this read, so the output is worked out from the
  // present input: 0.5 x 10 V = 5 V.
  EXPECT_EQ(Engine().GetPhysicsValue(DeviceType::FerrikQ, 1, "MotorVoltage", &v), 0);
  EXPECT_NEAR(v, 5.0, 1e-9) << "half of the new supply";
  EXPECT_EQ(Engine().GetPhysicsValue(DeviceType::FerrikQ, 1, "Nope", &v), 1201);
  // The failed read also stays behind as the device's last error.
  EXPECT_EQ(Engine().GetLastError(DeviceType::FerrikQ, 1), 1201);
}

TEST_F(StandinsEngineTest, EachOfTheSevenModelsSendsItsFramesAtTheirPeriods) {
  struct Model {
    DeviceType kind;
    uint16_t code;
  } const models[] = {{DeviceType::FerrikQ, 2},   {DeviceType::Rotalis, 261}, {DeviceType::Ostrel2, 533},
                      {DeviceType::FerrikQE, 770}, {DeviceType::Farsel, 1034}, {DeviceType::Pindra, 1291},
                      {DeviceType::Glowen, 1558}};
  // Adding the kind gives each device a number of its own; kind 4, for instance, becomes device 7.
  for (const Model& m : models) ASSERT_EQ(Engine().CreateDevice(m.kind, 3 + static_cast<int>(m.kind)), 0);
  Run(1000, true);
  const auto frames = Drain();
  for (const Model& m : models) {
    SCOPED_TRACE("model " + std::to_string(m.code));
    const uint32_t number = 3 + static_cast<uint32_t>(m.kind);
    EXPECT_EQ(Read(frames, 319, m.code, number, 2051), 19.0);
    EXPECT_EQ(Read(frames, 2, m.code, number, 636), 1.0) << "reset flags";
    for (const auto& [frame, period] : nw::GetDefaultFramePeriods(m.code)) {
      const auto* layout = kyvo::simdevices::standins::FindStatusFrameLayout(frame);
      if (layout == nullptr || period == 0) continue;
      const uint32_t id = nw::FrameArbitrationId(frame, m.code, number);
      size_t n = 0;
      for (const canframe_t& f : frames) {
        if (f.arbId != id) continue;
        ++n;
        EXPECT_EQ(f.len, layout->length);
        EXPECT_NE(f.kind & 1u, 0u) << "CAN FD";
      }
      // The run lasts 1000 ms, so a frame with a period of 10 ms must appear exactly 100 times.
      EXPECT_EQ(n, 1000u / period) << "frame " << frame;
    }
  }
}

TEST_F(StandinsEngineTest, ADestroyedDeviceComesBackFresh) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::Rotalis, 4), 0);
  // Moves the position off zero, so that a device that came back with its old state would show 0.5
  // below.
  ASSERT_EQ(Engine().SetPhysicsInput(DeviceType::Rotalis, 4, "RawPosition", 0.5), 0);
  ASSERT_EQ(Engine().DestroyDevice(DeviceType::Rotalis, 4), 0);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::Rotalis, 4), 0);
  // Status frames go out without enable, and 20 ms covers the 10 ms default period of frame 63.
  Run(20, false);
  EXPECT_EQ(Read(Drain(), 63, 261, 4, 1953), 0.0) << "started anew";
  Engine().Clear();  // the plug-in keeps its devices; a new engine gets them back the same way
  ASSERT_EQ(Engine().CreateDevice(DeviceType::Rotalis, 4), 0);
  // 63 would still fit the six bits of a device number, yet creation refuses it.
  EXPECT_EQ(Engine().CreateDevice(DeviceType::Rotalis, 63), 1202) << "beyond the bus's device numbers";
}

}  // namespace
}  // namespace kyvo::test
