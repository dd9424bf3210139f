// Feedback-sensor selection of the legacy motor controller over scripted sensor models.
#include <gtest/gtest.h>

#include "legacy_firmware/firmware_arith.h"
#include "legacy_firmware/sensor_select.h"

namespace legacy = kyvo::simdevices::legacy;
using legacy::SensorSelect;

namespace {

// Sensor models that hold what they are given.
struct FakeSensors final : legacy::SensorInputs {
  // The setters write straight into these fields, so a test can read back exactly what
  // SensorSelect stored, before any offset, inversion or coefficient is applied on reading.
  int32_t quadPos = 0, quadVel = 0, analogPos = 0, analogVel = 0, pwPos = 0, pwVel = 0;
  int32_t remotePos[2] = {}, remoteVel[2] = {};
  bool remoteValid[2] = {true, true};
  int quadResets = 0;

  int32_t QuadraturePosition() const override { return quadPos; }
  void SetQuadraturePosition(int32_t p) override { quadPos = p; }
  int32_t QuadratureVelocity() const override { return quadVel; }
  void ResetQuadratureTracking() override { ++quadResets; }
  int32_t AnalogPosition() const override { return analogPos; }
  void SetAnalogPosition(int32_t p) override { analogPos = p; }
  int32_t AnalogVelocity() const override { return analogVel; }
  int32_t PulseWidthPosition() const override { return pwPos; }
  void SetPulseWidthPosition(int32_t p) override { pwPos = p; }
  int32_t PulseWidthVelocity() const override { return pwVel; }
  // The index selects one of two remote sensors and must be 0 or 1.
  int32_t RemotePosition(int s) const override { return remotePos[s]; }
  int32_t RemoteVelocity(int s) const override { return remoteVel[s]; }
  bool RemoteValid(int s) const override { return remoteValid[s]; }
};

// The two inversion bits act as an exclusive or: either one alone flips the sign, both together
// leave it.
constexpr uint32_t kInvertA = 1u << 6;
constexpr uint32_t kInvertB = 1u << 7;

class SensorSelectTest : public ::testing::Test {
 protected:
  // Each source gets its own value, so a read from the wrong sensor shows up. The analog and
  // pulse-width positions have bits above their raw width, which makes masked and unmasked reads
  // differ.
  void SetUp() override {
    in.quadPos = 1000;
    in.quadVel = 40;
    in.analogPos = 0x1234;  // raw 10 bits: 0x234
    in.analogVel = 7;
    in.pwPos = 0x5678;  // raw 12 bits: 0x678
    in.pwVel = -9;
    in.remotePos[0] = 111;
    in.remotePos[1] = 222;
    in.remoteVel[0] = 11;
    in.remoteVel[1] = 22;
    sel.analogOffset = 6;
    sel.pulseWidthOffset = -8;
    sel.PulseWidthDefaults();
  }
  FakeSensors in;
  SensorSelect sel;
};

// A coefficient of 0 means no scaling, and other values multiply by coefficient / 65536 and round
// down. With 65535, 1000 gives 999.98 and so 999. Inversion comes first, so -1000 with 32769 gives
// -500.02 and floors to -501.
TEST_F(SensorSelectTest, PrimaryReadsByCodeInversionAndCoefficient) {
  struct Case {
    const char* what;
    uint8_t code;
    uint32_t flags;
    uint16_t coefficient;
    int32_t position, velocity;
  };
  const Case cases[] = {
      {"quadrature", 0, 0, 0, 1000, 40},
      {"quadrature inverted by bit 6", 0, kInvertA, 0, -1000, -40},
      {"bits 6 and 7 both set cancel", 0, kInvertA | kInvertB, 0, 1000, 40},
      {"coefficient halves", 0, 0, 32768, 500, 20},
      {"coefficient 65535 takes a little off", 0, 0, 65535, 999, 39},
      {"coefficient floors negative values", 0, kInvertA, 32769, -501, -21},
      {"analog with offset", 2, 0, 0, 0x1234 + 6, 7},
      {"analog raw", 2, SensorSelect::kRawSensorBit, 0, 0x234, 7},
      {"tach is never inverted", 4, kInvertB, 0, 0, 0},
      {"pulse width with offset", 8, 0, 0, 0x5678 - 8, -9},
      {"pulse width raw", 8, SensorSelect::kRawSensorBit, 0, 0x678, -9},
      {"remote 0", 11, 0, 0, 111, 11},
      {"remote 1 inverted", 12, kInvertA, 0, -222, -22},
      {"no sensor", 14, 0, 0, 0, 0},
      {"unknown code", 5, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    sel.selection = c.code;
    sel.configFlags = c.flags;
    sel.primaryCoefficient = c.coefficient;
    EXPECT_EQ(sel.PrimaryPosition(in), c.position) << c.what;
    EXPECT_EQ(sel.PrimaryVelocity(in), c.velocity) << c.what;
  }
  EXPECT_EQ(sel.Position(in, 0, false, 65535), 999);
  // The product 65536 x 65535 does not fit a signed 32-bit integer, so this fails if the scaling
  // is done in 32 bits.
  in.quadPos = 65536;
  EXPECT_EQ(sel.Position(in, 0, false, 65535), 65535);
}

// The tach speed has no sign of its own and takes it from the bridge state: 1 and 2 read positive,
// 3, 4 and 5 negative, and 0 keeps the last direction. The rows therefore depend on their order: 0
// reads +s after 1 but -s after 3.
TEST_F(SensorSelectTest, TachFollowsTheBridgeNotTheInversion) {
  sel.selection = legacy::kSensorTach;
  sel.configFlags = kInvertA;
  sel.SetPulseWidthNs(4000000);
  const int32_t s = static_cast<int32_t>(legacy::PeriodToSpeed(4000000) & 0xFFFF);
  struct Case {
    int32_t bridge;
    int32_t velocity;
  };
  const Case cases[] = {{1, s}, {0, s}, {3, -s}, {0, -s}, {5, -s}, {2, s}, {4, -s}};
  for (const auto& c : cases) {
    // The pass records the bridge direction even with the output stage off, so it has to run
    // before the velocity is read.
    sel.VirtualSensorPass({.outputEnabled = false, .signedOutput = 0, .bridgeState = c.bridge});
    EXPECT_EQ(sel.PrimaryVelocity(in), c.velocity) << "bridge " << c.bridge;
    EXPECT_EQ(sel.TachVelocity(), c.velocity);
  }
}

// Each nibble of the source words is a sensor code. Sources are read and inverted one by one,
// added, and only then scaled, so rounding happens once: velocities -40 and -7 give -47, and half
// of that floors to -24.
TEST_F(SensorSelectTest, SumAndDifferenceOfTwoKinds) {
  sel.selection = legacy::kSensorSum;
  sel.sumSources = 0x2000 | 0x0000;  // quadrature (bits 8-11) and analog (bits 12-15)
  EXPECT_EQ(sel.PrimaryPosition(in), 1000 + 0x1234 + 6);
  sel.primaryCoefficient = 32768;  // applied to the sum, not to each source
  EXPECT_EQ(sel.PrimaryPosition(in), (1000 + 0x1234 + 6) / 2);
  sel.configFlags = kInvertB;  // each source inverted
  EXPECT_EQ(sel.PrimaryPosition(in), -(1000 + 0x1234 + 6) / 2);
  EXPECT_EQ(sel.PrimaryVelocity(in), -24);  // -23.5 floors

  sel.selection = legacy::kSensorDiff;
  sel.configFlags = 0;
  sel.primaryCoefficient = 0;
  // The low nibble is the sensor subtracted from and the high nibble, 0xB = 11 for remote 0, the
  // one subtracted, giving 889.
  sel.diffSources = 0xB0 | 0x00;  // quadrature minus remote 0
  EXPECT_EQ(sel.PrimaryPosition(in), 1000 - 111);
  // A sum is selected-sensor only: as a source it reads 0.
  EXPECT_EQ(sel.Position(in, legacy::kSensorSum, false, 0), 0);
}

// The high nibble of the selection picks the auxiliary sensor. It obeys the raw bit and its own
// coefficient but not the inversion bits: 0x234 = 564, and a quarter of it is 141.
TEST_F(SensorSelectTest, AuxiliaryIsNeverInverted) {
  sel.selection = 0x20;  // auxiliary analog
  sel.configFlags = kInvertA | SensorSelect::kRawSensorBit;
  sel.auxCoefficient = 16384;
  EXPECT_EQ(sel.AuxPosition(in), 0x234 / 4);
  EXPECT_EQ(sel.AuxVelocity(in), 7 / 4);
}

// A missing remote sensor still returns its last value, 222. The fault is reported only through
// the status byte and bit 0 of the optional flag word, whose other bits are kept.
TEST_F(SensorSelectTest, MissingRemoteSensorIsFlagged) {
  sel.selection = legacy::kSensorRemote1;
  in.remoteValid[1] = false;
  int32_t flagWord = 0x10;
  EXPECT_EQ(sel.PrimaryPosition(in, &flagWord), 222);
  EXPECT_EQ(flagWord, 0x11);
  EXPECT_EQ(sel.statusByte & SensorSelect::kRemoteMissing, SensorSelect::kRemoteMissing);
  in.remoteValid[1] = true;
  flagWord = 0;
  sel.PrimaryPosition(in, &flagWord);
  EXPECT_EQ(flagWord, 0);
  EXPECT_EQ(sel.statusByte & SensorSelect::kRemoteMissing, 0);  // cleared before each read
}

// Setting runs the read path backwards: the value is divided by the coefficient and negated if
// inverted, so 1000 at 16384 / 65536 is stored as 4000. The stored number is cut to 16 bits, so
// 10000 becomes 40000 and then -25536. Outside raw mode, analog and pulse width also drop their
// offset to 0, so the new position reads back as given.
TEST_F(SensorSelectTest, SettingThePrimaryPosition) {
  struct Case {
    const char* what;
    uint8_t code;
    uint32_t flags;
    uint16_t coefficient;
    int32_t value;
    int32_t quad, analog, analogOffset, pw, pwOffset, virtualPos;
  };
  const Case cases[] = {
      {"quadrature", 0, 0, 0, 1234, 1234, 0x1234, 6, 0x5678, -8, 0},
      {"inverted", 0, kInvertA, 0, 1234, -1234, 0x1234, 6, 0x5678, -8, 0},
      {"coefficient 16384 stores four times", 0, 0, 16384, 1000, 4000, 0x1234, 6, 0x5678, -8, 0},
      {"kept as int16", 0, 0, 16384, 10000, static_cast<int16_t>(40000), 0x1234, 6, 0x5678, -8, 0},
      {"analog rebases its offset", 2, 0, 0, 300, 1000, 300, 0, 0x5678, -8, 0},
      {"analog raw keeps its offset", 2, SensorSelect::kRawSensorBit, 0, 300, 1000, 300, 6, 0x5678, -8, 0},
      {"pulse width", 8, 0, 0, 50, 1000, 0x1234, 6, 50, 0, 0},
      {"virtual in 1/32 counts", 15, 0, 0, 7, 1000, 0x1234, 6, 0x5678, -8, 7 * 32},
      {"sum changes nothing", 9, 0, 0, 7, 1000, 0x1234, 6, 0x5678, -8, 0},
  };
  for (const auto& c : cases) {
    // Every case writes to the sensors and offsets, so both objects are rebuilt and the fixture
    // values loaded again. This also removes the hook, which is why it is installed afterwards.
    sel = SensorSelect{};
    in = FakeSensors{};
    SetUp();
    int hookCalls = 0;
    int32_t hookValue = 0;
    struct Seen {
      int* calls;
      int32_t* value;
    } seen{&hookCalls, &hookValue};
    sel.positionChanged = [](void* ctx, int32_t p) {
      auto* s = static_cast<Seen*>(ctx);
      ++*s->calls;
      *s->value = p;
    };
    // The context points at a local of this loop pass, so the hook must not fire once the pass has
    // ended.
    sel.positionChangedContext = &seen;
    sel.selection = c.code;
    sel.configFlags = c.flags;
    sel.primaryCoefficient = c.coefficient;
    sel.SetPrimarySensor(in, c.code);
    sel.SetPrimaryPosition(in, c.value);
    EXPECT_EQ(in.quadPos, c.quad) << c.what;
    EXPECT_EQ(in.analogPos, c.analog) << c.what;
    EXPECT_EQ(sel.analogOffset, c.analogOffset) << c.what;
    EXPECT_EQ(in.pwPos, c.pw) << c.what;
    EXPECT_EQ(sel.pulseWidthOffset, c.pwOffset) << c.what;
    EXPECT_EQ(sel.virtualPosition, c.virtualPos) << c.what;
    EXPECT_EQ(hookCalls, 1) << c.what;  // also when nothing changed
    // The hook receives the position read back after the change, not the requested value. In the
    // int16 case that is -25536 / 4 = -6384 instead of 10000.
    EXPECT_EQ(hookValue, sel.PrimaryPosition(in)) << c.what;
  }
}

// Tracking is reset only when the sensor really changes: selecting 0 again does nothing, the
// change to 2 resets once, and repeating 2 adds no further reset.
TEST_F(SensorSelectTest, ChangingTheSensorResetsQuadratureTracking) {
  sel.SetPrimarySensor(in, 0);
  EXPECT_EQ(in.quadResets, 0);
  sel.SetPrimarySensor(in, 2);
  sel.SetPrimarySensor(in, 2);
  EXPECT_EQ(in.quadResets, 1);
  EXPECT_EQ(sel.primarySensor, 2);
}

// Parameter 331 is the selected sensor of the given loop, while 400, 401 and 402 name analog,
// quadrature and pulse width directly, whatever is selected. An unknown parameter or a loop other
// than 0 and 1 reads 0.
TEST_F(SensorSelectTest, PositionsByParameterNumber) {
  sel.selection = 0x80;  // primary quadrature, auxiliary pulse width
  const std::tuple<uint16_t, uint8_t, int32_t> reads[] = {
      {331, 0, 1000}, {331, 1, 0x5678 - 8}, {331, 2, 0}, {400, 0, 0x1234 + 6},
      {401, 0, 1000}, {402, 0, 0x5678 - 8},  {399, 0, 0},
  };
  for (const auto& [param, loop, expected] : reads) {
    EXPECT_EQ(sel.GetPositionByParam(in, param, loop), expected) << param << "/" << int(loop);
  }
  sel.configFlags = SensorSelect::kRawSensorBit;
  EXPECT_EQ(sel.GetPositionByParam(in, 400, 0), 0x234);
  EXPECT_EQ(sel.GetPositionByParam(in, 402, 0), 0x678);

  // Parameter number = byte 0 x 16 + byte 1 >> 4; value big-endian in bytes 2-5.
  auto frame = [](uint16_t param, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    return std::array<uint8_t, 6>{static_cast<uint8_t>(param >> 4), static_cast<uint8_t>((param & 0xF) << 4),
                                  static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                  static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  };
  sel.configFlags = 0;
  // A write by sensor number stores the full 32 bits, so -70000 survives, unlike a scaled write
  // through the selected position.
  sel.SetPositionByParam(in, frame(401, -70000).data(), 0);
  EXPECT_EQ(in.quadPos, -70000);
  sel.SetPositionByParam(in, frame(331, 5).data(), 1);  // the flag keeps the selected position
  EXPECT_EQ(in.quadPos, -70000);
  sel.SetPositionByParam(in, frame(331, 5).data(), 0);
  EXPECT_EQ(in.quadPos, 5);
  sel.SetPositionByParam(in, frame(400, 77).data(), 0);
  EXPECT_EQ(in.analogPos, 77);
  sel.SetPositionByParam(in, frame(402, 88).data(), 0);
  EXPECT_EQ(in.pwPos, 88);
}

// Each pass adds the signed output to a position kept in 1/32 counts. After a long stand-still a
// small output such as 50 is ignored, while -80 is large enough to count, so the position goes
// from 50 to -30.
TEST_F(SensorSelectTest, VirtualSensorIntegratesTheOutput) {
  const legacy::MotorDrive still{.outputEnabled = true, .signedOutput = 0, .bridgeState = 0};
  sel.VirtualSensorPass({.outputEnabled = true, .signedOutput = 50, .bridgeState = 1});
  EXPECT_EQ(sel.virtualPosition, 50);  // small outputs count while the device has not been still long
  for (int i = 0; i < 101; ++i) sel.VirtualSensorPass(still);
  EXPECT_EQ(sel.virtualStill, 101);
  sel.VirtualSensorPass({.outputEnabled = true, .signedOutput = 50, .bridgeState = 1});
  EXPECT_EQ(sel.virtualPosition, 50);  // ignored after a long stand-still
  sel.VirtualSensorPass({.outputEnabled = true, .signedOutput = -80, .bridgeState = 1});
  EXPECT_EQ(sel.virtualPosition, -30);  // counts and restarts the still count
  EXPECT_EQ(sel.virtualStill, 0);
  sel.selection = legacy::kSensorVirtual;
  // Integer division truncates, so -30 / 32 reads as 0. The velocity comes from the latest output
  // alone: -8000 >> 5 = -250.
  EXPECT_EQ(sel.PrimaryPosition(in), -30 / 32);
  EXPECT_EQ(sel.PrimaryVelocity(in), (-80 * 100) >> 5);
  sel.VirtualSensorPass({.outputEnabled = false, .signedOutput = 900, .bridgeState = 1});
  EXPECT_EQ(sel.virtualPosition, -30);  // output stage off: nothing counts
  EXPECT_EQ(sel.virtualStill, 1);
  EXPECT_EQ(sel.PrimaryVelocity(in), 0);
}

// Connection and width are stored separately. Disconnecting hides the width without erasing it,
// and a width set meanwhile is dropped, so 1500000 and not 2000000 is back after reconnecting.
TEST_F(SensorSelectTest, PulseWidthPhysicsValues) {
  EXPECT_EQ(sel.PulseWidthNs(), 4000000u);
  sel.SetPulseWidthNs(1500000);
  EXPECT_EQ(sel.PulseWidthNs(), 1500000u);
  sel.SetPulseWidthConnected(false);
  EXPECT_EQ(sel.PulseWidthNs(), 0u);  // reads 0 while disconnected
  sel.SetPulseWidthNs(2000000);  // ignored while disconnected
  sel.SetPulseWidthConnected(true);
  EXPECT_EQ(sel.PulseWidthNs(), 1500000u);
}

}  // namespace
