// One stand-in device stepped by the test: enable, controls, physics, frames, configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "capi/config_transfer.h"
#include "capi/control_encoders.h"
#include "capi/default_frame_periods.h"
#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "kyvo/vireon6/networking/spn_frame_decoder.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "kyvo/vireon6/networking/spn_table.h"
#include "platform/time_source.h"
#include "standin_device.h"

namespace kyvo::simdevices::standins {
namespace {

namespace nw = vireon6::networking;

struct SentFrame {
  uint32_t id;
  std::vector<uint8_t> data;
  uint32_t flags;
};
std::vector<SentFrame> g_sent;
bool g_refuse = false;

int32_t CaptureDeviceFrame(uint32_t id, uint32_t length, const void* data, uint32_t flags) {
  if (g_refuse) return -1;
  const auto* p = static_cast<const uint8_t*>(data);
  g_sent.push_back({id, std::vector<uint8_t>(p, p + length), flags});
  return 0;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sent.clear();
    g_refuse = false;
  }
  static const ModelTraits& Model(int32_t kind) { return *FindModelTraits(kind); }

  // `arrivalMs`: the whole milliseconds since the engine's last step at which it came.
  static void Enable(StandinDevice& d, bool on = true, uint16_t arrivalMs = 0) {
    const uint8_t frame[8] = {static_cast<uint8_t>(on ? 0x35 : 0x34), 0x00, 0x80};
    d.RobotFrame(StandinDevice::kEnableFrameId, 8, frame, &CaptureDeviceFrame, arrivalMs);
  }
  // Steps `ms` times 1 ms, feeding the enable frame every 40 ms like the robot side does.
  static void Run(StandinDevice& d, int ms, bool enable) {
    for (int t = 0; t < ms; ++t) {
      if (enable && t % 40 == 0) Enable(d);
      d.Update(1, &CaptureDeviceFrame);
    }
  }
  static void SendDuty(StandinDevice& d, double duty) {
    uint8_t data[8];
    uint8_t len = 0;
    vireon6::capi::EncodeDutyCycleOut(data, 8, &len, true, false, false, false, false, false, duty, false);
    const uint32_t id = (d.Traits().modelCode & 0xFFu) << 24 | 0x40000u | (5u + 112u) << 6 | d.DeviceNumber();
    d.RobotFrame(id, len, data, &CaptureDeviceFrame);
  }
  // The latest frame sent with this index, decoded.
  static double Read(const StandinDevice& d, uint32_t frameIndex, uint16_t spn) {
    const uint32_t id = nw::FrameArbitrationId(frameIndex, d.Traits().modelCode, d.DeviceNumber());
    for (auto it = g_sent.rbegin(); it != g_sent.rend(); ++it) {
      if (it->id != id) continue;
      const nw::FrameDecoder decoder(nw::FrameDecoder::kFdFrameFlag | id, it->data.data(), it->data.size());
      return decoder.DecodeSignal(frameIndex, spn, nullptr, nullptr);
    }
    ADD_FAILURE() << "frame " << frameIndex << " never sent";
    return NAN;
  }
  static size_t Count(const StandinDevice& d, uint32_t frameIndex) {
    const uint32_t id = nw::FrameArbitrationId(frameIndex, d.Traits().modelCode, d.DeviceNumber());
    size_t n = 0;
    for (const SentFrame& f : g_sent) n += f.id == id;
    return n;
  }
  static std::vector<uint8_t> SetRequest(std::vector<_ConfigAllElement> records, bool full = false) {
    return nw::BuildConfigSetRequest(records, full);
  }
  static int32_t FloatRaw(float f) { return std::bit_cast<int32_t>(f); }
};

int64_t g_deviceNowNs = 0;
int64_t DeviceNow() { return g_deviceNowNs; }

// The devices' time is g_deviceNowNs, from `startNs`, while the clock lives.
struct DeviceClock {
  explicit DeviceClock(int64_t startNs) {
    g_deviceNowNs = startNs;
    vireon6::utils::SetTimeSource(&DeviceNow);
  }
  ~DeviceClock() { vireon6::utils::SetTimeSource(nullptr); }
  DeviceClock(const DeviceClock&) = delete;
  DeviceClock& operator=(const DeviceClock&) = delete;
};

// A device answers the diagnostics back end as long as the engine steps it, also after a step
// that comes late because the machine held the engine's thread back; a device the engine no
// longer steps (destroyed) goes quiet.
TEST_F(DeviceTest, ADeviceSteppedLateStillAnswersTheBackEndAndOneNoLongerSteppedDoesNot) {
  constexpr int64_t kMs = 1'000'000;
  const DeviceClock clock(1000 * kMs);
  StandinDevice d(Model(4), 3);
  const auto sentWith = [](uint32_t api) -> const SentFrame* {
    for (const SentFrame& f : g_sent) {
      if ((f.id & 0xFFC0u) == api && ((f.id >> 16) & 0xFFu) == 4u) return &f;
    }
    return nullptr;
  };
  // The dynamic-id exchange: the device asks, the server offers id 6, the device claims it and
  // the server acknowledges the claim.
  for (int t = 0; t < 500 && sentWith(0xF800) == nullptr; ++t) {
    g_deviceNowNs += kMs;
    d.Update(1, &CaptureDeviceFrame);
  }
  ASSERT_NE(sentWith(0xF800), nullptr);
  const uint8_t offer[8] = {0, 0, 0, 0, 0, 0, 0, 6};
  d.RobotFrame(0x4F87F, 8, offer, &CaptureDeviceFrame);
  const SentFrame* claim = sentWith(0xF880);
  ASSERT_NE(claim, nullptr);
  d.RobotFrame(0x4F8FF, 8, claim->data.data(), &CaptureDeviceFrame);
  ASSERT_EQ(d.DynamicId(), 6);

  const auto answersPresence = [&d] {
    g_sent.clear();
    const uint8_t probe[8] = {0x02, 0x3E, 0x00};
    d.RobotFrame(0x4F93F, 8, probe, &CaptureDeviceFrame);
    for (const SentFrame& f : g_sent) {
      if (f.data.size() >= 2 && f.data[1] == 0x7E) return true;
    }
    return false;
  };
  EXPECT_TRUE(answersPresence());
  g_deviceNowNs += 300 * kMs;  // the engine's next step is late
  EXPECT_TRUE(answersPresence());
  d.Update(300, &CaptureDeviceFrame);
  g_deviceNowNs += 2000 * kMs;  // no step any more
  EXPECT_FALSE(answersPresence());
}

TEST_F(DeviceTest, DutyCycleDrivesHalfTheSupplyOnlyWhileEnabled) {
  StandinDevice d(Model(4), 1);
  SendDuty(d, 0.5);
  Run(d, 300, false);
  EXPECT_EQ(Read(d, 61, 1772), 0.0) << "no enable frame: no output";
  EXPECT_EQ(Read(d, 61, 1799), 0.0) << "DisabledOutput";
  EXPECT_EQ(Read(d, 61, 1790), 0.0);

  Run(d, 500, true);
  EXPECT_NEAR(Read(d, 61, 1772), 6.0, 0.01);
  EXPECT_NEAR(Read(d, 61, 1776), 0.5, 1.0 / 1024);
  EXPECT_NEAR(Read(d, 61, 1781), 12.0, 0.025);
  EXPECT_EQ(Read(d, 61, 1799), 7.0) << "DutyCycleFOC";
  EXPECT_EQ(Read(d, 61, 1807), 1.0);
  const double v1 = Read(d, 61, 1789), p1 = Read(d, 61, 1790);
  EXPECT_GT(v1, 10.0);
  EXPECT_GT(p1, 1.0);
  Run(d, 100, true);
  EXPECT_GT(Read(d, 61, 1790), p1) << "position keeps moving";

  // The enable frames stop: the output drops within the time-out.
  Run(d, 150, false);
  EXPECT_EQ(Read(d, 61, 1772), 0.0);
  // A disable frame drops it at once.
  Run(d, 50, true);
  EXPECT_NEAR(Read(d, 61, 1772), 6.0, 0.01);
  Enable(d, false);
  d.Update(10, &CaptureDeviceFrame);
  EXPECT_EQ(Read(d, 61, 1772), 0.0);
}

// The enable frame ages with the device's steps, but a step the engine took late (in one piece)
// ages a frame that came during it only by the time since it came: enable frames the robot kept
// sending while the engine's thread was held back keep the output on. A long silence still lapses
// it.
TEST_F(DeviceTest, AnEnableFrameThatCameDuringALongStepIsNotAgedByTheWholeStep) {
  constexpr int64_t kMs = 1'000'000;
  const DeviceClock clock(1000 * kMs);
  StandinDevice d(Model(4), 2);
  SendDuty(d, 0.5);
  const auto step = [&d](int ms) {
    g_deviceNowNs += ms * kMs;
    d.Update(static_cast<uint16_t>(ms), &CaptureDeviceFrame);
  };
  for (int t = 0; t < 200; ++t) {
    if (t % 40 == 0) Enable(d);
    step(1);
  }
  ASSERT_NEAR(Read(d, 61, 1772), 6.0, 0.01);
  struct Case {
    const char* what;
    int frameAfterMs;  // into the long step; -1: no frame during it
    int stepMs;
    bool enabled;
  };
  const Case cases[] = {
      {"frames every 40 ms through a 150 ms step", 120, 150, true},
      {"a frame 30 ms before a 400 ms step ends", 370, 400, true},
      {"no frame through a 150 ms step", -1, 150, false},
      {"the last frame 120 ms before the step ends", 30, 150, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int t = 0; t < 100; ++t) {  // back on, the frame fresh
      if (t % 40 == 0) Enable(d);
      step(1);
    }
    Enable(d);
    step(1);
    ASSERT_NEAR(Read(d, 61, 1772), 6.0, 0.01);
    // The engine's thread is held back: time passes, the robot's frames still come.
    if (c.frameAfterMs >= 0) {
      Enable(d, true, static_cast<uint16_t>(c.frameAfterMs));
      g_deviceNowNs += c.stepMs * kMs;
    } else {
      g_deviceNowNs += c.stepMs * kMs;
    }
    d.Update(static_cast<uint16_t>(c.stepMs), &CaptureDeviceFrame);
    if (c.enabled) {
      EXPECT_NEAR(Read(d, 61, 1772), 6.0, 0.01);
    } else {
      EXPECT_EQ(Read(d, 61, 1772), 0.0);
    }
  }
}

TEST_F(DeviceTest, ControlFramesForOtherDevicesAreIgnored) {
  StandinDevice d(Model(4), 1);
  StandinDevice other(Model(4), 2);
  SendDuty(other, 0.5);
  uint8_t data[8];
  uint8_t len = 0;
  vireon6::capi::EncodeDutyCycleOut(data, 8, &len, true, false, false, false, false, false, 0.5, false);
  d.RobotFrame(0x0A041D41, len, data, &CaptureDeviceFrame);  // device type 10
  d.RobotFrame(0x02051D41, len, data, &CaptureDeviceFrame);  // another manufacturer
  EXPECT_EQ(d.Control().request, OutputRequest::Neutral);
  EXPECT_EQ(other.Control().request, OutputRequest::DutyCycle);
}

TEST_F(DeviceTest, PhysicsInputsDriveTheRotorAndUnknownNamesAreRefused) {
  StandinDevice d(Model(4), 1);
  EXPECT_EQ(d.SetPhysicsInput("SupplyVoltage", 24.0), 0);
  EXPECT_EQ(d.SetPhysicsInput("RotorVelocity", 3.5), 0);
  EXPECT_EQ(d.SetPhysicsInput("RawRotorPosition", 1.25), 0);
  EXPECT_EQ(d.SetPhysicsInput("AddRotorPosition", 0.5), 0);
  EXPECT_EQ(d.SetPhysicsInput("ForwardLimit", 1.0), 0);
  EXPECT_EQ(d.SetPhysicsInput("MotorType", 0.0), 0);
  EXPECT_EQ(d.SetPhysicsInput("MotorType", 2.0), -1002) << "only the default motor is modelled";
  EXPECT_EQ(d.SetPhysicsInput("Nope", 1.0), 1201);
  EXPECT_EQ(d.SetPhysicsInput("MotorVoltage", 1.0), 1201) << "an output cannot be set";
  double v = -1;
  EXPECT_EQ(d.GetPhysicsValue("SupplyVoltage", &v), 1201) << "an input cannot be read";
  EXPECT_EQ(d.GetPhysicsValue("MotorVoltage", &v), 0);
  EXPECT_EQ(v, 0.0);
  Run(d, 20, false);
  EXPECT_NEAR(Read(d, 61, 1785), 3.5, 1.0 / 512);
  EXPECT_NEAR(Read(d, 61, 1786), 1.75, 1.0 / 4096);
  EXPECT_NEAR(Read(d, 61, 1790), 1.75, 1.0 / 4096);
  EXPECT_NEAR(Read(d, 61, 1781), 24.0, 0.025);
  EXPECT_EQ(Read(d, 61, 1773), 0.0) << "closed to ground";
  EXPECT_EQ(Read(d, 61, 1774), 1.0) << "open";

  StandinDevice qe(Model(7), 3);
  EXPECT_EQ(qe.SetPhysicsInput("MotorType", 1.0), 1201) << "FerrikQE has no motor type";
  EXPECT_EQ(qe.SetPhysicsInput("AnalogVoltage", 2.5), 0);
  EXPECT_EQ(qe.GetPhysicsValue("AnalogVoltage", &v), 0);
  EXPECT_EQ(v, 2.5);
}

TEST_F(DeviceTest, SensorsReportWhatTheirInputsSet) {
  struct Case {
    int32_t kind;
    const char* name;
    double value;
    uint32_t frame;
    uint16_t spn;
    double expected;
    double tolerance;
  } const cases[] = {
      {5, "RawPosition", 0.25, 63, 1953, 0.25, 1e-3},   {5, "Velocity", -2.0, 63, 1952, -2.0, 1e-2},
      {5, "MagnetHealth", 2, 63, 1959, 2, 0},           {6, "RawYaw", 90.0, 64, 949, 90.0, 0.04},
      {6, "Pitch", -10.0, 64, 950, -10.0, 0.04},        {6, "AngularVelocityZ", 45.0, 95, 978, 45.0, 0.1},
      {8, "Distance", 0.5, 217, 2140, 0.5, 1e-3},       {9, "S1State", 2, 250, 2425, 2, 0},
      {9, "RawQuadraturePosition", 2048, 250, 2427, 0.5, 1e-3},
      {10, "Temperature", 40.0, 255, 2650, 40.0, 1.0},  {10, "SupplyVoltage", 11.0, 255, 2647, 11.0, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_sent.clear();
    StandinDevice d(Model(c.kind), 4);
    ASSERT_EQ(d.SetPhysicsInput(c.name, c.value), 0);
    Run(d, 260, false);
    EXPECT_NEAR(Read(d, c.frame, c.spn), c.expected, c.tolerance);
  }
}

// Each model sends the frames of the default table that have a CAN FD layout, at their
// periods, plus the reset flags once; every signal placed on them decodes within its range.
TEST_F(DeviceTest, EveryModelSendsItsStatusFramesAtTheDefaultPeriods) {
  for (int32_t kind = 4; kind <= 10; ++kind) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    g_sent.clear();
    StandinDevice d(Model(kind), 5);
    Run(d, 1000, true);
    EXPECT_EQ(Count(d, 2), 1u) << "reset flags once";
    EXPECT_EQ(Read(d, 2, 636), 1.0);
    EXPECT_EQ(Read(d, 319, 2051), 19.0) << "compliancy";
    EXPECT_EQ(Read(d, 319, 734), 26.0) << "version major";
    size_t frames = 0;
    for (const auto& [frame, period] : nw::GetDefaultFramePeriods(d.Traits().modelCode)) {
      const StatusFrameLayout* layout = FindStatusFrameLayout(frame);
      if (layout == nullptr || period == 0) {
        EXPECT_EQ(Count(d, frame), 0u) << "frame " << frame;
        continue;
      }
      ++frames;
      EXPECT_EQ(Count(d, frame), 1000u / period) << "frame " << frame;
      const uint32_t id = nw::FrameArbitrationId(frame, d.Traits().modelCode, 5);
      for (auto it = g_sent.rbegin(); it != g_sent.rend(); ++it) {
        if (it->id != id) continue;
        EXPECT_EQ(it->data.size(), layout->length);
        EXPECT_EQ(it->flags, 3u);
        const nw::FrameDecoder dec(nw::FrameDecoder::kFdFrameFlag | id, it->data.data(), it->data.size());
        for (const auto& f : layout->fields) {
          nw::SpnDescriptor desc;
          nw::LookupSpnDescriptor(f.row->spn, nw::kNetworkTypeCanFD, &desc, nullptr);
          double raw = 0;
          ASSERT_EQ(dec.DecodeRaw(desc, &raw), 0);
          const double v = raw * desc.scale + desc.offset;  // before any clamping
          EXPECT_GE(v, f.row->minimum) << "spn " << f.row->spn;
          EXPECT_LE(v, f.row->maximum) << "spn " << f.row->spn;
        }
        break;
      }
    }
    EXPECT_GT(frames, 1u);
  }
}

TEST_F(DeviceTest, RefusedFramesStayDue) {
  StandinDevice d(Model(10), 1);
  g_refuse = true;
  Run(d, 120, false);
  g_refuse = false;
  d.Update(1, &CaptureDeviceFrame);
  EXPECT_EQ(Count(d, 2), 1u) << "the reset flags go out once the bus takes them";
  EXPECT_EQ(Count(d, 255), 1u);
}

TEST_F(DeviceTest, ConfigurationValuesAreKeptAndReadBack) {
  StandinDevice d(Model(4), 1);
  const auto reply = d.HandleConfigMessage(SetRequest({{1877, FloatRaw(0.5f)}, {1904, 1}, {1877, FloatRaw(2.0f)}}));
  EXPECT_EQ(nw::ConfigSetReplyStatus(reply.data(), reply.size()), 0);
  const auto read = d.HandleConfigMessage({0xC5, 0x02});
  std::vector<_ConfigAllElement> records;
  ASSERT_EQ(nw::ParseConfigReadReply(read.data(), read.size(), records), 0);
  std::map<uint16_t, int32_t> values;
  size_t periods = 0;
  for (const auto& r : records) {
    if (r.spn == 991) {
      ++periods;
      EXPECT_EQ(static_cast<uint32_t>(r.value) >> 16,
                nw::GetDefaultFramePeriod(2, static_cast<uint32_t>(r.value) & 0xFFFF));
    } else {
      values[r.spn] = r.value;
    }
  }
  // Every configuration value of the model, as written or at its factory value.
  EXPECT_EQ(values.size(), ModelConfigs(4).size());
  EXPECT_EQ(values[1877], FloatRaw(2.0f)) << "the last write wins";
  EXPECT_EQ(values[1904], 1);
  EXPECT_EQ(values[1906], FloatRaw(120.0f)) << "the factory stator current limit";
  EXPECT_GT(periods, 0u) << "the frame periods it holds";

  // A whole configuration replaces everything written before.
  d.HandleConfigMessage(SetRequest({{1878, FloatRaw(1.0f)}}, true));
  const auto read2 = d.HandleConfigMessage({0xC5, 0x02});
  records.clear();
  nw::ParseConfigReadReply(read2.data(), read2.size(), records);
  values.clear();
  for (const auto& r : records) values[r.spn] = r.value;
  EXPECT_EQ(values[1878], FloatRaw(1.0f));
  EXPECT_EQ(values[1877], 0) << "back at its factory value";
  EXPECT_EQ(values[1904], 0);
}

TEST_F(DeviceTest, BadConfigurationMessagesGetNegativeAnswersAndChangeNothing) {
  StandinDevice d(Model(4), 1);
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    int32_t status;
  } cases[] = {
      {"unknown signal", SetRequest({{1877, 1}, {10151, 1}}), -10042},
      {"a value outside its range", SetRequest({{1878, FloatRaw(1.0f)}, {1877, FloatRaw(-5.0f)}}), -2009},
      {"an enumeration's value it does not name", SetRequest({{1878, FloatRaw(1.0f)}, {1904, 7}}), -2009},
      {"format version", {0xC5, 0x06, 0x12, 0, 0, 0}, -10028},
      {"cut record", {0xC5, 0x06, 0x13, 0, 0, 0, 0x55, 0x07, 0}, -2009},
      {"other service", {0x22, 0x06}, -2009},
      {"other mode", {0xC5, 0x09, 0x13, 0, 0, 0}, -2009},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = d.HandleConfigMessage(c.request);
    EXPECT_EQ(nw::ConfigSetReplyStatus(reply.data(), reply.size()), c.status);
  }
  const auto read = d.HandleConfigMessage({0xC5, 0x02});
  std::vector<_ConfigAllElement> records;
  nw::ParseConfigReadReply(read.data(), read.size(), records);
  for (const auto& r : records) {
    if (r.spn != 991) {
      EXPECT_EQ(int32_t{r.value}, FactoryRaw(r.spn)) << r.spn << ": nothing was taken";
    }
  }
}

// A message of which the device would keep nothing (status numbers, another model's values) is
// refused, whole or partial: it used to be answered as taken. Beside one record the device keeps
// or acts on (a value of its model, a sticky-fault clear, a frame period, a position write) the
// message is taken, and only that record kept.
TEST_F(DeviceTest, AMessageTheDeviceKeepsNothingOfIsRefused) {
  StandinDevice d(Model(4), 1);
  const struct {
    const char* what;
    std::vector<_ConfigAllElement> records;
    bool full;
    int32_t status;
  } cases[] = {
      {"a status number", {{1781, FloatRaw(3.0f)}}, false, -2009},
      {"another model's value", {{934, FloatRaw(45.0f)}}, false, -2009},
      {"both, as a whole configuration", {{1781, FloatRaw(3.0f)}, {934, FloatRaw(45.0f)}}, true, -2009},
      {"beside a value of its model", {{1781, FloatRaw(3.0f)}, {1877, FloatRaw(0.5f)}}, false, 0},
      {"beside a sticky-fault clear", {{934, FloatRaw(45.0f)}, {10003, 0}}, false, 0},
      {"beside a frame period", {{1781, FloatRaw(3.0f)}, {991, 61 | 50 << 16}}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = d.HandleConfigMessage(SetRequest(c.records, c.full));
    EXPECT_EQ(nw::ConfigSetReplyStatus(reply.data(), reply.size()), c.status);
  }
  const auto read = d.HandleConfigMessage({0xC5, 0x02});
  std::vector<_ConfigAllElement> records;
  nw::ParseConfigReadReply(read.data(), read.size(), records);
  for (const auto& r : records) {
    EXPECT_NE(r.spn, 1781);
    EXPECT_NE(r.spn, 934);
    if (r.spn != 991) {
      EXPECT_EQ(int32_t{r.value}, r.spn == 1877 ? FloatRaw(0.5f) : FactoryRaw(r.spn)) << r.spn;
    }
  }
}

// Every configuration value of every model, at the edges of its range: the factory value, the
// range's own bounds and (for a flag or enumeration) its named values are taken and read back
// exactly; a value past a bound, NaN and the infinities are refused and leave what was held.
namespace schema_edges {
struct Row {
  uint16_t ids[3];
  std::string_view type;
  double minimum;
  double maximum;
};
#define KYVO_SCHEMA_IDS(...) {__VA_ARGS__}
#define KYVO_SCHEMA_KEYS(...) 0
#define KYVO_SCHEMA_RANGE(lo, hi) lo, hi
#define KYVO_SCHEMA_UNBOUNDED -1e300, 1e300
constexpr Row kRows[] = {
#define KYVO_SCHEMA_ENTRY(id, name, key, type, units, range, def, ordinal, summary, description) {{id}, #type, range},
#define KYVO_SCHEMA_SERIES(ids, name, keys, type, units, range, def, ordinal, summary, description) \
  {ids, #type, range},
#include "diagnostics/schema/config_schema_entries_table.def"
#undef KYVO_SCHEMA_SERIES
#undef KYVO_SCHEMA_ENTRY
};
#undef KYVO_SCHEMA_UNBOUNDED
#undef KYVO_SCHEMA_RANGE
#undef KYVO_SCHEMA_KEYS
#undef KYVO_SCHEMA_IDS
struct Named {
  std::string_view type;
  int32_t value;
};
constexpr Named kNamed[] = {
#define KYVO_SCHEMA_ENUM_VALUE(type, value, name, comment) {#type, value},
#include "diagnostics/schema/config_schema_enum_values_table.def"
#undef KYVO_SCHEMA_ENUM_VALUE
};
const Row* Find(uint16_t spn) {
  for (const Row& r : kRows) {
    for (uint16_t id : r.ids) if (id != 0 && id == spn) return &r;
  }
  return nullptr;
}
}  // namespace schema_edges

TEST_F(DeviceTest, ConfigurationValuesAtTheirRangesEdges) {
  for (int32_t kind = 4; kind <= 10; ++kind) {
    StandinDevice d(Model(kind), 1);
    const auto held = [&] {
      const auto read = d.HandleConfigMessage({0xC5, 0x02});
      std::vector<_ConfigAllElement> records;
      nw::ParseConfigReadReply(read.data(), read.size(), records);
      std::map<uint16_t, int32_t> values;
      for (const auto& r : records) values[r.spn] = r.value;
      return values;
    };
    for (const uint16_t spn : ModelConfigs(kind)) {
      SCOPED_TRACE("kind " + std::to_string(kind) + " spn " + std::to_string(spn));
      const schema_edges::Row* row = schema_edges::Find(spn);
      ASSERT_NE(row, nullptr);
      std::vector<int32_t> taken{FactoryRaw(spn)}, refused;
      if (row->type == "double") {
        const auto f = [](double v) { return FloatRaw(static_cast<float>(std::clamp(v, -3.4028234663852886e38, 3.4028234663852886e38))); };
        taken.push_back(f(row->minimum));
        taken.push_back(f(row->maximum));
        refused.push_back(FloatRaw(std::numeric_limits<float>::quiet_NaN()));
        refused.push_back(FloatRaw(std::numeric_limits<float>::infinity()));
        refused.push_back(FloatRaw(-std::numeric_limits<float>::infinity()));
        if (row->minimum > -1e30) refused.push_back(FloatRaw(std::nextafter(static_cast<float>(row->minimum), -1e30f) - std::abs(static_cast<float>(row->minimum)) * 1e-3f - 1e-3f));
        if (row->maximum < 1e30) refused.push_back(FloatRaw(static_cast<float>(row->maximum) + std::abs(static_cast<float>(row->maximum)) * 1e-3f + 1e-3f));
      } else if (row->type == "bool") {
        taken = {0, 1};
        refused = {2, -1};
      } else if (row->type == "int") {
        if (row->minimum > -1e30) { taken.push_back(static_cast<int32_t>(row->minimum)); refused.push_back(static_cast<int32_t>(row->minimum) - 1); }
        if (row->maximum < 1e30) { taken.push_back(static_cast<int32_t>(row->maximum)); refused.push_back(static_cast<int32_t>(row->maximum) + 1); }
      } else {
        // An enumeration: every named value within its range, and nothing else.
        for (const schema_edges::Named& n : schema_edges::kNamed) {
          if (n.type != row->type) continue;
          (n.value >= row->minimum && n.value <= row->maximum ? taken : refused).push_back(n.value);
        }
        EXPECT_GT(taken.size(), 1u) << row->type;
        refused.push_back(-1);
        refused.push_back(65535);
      }
      for (const int32_t raw : refused) {
        const auto reply = d.HandleConfigMessage(SetRequest({{spn, raw}}));
        EXPECT_EQ(nw::ConfigSetReplyStatus(reply.data(), reply.size()), -2009) << "refused raw " << raw;
        EXPECT_EQ(held()[spn], FactoryRaw(spn)) << "after refusing " << raw;
      }
      for (const int32_t raw : taken) {
        const auto reply = d.HandleConfigMessage(SetRequest({{spn, raw}}));
        EXPECT_EQ(nw::ConfigSetReplyStatus(reply.data(), reply.size()), 0) << "taken raw " << raw;
        EXPECT_EQ(held()[spn], raw) << "read back " << raw;
      }
      d.HandleConfigMessage(SetRequest({{spn, FactoryRaw(spn)}}));
    }
  }
}

TEST_F(DeviceTest, OneValueWritesSetTheReportedPosition) {
  StandinDevice d(Model(4), 1);
  SendDuty(d, 0.25);
  Run(d, 300, true);
  d.HandleConfigMessage(SetRequest({{992, FloatRaw(100.0f)}}));
  d.Update(1, &CaptureDeviceFrame);
  const double start = d.Signals().Get(1790);
  EXPECT_NEAR(start, 100.0, 0.1);
  Run(d, 100, true);
  EXPECT_GT(d.Signals().Get(1790), start) << "moves on from the written position";
  EXPECT_LT(d.Signals().Get(1786), 50.0) << "the rotor position is not moved";
  // A clear of sticky faults is taken but not kept as a value, nor is the position written.
  d.HandleConfigMessage(SetRequest({{10003, 0}}));
  const auto read = d.HandleConfigMessage({0xC5, 0x02});
  std::vector<_ConfigAllElement> records;
  nw::ParseConfigReadReply(read.data(), read.size(), records);
  for (const auto& r : records) {
    EXPECT_NE(r.spn, 10003);
    EXPECT_NE(r.spn, 992);
    if (r.spn != 991) {
      EXPECT_EQ(int32_t{r.value}, FactoryRaw(r.spn)) << r.spn;
    }
  }

  StandinDevice imu(Model(6), 2);
  imu.SetPhysicsInput("RawYaw", 10.0);
  imu.HandleConfigMessage(SetRequest({{996, FloatRaw(90.0f)}}));
  EXPECT_EQ(imu.Signals().Get(949), 90.0);
  imu.SetPhysicsInput("AddYaw", 5.0);
  EXPECT_EQ(imu.Signals().Get(949), 95.0);
  imu.SetPhysicsInput("RawYaw", 20.0);
  EXPECT_EQ(imu.Signals().Get(949), 100.0) << "the written yaw stays the reference";
}

TEST_F(DeviceTest, FramePeriodWritesChangeWhatIsSent) {
  StandinDevice d(Model(7), 1);
  const auto period = [](uint32_t frame, uint32_t ms) { return static_cast<int32_t>(frame | ms << 16); };
  d.HandleConfigMessage(SetRequest({{991, period(61, 50)}, {991, period(251, 20)}, {991, period(173, 0)}}));
  EXPECT_EQ(d.FramePeriod(61), 50);
  Run(d, 1000, false);
  EXPECT_EQ(Count(d, 61), 20u);
  EXPECT_EQ(Count(d, 251), 50u) << "a frame that was off";
  EXPECT_EQ(Count(d, 173), 0u) << "a frame turned off";
  d.Start();
  EXPECT_EQ(d.FramePeriod(61), 10) << "a restart brings back the defaults";
}

TEST_F(DeviceTest, ConfigurationTravelsOverIsoTp) {
  StandinDevice d(Model(5), 7);
  uint32_t request = 0, reply = 0;
  uint32_t hash = 7 | 261u << 6;
  ASSERT_TRUE(nw::ConfigArbIds(hash, 0, false, request, reply));
  const auto msg = SetRequest({{994, FloatRaw(0.75f)}, {2500, 5}});  // 18 bytes: segmented
  const uint8_t ff[8] = {0x10, static_cast<uint8_t>(msg.size()), msg[0], msg[1], msg[2], msg[3], msg[4], msg[5]};
  d.RobotFrame(request, 8, ff, &CaptureDeviceFrame);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].id, reply);
  EXPECT_EQ(g_sent[0].data[0], 0x30);
  EXPECT_EQ(g_sent[0].flags, 0u) << "classic frames";
  for (size_t at = 6, sn = 1; at < msg.size(); at += 7, ++sn) {
    uint8_t cf[8] = {static_cast<uint8_t>(0x20 | sn)};
    for (size_t i = 0; i < 7 && at + i < msg.size(); ++i) cf[1 + i] = msg[at + i];
    d.RobotFrame(request, 8, cf, &CaptureDeviceFrame);
  }
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(g_sent[1].data[0], 0x02);
  EXPECT_EQ(g_sent[1].data[1], 0x05);
  EXPECT_EQ(d.Signals().Get(1953), 0.75);

  // The diagnostics context reaches the device too, and is answered on its own reply id.
  ASSERT_TRUE(nw::ConfigArbIds(hash, 1, false, request, reply));
  const uint8_t read[8] = {0x02, 0xC5, 0x02};
  d.RobotFrame(request, 8, read, &CaptureDeviceFrame);
  ASSERT_EQ(g_sent.size(), 3u);
  EXPECT_EQ(g_sent[2].id, reply);
  EXPECT_EQ(g_sent[2].data[0] >> 4, 1) << "a first frame of a long answer";
}

// The alternate configuration ids take a configuration request from the robot program; in the
// diagnostics context the same ids carry the back end's requests to a device's dynamic id (the
// self-test). A device whose number equals another's dynamic id takes none of those.
TEST_F(DeviceTest, TheAlternateIdsOfTheDiagnosticsContextAreNoConfigurationRequests) {
  StandinDevice d(Model(5), 9);
  const uint32_t hash = 9 | 261u << 6;
  const uint8_t read[8] = {0x02, 0xC5, 0x02};
  const uint8_t selfTest[8] = {0x02, 0xC5, 0x07};
  uint32_t request = 0, reply = 0;
  ASSERT_TRUE(nw::ConfigArbIds(hash, 1, true, request, reply));
  ASSERT_EQ(request, 0x0504F909u) << "the self-test id of dynamic id 9";
  d.RobotFrame(request, 8, read, &CaptureDeviceFrame);
  d.RobotFrame(request, 8, selfTest, &CaptureDeviceFrame);
  Run(d, 50, false);
  for (const SentFrame& f : g_sent) EXPECT_NE(f.id, reply) << "an answer on the other device's reply id";

  ASSERT_TRUE(nw::ConfigArbIds(hash, 0, true, request, reply));
  g_sent.clear();
  d.RobotFrame(request, 8, read, &CaptureDeviceFrame);
  ASSERT_FALSE(g_sent.empty());
  EXPECT_EQ(g_sent[0].id, reply) << "the robot program's alternate ids still reach the device";
}

}  // namespace
}  // namespace kyvo::simdevices::standins

namespace kyvo::simdevices::standins {
namespace {

// A blink, in either form the diagnostics back end sends (the id command's identify form, then
// the blink command), clears the sticky faults whose cause has ended and keeps those whose cause
// holds, on every model.
TEST_F(DeviceTest, ABlinkClearsTheStickyFaultsWhoseCauseEnded) {
  constexpr uint16_t kFault = 10010;  // Fault_Undervoltage
  constexpr uint16_t kSticky = 10011;
  const std::vector<uint8_t> blinks[] = {{0xBD, 0x00, 3, 0x03}, {0xC5, 0x00}};
  for (int32_t kind = 4; kind <= 10; ++kind) {
    for (const std::vector<uint8_t>& blink : blinks) {
      for (const bool ended : {true, false}) {
        SCOPED_TRACE(std::string(StandinDevice::ModelText(kind)) + (blink[0] == 0xBD ? ", identify" : ", blink") +
                     (ended ? ", cause ended" : ", cause holds"));
        StandinDevice d(Model(kind), 3);
        ASSERT_EQ(d.SetPhysicsInput("SupplyVoltage", 5.0), 0);
        Run(d, 5, false);
        ASSERT_EQ(d.Signals().Get(kFault), 1.0);
        ASSERT_EQ(d.Signals().Get(kSticky), 1.0);
        if (ended) {
          ASSERT_EQ(d.SetPhysicsInput("SupplyVoltage", 12.0), 0);
        }
        Run(d, 5, false);
        const std::vector<uint8_t> answer = d.HandleDiagMessage(blink);
        ASSERT_FALSE(answer.empty());
        EXPECT_NE(answer[0], 0x7F);
        EXPECT_EQ(d.Signals().Get(kSticky), ended ? 0.0 : 1.0);
        Run(d, 5, false);
        EXPECT_EQ(d.Signals().Get(kSticky), ended ? 0.0 : 1.0);
        EXPECT_EQ(d.Blinks(), 1u);
      }
    }
  }
  // Two sticky faults of one device, one cause gone and one held: one blink tells them apart.
  StandinDevice glowen(Model(10), 4);
  ASSERT_EQ(glowen.SetPhysicsInput("Temperature", 90.0), 0);  // Fault_Thermal
  ASSERT_EQ(glowen.SetPhysicsInput("FiveVRail", 4.0), 0);     // Fault_5VTooLow
  Run(glowen, 5, false);
  ASSERT_EQ(glowen.SetPhysicsInput("Temperature", 25.0), 0);
  Run(glowen, 5, false);
  ASSERT_EQ(glowen.Signals().Get(10137), 1.0);
  ASSERT_EQ(glowen.Signals().Get(10134), 1.0);
  glowen.HandleDiagMessage({0xC5, 0x00});
  EXPECT_EQ(glowen.Signals().Get(10137), 0.0) << "StickyFault_Thermal, its cause ended";
  EXPECT_EQ(glowen.Signals().Get(10134), 1.0) << "StickyFault_5VTooLow, its cause holds";
}

}  // namespace
}  // namespace kyvo::simdevices::standins
