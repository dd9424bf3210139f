// Parameters of the legacy motor controller: the parameter frames and their reply, the
// storage conversions, the special numbers, and the configuration record with its services.
#include <array>
#include <cstdint>
#include <vector>

#include "firmware_control.h"
#include "legacy_device_fixture.h"

namespace kyvo::test {
namespace {

namespace fw = simdevices::ferrikb::SimFirmware;
namespace lf = legacy_frames;

class LegacyParametersTest : public LegacyDeviceTest {
 protected:
  // Writes through the frame routine, then reads back as a read frame does.
  uint32_t WriteRead(uint16_t number, uint8_t ordinal, uint32_t value) {
    Select(h);
    fw::ParamRequest request;
    const lf::Data d = lf::ParamData(number, ordinal, value);
    std::copy(d.begin(), d.end(), request.bytes);
    fw::ParamWriteFrame(request);
    return ReadParam(number, ordinal);
  }
  uint32_t ReadParam(uint16_t number, uint8_t ordinal) {
    Select(h);
    fw::ParamRequest request, reply;
    const lf::Data d = lf::ParamData(number, ordinal, 0);
    std::copy(d.begin(), d.end(), request.bytes);
    fw::ParamReadFrame(request, reply);
    return reply.Value();
  }
  std::array<uint8_t, fw::kConfigRecordSize> Record() {
    Select(h);
    std::array<uint8_t, fw::kConfigRecordSize> r{};
    fw::ReadConfigRecord(r.data());
    return r;
  }
  static uint32_t WordOf(const std::array<uint8_t, fw::kConfigRecordSize>& r, size_t w) {
    return r[4 * w] | r[4 * w + 1] << 8 | r[4 * w + 2] << 16 | static_cast<uint32_t>(r[4 * w + 3]) << 24;
  }
};

TEST_F(LegacyParametersTest, AParameterWriteRepliesWithItsReadBack) {
  const lf::Data write = lf::ParamData(303, 0, 40, 0x5A, 0x77);
  api.RobotFrameIn(lf::kParamWrite | kN, 8, write.data());
  api.Update(h, 0);  // answered into the transmit ring
  api.Update(h, 0);  // and sent by the next pass's pump
  ASSERT_FALSE(sent.empty());
  const SentFrame& reply = sent.back();
  EXPECT_EQ(reply.arbId, lf::kParamReply | kN);
  EXPECT_EQ(reply.data, (std::vector<uint8_t>{0x12, 0xF0, 0, 0, 0, 40, 0x5A, 0}));

  const lf::Data read = lf::ParamData(303, 0, 0xFFFFFFFF, 1, 2);
  api.RobotFrameIn(lf::kParamRead | kN, 8, read.data());
  api.Update(h, 0);
  api.Update(h, 0);
  EXPECT_EQ(sent.back().data, (std::vector<uint8_t>{0x12, 0xF0, 0, 0, 0, 40, 1, 0}));

  // An unlisted number reads back with its value cleared and writes nothing.
  const lf::Data unknown = lf::ParamData(999, 3, 1234, 9, 9);
  api.RobotFrameIn(lf::kParamWrite | kN, 8, unknown.data());
  api.Update(h, 0);
  api.Update(h, 0);
  EXPECT_EQ(sent.back().data, (std::vector<uint8_t>{0x3E, 0x73, 0, 0, 0, 0, 9, 0}));
}

TEST_F(LegacyParametersTest, StorageConversions) {
  struct Case {
    uint16_t number;
    uint8_t ordinal;
    uint32_t written;
    uint32_t readBack;
  };
  const Case cases[] = {
      {303, 0, 40, 40},
      {303, 0, 255, 41},  // stored as 0, which reads as the default
      {305, 0, 0, 0},
      {305, 0, 700, 700},
      {306, 0, 100, 100},
      {306, 0, static_cast<uint32_t>(-5), 0},
      {307, 0, static_cast<uint32_t>(-600), static_cast<uint32_t>(-600)},
      {307, 0, 0, 0},
      {308, 0, 20, 0},
      {338, 1, 0, 1},
      {338, 1, 100, 64},
      {338, 2, 10, 10},
      {317, 3, 300, 300},
      {310, 7, 0x123456, 0x123456},  // ordinal above 3 takes slot 3
      {325, 0, 0, 100},
      {325, 0, 400, 255},
      {339, 0, 0x10000, 0x10000},  // above 0xFFFF stores 0, which reads as 1.0
      {339, 1, 0x8000, 0x8000},
      {351, 0, 100, 64},
      {351, 0, 1000, 128},
      {360, 0, 0, 1},
      {361, 0, 0x12345, 0x2345},
      {412, 0, 20, 8},
      {430, 0, 0, 1},
      {430, 0, 9, 9},
      {122, 0, 5, 1},
      {337, 1, 3, 1},
      {335, 3, 0xAB, 0xB},
      {421, 1, 2, 2},
      {380, 9, 77, 77},
      {342, 0, 5, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteRead(c.number, c.ordinal, c.written), c.readBack) << c.number << "/" << int{c.ordinal} << " "
                                                                      << c.written;
  }
  EXPECT_EQ(fw::ConfigFlags(), 1u) << "342 is option bit 0";
  EXPECT_EQ(ReadParam(380, 0), 0u) << "ordinal 0 is the other custom value";
  EXPECT_EQ(ReadParam(337, 0), 0u) << "ordinal 1 only";
  EXPECT_EQ(ReadParam(421, 5), 2u) << "any ordinal but 0 reads the reverse nibble";
}

TEST_F(LegacyParametersTest, AFreshDeviceReadsItsDefaults) {
  const std::pair<uint16_t, uint32_t> defaults[] = {
      {303, 41}, {305, 1023}, {307, static_cast<uint32_t>(-1023)}, {325, 100}, {326, 64}, {339, 0x10000},
      {351, 32}, {360, 1},    {361, 1},                            {362, 1},   {338, 1},  {317, 0x3FF},
  };
  for (const auto& [number, value] : defaults) EXPECT_EQ(ReadParam(number, 0), value) << number;
}

TEST_F(LegacyParametersTest, TheVelocityWindowIsRenormalisedWithThePeriod) {
  WriteRead(325, 0, 10);
  EXPECT_EQ(WriteRead(326, 0, 100), 64u);
  WriteRead(325, 0, 150);
  EXPECT_EQ(ReadParam(326, 0), 16u) << "169 - 150 = 19 samples at most";
}

TEST_F(LegacyParametersTest, SpecialNumbers) {
  SimDeviceState& s = Select(h);
  // 300: the period of a status entry by its id; 0x02041400 stands for the general status.
  fw::ParamRequest request, reply;
  lf::Data d = lf::ParamData(300, 0, 0x02041400 | kN);
  std::copy(d.begin(), d.end(), request.bytes);
  fw::ParamReadFrame(request, reply);
  EXPECT_EQ(reply.Value(), 0x02041400u | kN) << "the id as sent";
  EXPECT_EQ(reply.bytes[7], 10);
  fw::ParamWriteFrame(request);
  EXPECT_EQ(s.status.statusPeriod[0].period, 1) << "byte 7 of 0 sets 1";
  request.bytes[7] = 40;
  request.SetValue(0x02041480);
  fw::ParamWriteFrame(request);
  EXPECT_EQ(s.status.statusPeriod[2].period, 40);
  request.SetValue(0x02049999);
  fw::ParamReadFrame(request, reply);
  EXPECT_EQ(reply.bytes[7], 0) << "an id not in the table";

  // 401: the quadrature position; 370: the integral accumulator of a loop.
  EXPECT_EQ(WriteRead(401, 0, 1234), 1234u);
  EXPECT_EQ(s.quad.quadPosition, 1234);
  EXPECT_EQ(WriteRead(370, 1, static_cast<uint32_t>(-77)), static_cast<uint32_t>(-77));
  EXPECT_EQ(s.control.loopRecord1.integral, -77);
  EXPECT_EQ(WriteRead(370, 2, 5), 0u);
  // 390: the sticky faults, cleared by a write.
  s.faults.stickyFaults = 0x0128;
  EXPECT_EQ(ReadParam(390, 0), 0x0128u);
  EXPECT_EQ(WriteRead(390, 0, 0), 0u);
  // 500: restore the defaults with the key.
  WriteRead(303, 0, 10);
  WriteRead(500, 0, 1);
  EXPECT_EQ(ReadParam(303, 0), 10u);
  WriteRead(500, 0, 0xA5A5);
  EXPECT_EQ(ReadParam(303, 0), 41u);
}

TEST_F(LegacyParametersTest, TheConfigurationRecordReadsBackWhatItWrites) {
  auto r = Record();
  EXPECT_EQ(WordOf(r, 0), 2u) << "version";
  EXPECT_EQ(WordOf(r, 13), 100u);
  EXPECT_EQ(WordOf(r, 14), 64u);
  EXPECT_EQ(WordOf(r, 8), 1023u);

  // Change a spread of words and write the record through service 0xC4.
  const auto put = [&r](size_t w, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[4 * w + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(1, 1);          // brake
  put(8, 600);        // forward peak
  put(34, 0x400000);  // gain 0 proportional
  put(61, 7);         // gain 3 proportional
  put(69, 5);         // gain 3 loop period
  put(70, 1);         // auxiliary polarity
  put(79, 0x2000);    // raw sensors
  put(88, 3);
  std::vector<uint8_t> request{0xC4};
  request.insert(request.end(), r.begin(), r.end());
  uint32_t replyLength = 99;
  uint8_t reply[8] = {};
  Select(h);
  ASSERT_EQ(fw::ConfigWrite(request.data(), static_cast<uint32_t>(request.size()), reply, replyLength, 8), 0);
  EXPECT_EQ(replyLength, 0u);
  EXPECT_EQ(Record(), r);
  EXPECT_NE(State(h).output.outputFlags & simdevices::ferrikb::OutputWords::kBrakeMode, 0) << "brake mode follows";
  EXPECT_EQ(State(h).settings.neutralModeMarker, fw::kNeutralBrake);
  EXPECT_EQ(fw::GainRecord(3).kP, 7u);
  EXPECT_EQ(fw::GainRecord(3).LoopPeriod(), 4);

  // Service 0xC5 sub-function 2 reads it: [2] and the 356 bytes.
  std::vector<uint8_t> out(1899);
  const uint8_t readRequest[] = {0xC5, 2};
  ASSERT_EQ(fw::ConfigService(readRequest, 2, out.data(), replyLength, 1899), 0);
  ASSERT_EQ(replyLength, 357u);
  EXPECT_EQ(out[0], 2);
  EXPECT_TRUE(std::equal(r.begin(), r.end(), out.begin() + 1));
}

TEST_F(LegacyParametersTest, ConfigurationWriteLengthsOnBothPaths) {
  const auto record = Record();
  uint8_t reply[8] = {};
  uint32_t replyLength = 0;
  Select(h);
  // Service 0xC4: the SID and the record bytes.
  std::vector<uint8_t> c4{0xC4};
  c4.insert(c4.end(), record.begin(), record.begin() + 352);
  EXPECT_EQ(fw::ConfigWrite(c4.data(), 352, reply, replyLength, 8), -2) << "351 record bytes";
  EXPECT_EQ(fw::ConfigWrite(c4.data(), 353, reply, replyLength, 8), 0) << "352 record bytes";
  EXPECT_EQ(fw::ConfigWrite(c4.data(), 0, reply, replyLength, 8), -1);
  c4[1] = 1;
  EXPECT_EQ(fw::ConfigWrite(c4.data(), 353, reply, replyLength, 8), -3) << "version 1";

  // Service 0xC5 sub-function 3: the SID, the sub-function and the record bytes.
  std::vector<uint8_t> c5{0xC5, 3};
  c5.insert(c5.end(), record.begin(), record.begin() + 352);
  EXPECT_EQ(fw::ConfigService(c5.data(), 353, reply, replyLength, 8), -2) << "353 bytes in all";
  EXPECT_EQ(fw::ConfigService(c5.data(), 354, reply, replyLength, 8), 0) << "354 bytes in all";
  EXPECT_EQ(reply[0], 3);
  EXPECT_EQ(replyLength, 1u);
  EXPECT_EQ(Record(), record) << "the last word keeps its current value";

  const uint8_t shortRequest[] = {0xC5};
  EXPECT_EQ(fw::ConfigService(shortRequest, 1, reply, replyLength, 8), -10);
  const uint8_t unknown[] = {0xC5, 9};
  EXPECT_EQ(fw::ConfigService(unknown, 2, reply, replyLength, 8), 3);
  // Sub-functions 0 and 1: sticky faults cleared, every default restored.
  State(h).faults.stickyFaults = 0x10;
  const uint8_t clear[] = {0xC5, 0};
  EXPECT_EQ(fw::ConfigService(clear, 2, reply, replyLength, 8), 0);
  EXPECT_EQ(State(h).faults.stickyFaults, 0);
  fw::SetParamU8(simdevices::ferrikb::param_at::kLoopOption, 0x03);
  const uint8_t restore[] = {0xC5, 1};
  EXPECT_EQ(fw::ConfigService(restore, 2, reply, replyLength, 8), 0);
  EXPECT_EQ(fw::ParamU8(simdevices::ferrikb::param_at::kLoopOption), 0);
}

}  // namespace
}  // namespace kyvo::test
