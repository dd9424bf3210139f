// Control frames as the kit's encoders write them, read by the stand-in motor controllers.
#include <gtest/gtest.h>

#include <string>

#include "capi/control_catalogue.h"
#include "capi/control_encoders.h"
#include "control_reader.h"

namespace kyvo::simdevices::standins {
namespace {

namespace capi = vireon6::capi;
// Frames are read as one of these two models. The same bytes can be accepted for one and refused
// for the other, as the torque-current test shows.
constexpr uint8_t kQ = capi::ControlModel::FerrikQ;
constexpr uint8_t kQE = capi::ControlModel::FerrikQE;

TEST(ControlReader, OpenLoopOutputsComeBackWithinOneCount) {
  // Each row goes through the encoder and back through the reader. The id picks both the encoder
  // and how the reader takes the payload, and foc changes only the reported mode: 3 becomes 7 for
  // duty cycle, 11 becomes 15 for volts. The tolerance is in the output's own unit, and a duty
  // cycle of 3.0 comes back as 1.0.
  struct Case {
    const char* what;
    double output;
    bool foc;
    uint32_t id;
    OutputRequest request;
    double expected;
    double tolerance;
    int32_t mode;
  } const cases[] = {
      {"duty 0.5", 0.5, false, 5, OutputRequest::DutyCycle, 0.5, 1.0 / 16384, 3},
      {"duty -0.25 FOC", -0.25, true, 5, OutputRequest::DutyCycle, -0.25, 1.0 / 16384, 7},
      {"duty beyond 1", 3.0, false, 5, OutputRequest::DutyCycle, 1.0, 1.0 / 16384, 3},
      {"volts 6", 6.0, false, 6, OutputRequest::Voltage, 6.0, 0.001, 11},
      {"volts -31.5 FOC", -31.5, true, 6, OutputRequest::Voltage, -31.5, 0.001, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t data[8];
    uint8_t len = 0;
    // Any id but 5 falls to the voltage encoder, so a row for another request needs its own branch
    // here.
    if (c.id == 5) {
      ASSERT_EQ(capi::EncodeDutyCycleOut(data, 8, &len, c.foc, false, false, false, false, false, c.output, false), 0);
    } else {
      ASSERT_EQ(capi::EncodeVoltageOut(data, 8, &len, c.foc, false, false, false, false, false, c.output, false), 0);
    }
    AppliedControl out;
    ASSERT_TRUE(ReadControlFrame(c.id, data, len, kQ, out));
    EXPECT_EQ(out.request, c.request);
    EXPECT_NEAR(out.output, c.expected, c.tolerance);
    EXPECT_EQ(out.controlMode, c.mode);
  }
}

TEST(ControlReader, TorqueCurrentOnlyOnTheModelThatHasIt) {
  uint8_t data[8];
  uint8_t len = 0;
  ASSERT_EQ(capi::EncodeTorqueCurrentFOC(data, 8, &len, false, false, false, false, false, false, -12.34, 1.0, 0.0), 0);
  AppliedControl out;
  ASSERT_TRUE(ReadControlFrame(7, data, len, kQ, out));
  EXPECT_EQ(out.request, OutputRequest::TorqueCurrent);
  EXPECT_NEAR(out.output, -12.34, 0.01);
  EXPECT_EQ(out.controlMode, 19);
  AppliedControl untouched;
  // A marker value: a refused frame must leave the caller's control as it was, so a reader that
  // wrote the output before checking the model would fail below.
  untouched.output = 42;
  EXPECT_FALSE(ReadControlFrame(7, data, len, kQE, untouched)) << "FerrikQE has no torque-current control";
  EXPECT_EQ(untouched.output, 42);
}

TEST(ControlReader, NeutralCoastAndBrakeAreToldApart) {
  uint8_t data[8];
  uint8_t len = 0;
  // One control is reused for all three reads, so each must overwrite the request and mode the
  // last one left. Coast and neutral share id 3, which leaves only the payload to tell them apart.
  AppliedControl out;
  ASSERT_EQ(capi::EncodeCoastOut(data, 8, &len, false), 0);
  ASSERT_TRUE(ReadControlFrame(3, data, len, kQE, out));
  EXPECT_EQ(out.request, OutputRequest::Coast);
  EXPECT_EQ(out.controlMode, 25);
  ASSERT_EQ(capi::EncodeNeutralOut(data, 8, &len, false), 0);
  ASSERT_TRUE(ReadControlFrame(3, data, len, kQE, out));
  EXPECT_EQ(out.request, OutputRequest::Neutral);
  EXPECT_EQ(out.controlMode, 1);
  ASSERT_EQ(capi::EncodeStaticBrake(data, 8, &len, false), 0);
  ASSERT_TRUE(ReadControlFrame(4, data, len, kQE, out));
  EXPECT_EQ(out.request, OutputRequest::StaticBrake);
  EXPECT_EQ(out.controlMode, 2);
}

TEST(ControlReader, RefusesShortPayloadsUnknownIdsAndModelsWithoutControls) {
  uint8_t data[8] = {};
  AppliedControl out;
  EXPECT_FALSE(ReadControlFrame(5, data, 7, kQ, out)) << "short payload";
  EXPECT_FALSE(ReadControlFrame(2, data, 8, kQ, out)) << "no request has id 2";
  EXPECT_FALSE(ReadControlFrame(5, data, 8, 0, out)) << "a model that accepts no controls";
  // The length is a full 8 here, so the length check can't catch this; the null pointer needs its
  // own.
  EXPECT_FALSE(ReadControlFrame(5, nullptr, 8, kQ, out));
  // A closed-loop request: the device runs the loop (closed_loop_test.cpp) and reports the mode.
  EXPECT_TRUE(ReadControlFrame(9, data, 8, kQ, out));
  EXPECT_EQ(out.request, OutputRequest::ClosedLoop);
  EXPECT_EQ(out.loop.kind, LoopKind::Position);
  // The payload is all zeros, yet the mode moves off its default of 1, so accepting the frame did
  // set it.
  EXPECT_EQ(out.controlMode, 12) << "PositionVoltage";
}

}  // namespace
}  // namespace kyvo::simdevices::standins
