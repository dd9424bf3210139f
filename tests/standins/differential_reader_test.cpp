// Differential, compound and differential-follower frames read by the stand-in motor
// controllers: each acts as its single requests do.
#include <gtest/gtest.h>

#include <vector>

#include "capi/control_catalogue.h"
#include "capi/control_encoders.h"
#include "control_reader.h"

namespace kyvo::simdevices::standins {
namespace {

namespace capi = vireon6::capi;
// The two models differ in what they accept: the torque-current compound further down is read for
// the first and refused for the second.
constexpr uint8_t kDiffReaderQ = capi::ControlModel::FerrikQ;
constexpr uint8_t kDiffReaderQE = capi::ControlModel::FerrikQE;

// The id is the bare control id handed to the reader, not a full bus arbitration id.
struct Frame {
  uint32_t id;
  std::vector<uint8_t> data;
};

// The encoder gets a 64-byte buffer, the largest CAN FD payload, and the result is cut to the
// length it reports. The cut matters because Read passes the vector's size on as the frame length.
// If the encoder reports no length, the frame ends up empty.
template <class Encode>
Frame Encoded(uint32_t id, Encode&& encode) {
  Frame f{id, std::vector<uint8_t>(64)};
  uint8_t len = 0;
  EXPECT_EQ(encode(f.data.data(), 64, &len), 0);
  f.data.resize(len);
  return f;
}

// The mode starts at -99, which no test expects, so a reader that accepts a frame without setting
// the mode cannot pass a mode check by leaving a default in place.
AppliedControl Read(const Frame& f, uint8_t model = kDiffReaderQ) {
  AppliedControl out;
  out.controlMode = -99;
  EXPECT_TRUE(ReadControlFrame(f.id, f.data.data(), static_cast<uint32_t>(f.data.size()), model, out));
  return out;
}

// The plain request the differential and compound frames are measured against; only the output and
// the FOC flag vary.
Frame DutyCycle(double output, bool foc) {
  return Encoded(5, [&](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeDutyCycleOut(d, c, l, foc, false, false, false, false, false, output, false);
  });
}

TEST(DifferentialReader, CompoundCarriesTheAverageAndTheDifference) {
  // Average DutyCycleOut 0.5 with FOC, differential DutyCycleOut -0.25.
  const Frame open = Encoded(36, [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeDiff_DutyCycleOut_Open(d, c, l, true, false, false, false, false, false, 0.5, -0.25, false,
                                              false, false, false, false, false, false, false);
  });
  // The expected values come from reading the single request, not from the literals, so both sides
  // carry the same wire rounding and can be compared exactly.
  const AppliedControl single = Read(DutyCycle(0.5, true));
  const AppliedControl c = Read(open);
  EXPECT_EQ(c.request, OutputRequest::DutyCycle);
  EXPECT_EQ(c.output, single.output);
  EXPECT_EQ(c.controlMode, single.controlMode) << "the average request's mode, FOC included";
  EXPECT_EQ(c.differential, Read(DutyCycle(-0.25, false)).output);
  EXPECT_EQ(c.leader, -1);

  // A closed-loop half is that request's loop: on the differential axis for the differential
  // half, on the average for the average half.
  const Frame voltsThenPosition = Encoded(37, [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeDiff_VoltageOut_Position(d, c, l, false, false, false, false, false, false, 6.0, 1.0, 0.0,
                                                0.0, false, false, 1, false, false, false, false, false, false);
  });
  const AppliedControl vp = Read(voltsThenPosition);
  EXPECT_EQ(vp.request, OutputRequest::Voltage);
  EXPECT_NEAR(vp.output, 6.0, 0.001);
  // A closed-loop differential half puts its target in differentialLoop, so the open-loop
  // difference stays 0 even though the request asked for a position of 1.0.
  EXPECT_EQ(vp.differential, 0.0);
  EXPECT_EQ(vp.controlMode, 11);
  EXPECT_TRUE(vp.differentialPair);
  EXPECT_EQ(vp.differentialLoop.kind, LoopKind::Position);
  EXPECT_NEAR(vp.differentialLoop.target, 1.0, 1.0 / 2048);
  EXPECT_EQ(vp.differentialLoop.slot, 1);
  EXPECT_EQ(vp.differentialLoop.output, OutputRequest::Voltage);
  // Each half reports its own mode: 11 is a plain voltage output for the average, 12 a voltage
  // position loop for the difference.
  EXPECT_EQ(vp.differentialMode, 12);

  const Frame positionThenOpen = Encoded(36, [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeDiff_PositionDutyCycle_Open(d, c, l, false, 0, false, false, false, false, 3.0, 0.0, 0.0, 0.2,
                                                   false, false, false, false, false, false, false, false, false);
  });
  // The mirror case: the average is now the loop, and the open difference of 0.2 lands in the
  // plain field while the differential loop stays None.
  const AppliedControl po = Read(positionThenOpen);
  EXPECT_EQ(po.request, OutputRequest::ClosedLoop);
  EXPECT_EQ(po.loop.kind, LoopKind::Position);
  EXPECT_NEAR(po.loop.target, 3.0, 1.0 / 2048);
  EXPECT_EQ(po.loop.output, OutputRequest::DutyCycle);
  EXPECT_NEAR(po.differential, 0.2, 1.0 / 16384);
  EXPECT_EQ(po.differentialLoop.kind, LoopKind::None);
  EXPECT_EQ(po.controlMode, 4);

  const Frame bothClosed = Encoded(37, [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeDiff_KinetraExpoVoltage_Velocity(d, c, l, false, 0, false, false, false, false, 1.0, 0.0,
                                                        2.0, 0.0, 0.0, false, false, false, 0, false, false, false,
                                                        false, false, false);
  });
  const AppliedControl bc = Read(bothClosed);
  EXPECT_EQ(bc.request, OutputRequest::ClosedLoop);
  EXPECT_EQ(bc.loop.kind, LoopKind::Position) << "a profile holds its final target";
  EXPECT_EQ(bc.loop.output, OutputRequest::Voltage);
  EXPECT_EQ(bc.differentialLoop.kind, LoopKind::Velocity);
  EXPECT_NEAR(bc.differentialLoop.target, 2.0, 1.0 / 2048);
  // The loop kind alone no longer shows that a profile was asked for; the mode still does, 35 here
  // against 12 for a plain voltage position loop.
  EXPECT_EQ(bc.controlMode, 35);
}

// Refusals must return false and leave the caller's control as it was. The same frame is first
// read successfully, so each refusal below comes from the one thing changed: the model, the length
// or the mode byte.
TEST(DifferentialReader, CompoundRefusals) {
  const Frame tc = Encoded(38, [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeDiff_TorqueCurrentFOC_Open(d, c, l, false, false, false, false, false, false, 1.0, 1.0, 0.0,
                                                  2.0, 1.0, 0.0, false, false, false, false, false, false);
  });
  EXPECT_EQ(Read(tc).request, OutputRequest::TorqueCurrent);
  AppliedControl untouched;
  // A marker value: it is checked once after all three refusals, so a write by any of them to the
  // output shows up there.
  untouched.output = 42.0;
  AppliedControl out = untouched;
  EXPECT_FALSE(ReadControlFrame(tc.id, tc.data.data(), 18, kDiffReaderQE, out)) << "no torque current on the external-motor model";
  EXPECT_FALSE(ReadControlFrame(tc.id, tc.data.data(), 17, kDiffReaderQ, out)) << "short of its mode bytes";
  std::vector<uint8_t> unknownMode = tc.data;
  // Index 17 is the last of the 18 bytes passed, which is also why a length of 17 is too short
  // above.
  unknownMode[17] = 99;
  EXPECT_FALSE(ReadControlFrame(tc.id, unknownMode.data(), 18, kDiffReaderQ, out));
  EXPECT_EQ(out.output, 42.0);
}

TEST(DifferentialReader, DifferentialRequestsActAsTheirSingleTwins) {
  // The open-loop average output drives like DutyCycleOut or VoltageOut; the differential
  // position is a position loop of the same output kind with the differential slot.
  const Frame duty = Encoded(24, [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeDifferentialDutyCycle(d, c, l, true, 1, false, false, false, false, 0.5, 2.0, false, false);
  });
  const AppliedControl dc = Read(duty);
  const AppliedControl single = Read(DutyCycle(0.5, true));
  EXPECT_EQ(dc.request, single.request);
  EXPECT_EQ(dc.output, single.output);
  EXPECT_EQ(dc.controlMode, single.controlMode);
  // The 2.0 is a position target, not an open-loop difference, so it appears only in the
  // differential loop.
  EXPECT_EQ(dc.differential, 0.0);
  EXPECT_EQ(dc.differentialLoop.kind, LoopKind::Position);
  EXPECT_NEAR(dc.differentialLoop.target, 2.0, 1.0 / 2048);
  EXPECT_EQ(dc.differentialLoop.slot, 1);
  EXPECT_EQ(dc.differentialLoop.output, OutputRequest::DutyCycle);

  const Frame volts = Encoded(25, [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeDifferentialVoltage(d, c, l, false, 0, false, false, false, false, -12.0, -0.25, false, false);
  });
  // Read as the external-motor model, which refuses torque current but takes voltage requests.
  const AppliedControl v = Read(volts, kDiffReaderQE);
  EXPECT_EQ(v.request, OutputRequest::Voltage);
  EXPECT_NEAR(v.output, -12.0, 0.001);
  EXPECT_EQ(v.controlMode, 11);

  // Closed-loop kinds run their single twin's loop on the average and report its mode.
  const Frame kinetraVelocity = Encoded(34, [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeDifferentialKinetraVelocityDutyCycle(d, c, l, false, 1, 1, false, false, false, 5.0, 0.0,
                                                            false, false, false);
  });
  const AppliedControl kv = Read(kinetraVelocity);
  EXPECT_EQ(kv.request, OutputRequest::ClosedLoop);
  // The profiled velocity request is read as a plain velocity loop on its final target of 5.0,
  // while mode 28 still tells it from an unprofiled one, which is 5 for duty cycle.
  EXPECT_EQ(kv.loop.kind, LoopKind::Velocity);
  EXPECT_NEAR(kv.loop.target, 5.0, 1.0 / 2048);
  EXPECT_EQ(kv.loop.slot, 1);
  EXPECT_EQ(kv.differentialLoop.kind, LoopKind::Position);
  EXPECT_EQ(kv.differentialLoop.slot, 1);
  EXPECT_EQ(kv.controlMode, 28);
  const Frame position = Encoded(27, [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeDifferentialPositionVoltage(d, c, l, false, 0, 1, false, false, false, 1.0, 0.0, false,
                                                   false, false);
  });
  EXPECT_EQ(Read(position).controlMode, 12);
}

// Three follower requests share id 23, so the reader has to tell them apart by payload, and the
// mode is 23 for all of them.
TEST(DifferentialReader, DifferentialFollowersNameTheirLeader) {
  const Frame opposed = Encoded(23, [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeDifferentialFollower(d, c, l, 5, 1);
  });
  const AppliedControl o = Read(opposed);
  EXPECT_EQ(o.leader, 5);
  EXPECT_TRUE(o.opposed);
  EXPECT_EQ(o.follows, Follows::DifferentialOutput);
  const Frame strict = Encoded(23, [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeDifferentialStrictFollower(d, c, l, 62);
  });
  const AppliedControl s = Read(strict, kDiffReaderQE);
  EXPECT_EQ(s.leader, 62);
  // The strict encoder takes only a leader and no direction, so the reading must come out as not
  // opposed.
  EXPECT_FALSE(s.opposed);
  EXPECT_TRUE(s.strict);
  // The plain followers share the id and follow their leader's output, not its differential one.
  const Frame plain = Encoded(23, [](uint8_t* d, uint8_t c, uint8_t* l) { return capi::EncodeFollower(d, c, l, 5, 1); });
  const AppliedControl p = Read(plain);
  EXPECT_EQ(p.leader, 5);
  EXPECT_TRUE(p.opposed);
  // Leader 5 and the opposed flag match the first frame exactly, so this field is what separates a
  // plain follower from a differential one.
  EXPECT_EQ(p.follows, Follows::Output);
  // Every follower runs as a follower.
  EXPECT_EQ(o.controlMode, 23);
  EXPECT_EQ(s.controlMode, 23);
  EXPECT_EQ(p.controlMode, 23);
}

}  // namespace
}  // namespace kyvo::simdevices::standins
