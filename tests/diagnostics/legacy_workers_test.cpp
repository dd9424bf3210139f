// The legacy plotter ("plot") and control worker ("control") with their threads stopped and
// their passes run by the test: the control frame's packing and check bit, the nine sends
// after a request, the enable frame; the plotter's decoding, ring bound, device switch and
// idle close; and both actions through the request handler.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/devices/legacy_control.h"
#include "diagnostics/devices/legacy_plotter.h"
#include "diagnostics/selftest/legacy_selftest_format.h"
#include "diagnostics/server/json_server.h"
#include "platform/runtime_state.h"
#include "support/accepting_dispatcher.h"
#include "support/wait_until.h"

namespace kyvo::test::legacy_workers_test {
namespace {

using namespace vireon::diagnostics;
using vireon::StatusCode;
using vireon::legacy::diagnostics::BuildLegacyControlFrame;
using vireon::legacy::diagnostics::Control;
using vireon::legacy::diagnostics::Plotter;
using vireon::legacy::diagnostics::WithLegacyCheckBit;
using vireon::platform::can::canframe_t;
using nlohmann::json;

// Copies the payload into a vector, because the pointer handed to a send need not outlive that
// call.
struct Sent {
  uint32_t id;
  std::vector<uint8_t> data;
  std::string bus;
};

// Records sends; stream sessions hand out the frames queued since the last read.
class WorkerBus : public AcceptingDispatcher {
 public:
  std::mutex sentMutex;  // the worker threads send in the request-handler test
  std::vector<Sent> sent;
  // Atomic, so a test can wait on it without taking sentMutex while the control thread is sending.
  std::atomic<int> controlSends{0};
  // Has no lock of its own: queue frames only while no worker thread is reading a session.
  std::vector<canframe_t> pending;
  uint32_t openedId = 0;
  uint32_t openedMask = 0;
  std::string openedBus;
  int opens = 0;
  int closes = 0;
  uint32_t nextHandle = 1;
  // One-shot switch: the next session read fails with InvalidHandle and clears it, so the read
  // after that works again.
  bool invalidHandleOnce = false;

  // Copies the bytes from index 0 and fixes the length at 8 whatever the list holds, so callers
  // pass all eight payload bytes. Neither the id filter nor the handle of the open session is
  // applied to queued frames, so a test has to choose an id that belongs to the device it follows.
  void Queue(uint32_t id, std::initializer_list<uint8_t> bytes, uint64_t rxUs = 0) {
    canframe_t f;
    f.arbId = id;
    size_t i = 0;
    for (uint8_t b : bytes) f.data[i++] = b;
    f.len = 8;
    f.rxTimestampUs = rxUs;
    pending.push_back(f);
  }
  int CANbus_GetNetworkType(const char*) override { return 1; }
  // Plain receives and waits time out, so frames reach a worker only through a stream session.
  void CANComm_ReceiveMessage(uint32_t, canframe_t&, int* status, const char*, bool) override {
    *status = StatusCode::RxTimeout;
  }
  void CANComm_WaitForMessages(const std::set<uint32_t>&, uint16_t, int* status, const char*, bool) override {
    *status = StatusCode::RxTimeout;
  }
  void CANComm_SendMessage(uint32_t id, const uint8_t* data, uint8_t length, int* status, const char* bus,
                           bool) override {
    std::lock_guard<std::mutex> lock(sentMutex);
    sent.push_back({id, std::vector<uint8_t>(data, data + length), bus});
    // The mask drops the six device-number bits, so 0x02040203 and 0x02040205 both count as
    // control frames, while the enable frame 0x401BF leaves 0x0180 and does not.
    if ((id & 0xFFC0u) == 0x0200u) controlSends.fetch_add(1);
    *status = 0;
  }
  void CANComm_OpenStreamSession(uint32_t* handle, uint32_t id, uint32_t mask, uint32_t, int* status,
                                 const char* bus, bool) override {
    *handle = nextHandle++;
    openedId = id;
    openedMask = mask;
    openedBus = bus;
    ++opens;
    *status = 0;
  }
  void CANComm_CloseStreamSession(uint32_t, const char*, bool) override { ++closes; }
  void CANComm_ReadStreamSession(uint32_t, canframe_t* out, uint32_t maxFrames, uint32_t* count, int* status,
                                 const char*, bool) override {
    *count = 0;
    *status = 0;
    // Checked before the queue is touched, so a failed read loses no frames and the reopened
    // session still delivers them.
    if (invalidHandleOnce) {
      invalidHandleOnce = false;
      *status = StatusCode::InvalidHandle;
      return;
    }
    for (const canframe_t& f : pending) {
      if (*count == maxFrames) break;
      out[(*count)++] = f;
    }
    // Removes only what was handed out; frames beyond maxFrames wait for the next read.
    pending.erase(pending.begin(), pending.begin() + *count);
  }
};

class LegacyWorkers : public ::testing::Test {
 protected:
  void SetUp() override {
    vireon::platform::can::InstallDispatcher(&bus_);
    vireon::unmanaged::SetTransmitEnable(false);
  }
  // The installed pointer refers to a member of this fixture, so it is cleared before the fixture
  // is destroyed.
  void TearDown() override { vireon::platform::can::InstallDispatcher(nullptr); }

  static DeviceDescriptor Controller(uint32_t key, const char* bus = "can0") {
    DeviceDescriptor d;
    d.key = key;
    CopyText(d.busName, bus);
    return d;
  }
  // Lays the frame out lowest byte first: byte i holds bits 8i to 8i+7, so bit 52 appears as 0x10
  // in byte 6.
  static std::vector<uint8_t> Bytes(uint64_t frame) {
    std::vector<uint8_t> b(8);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(frame >> (8 * i));
    return b;
  }

  WorkerBus bus_;
};

// --- control ----------------------------------------------------------------------------------

TEST_F(LegacyWorkers, ControlFramePacking) {
  struct Case {
    RequestParams params;
    std::vector<uint8_t> bytes;  // without the check bit
  };
  // Each row pins a field's place and width. 1193046 is 0x123456 and lands high byte first in
  // bytes 0 to 2, and -1 fills the same 24 bits. demand1 has 18 bits: 262143 (0x3FFFF) gives FF FF
  // C0 from byte 3, while 262144 needs a nineteenth bit and leaves zeros. controlmode keeps four
  // bits, so 17 becomes 1 in the low half of byte 5. The 0x08 in byte 6 is set even for an empty
  // request.
  const Case cases[] = {
      {{}, {0, 0, 0, 0, 0, 0, 0x08, 0}},
      {{{"demand0", "1193046"}}, {0x12, 0x34, 0x56, 0, 0, 0, 0x08, 0}},
      {{{"demand0", "-1"}}, {0xFF, 0xFF, 0xFF, 0, 0, 0, 0x08, 0}},
      {{{"demand1", "262143"}}, {0, 0, 0, 0xFF, 0xFF, 0xC0, 0x08, 0}},
      {{{"demand1", "262144"}}, {0, 0, 0, 0, 0, 0, 0x08, 0}},
      {{{"controlmode", "17"}}, {0, 0, 0, 0, 0, 0x01, 0x08, 0}},
      {{{"enablevoltagecompen", "3"}, {"OverrideSensorPhase", "1"}, {"overrideinvert", "1"}, {"invertstrategy", "1"},
        {"enableauxpid1", "1"}, {"enablearbfeedfwddem1", "1"}},
       {0, 0, 0, 0, 0, 0x10, 0x6F, 0}},
      {{{"profileslotselect0", "7"}, {"profileslotselect1", "2"}, {"encurrentlimit", "1"}, {"invertdirection", "1"},
        {"sensorphase0", "1"}},
       {0, 0, 0, 0, 0, 0, 0x08, 0xDB}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const uint64_t frame = BuildLegacyControlFrame(cases[i].params);
    EXPECT_EQ(Bytes(frame), cases[i].bytes) << "case " << i;
    const uint64_t checked = WithLegacyCheckBit(frame);
    EXPECT_EQ(checked & ~(uint64_t{1} << 52), frame) << "only bit 52 may change, case " << i;
    EXPECT_EQ(WithLegacyCheckBit(checked), checked) << "the check ignores its own bit, case " << i;
  }
}

// Runs through the 16 values of the four-bit mode field and needs both outcomes of the check bit.
// A check that was constantly 0 or constantly 1 would still pass the packing test, which looks
// only at the other bits and at repeatability.
TEST_F(LegacyWorkers, CheckBitDependsOnTheFrame) {
  int ones = 0;
  for (uint32_t mode = 0; mode < 16; ++mode) {
    const uint64_t frame = BuildLegacyControlFrame({{"controlmode", std::to_string(mode)}});
    ones += static_cast<int>((WithLegacyCheckBit(frame) >> 52) & 1);
  }
  EXPECT_GT(ones, 0);
  EXPECT_LT(ones, 16);
}

// One request buys nine sends, one per pass, so 15 passes leave six silent ones. The key's low six
// bits, 5 here, are the device number; the control frame's id keeps them and replaces the 0xFC00
// part with 0x0200.
TEST_F(LegacyWorkers, ControlSendsNineFramesAfterARequest) {
  Control control;
  control.Stop();  // the test runs the passes
  const RequestParams params = {{"controlen", "true"}, {"demand0", "512"}};
  ASSERT_EQ(control.ProcessRequest(Controller(0x0204FC05), params), StatusCode::OK);
  for (int i = 0; i < 15; ++i) control.TickOnce();
  ASSERT_EQ(bus_.sent.size(), 9u);
  const uint64_t expected = WithLegacyCheckBit(BuildLegacyControlFrame(params));
  for (const Sent& s : bus_.sent) {
    EXPECT_EQ(s.id, 0x02040205u);
    EXPECT_EQ(s.data, Bytes(expected));
    EXPECT_EQ(s.bus, "can0");
  }
  // A request every fifth pass keeps it flowing.
  bus_.sent.clear();
  // Requests come five passes apart, fewer than the nine sends each one buys, so no pass goes
  // without a frame: 30 passes, 30 sends.
  for (int i = 0; i < 30; ++i) {
    if (i % 5 == 0) control.ProcessRequest(Controller(0x0204FC05), params);
    control.TickOnce();
  }
  EXPECT_EQ(bus_.sent.size(), 30u);
}

// With controlen false only the enable frame goes out, so the count of one also shows that no
// control frame was sent. The flag is given as "TRUE" to cover upper-case text.
TEST_F(LegacyWorkers, ControlEnableFrameOnlyWhileTransmittingIsNotAllowed) {
  Control control;
  control.Stop();
  const RequestParams params = {{"controlen", "false"}, {"nonfrcroboten", "TRUE"}};
  ASSERT_EQ(control.ProcessRequest(Controller(0x0104FC01), params), StatusCode::OK);
  control.TickOnce();
  ASSERT_EQ(bus_.sent.size(), 1u);
  EXPECT_EQ(bus_.sent[0].id, 0x401BFu);
  EXPECT_EQ(bus_.sent[0].data, (std::vector<uint8_t>{0x01, 0x00}));
  // The transmit switch is looked at on each pass, not just when the request arrives: turning it
  // on silences a worker that was already sending.
  vireon::unmanaged::SetTransmitEnable(true);
  control.TickOnce();
  EXPECT_EQ(bus_.sent.size(), 1u);
  // The switch is global state, and only this fixture's SetUp resets it, so it is put back for
  // whatever runs next.
  vireon::unmanaged::SetTransmitEnable(false);
}

// The key's upper bits name the device class. A refused request must leave nothing behind for the
// next pass to send, hence the pass before the check.
TEST_F(LegacyWorkers, ControlRefusesOtherDeviceClasses) {
  Control control;
  control.Stop();
  EXPECT_EQ(control.ProcessRequest(Controller(0x1504FC01), {{"controlen", "true"}}), StatusCode::FeatureNotSupported);
  control.TickOnce();
  EXPECT_TRUE(bus_.sent.empty());
}

// --- plotter ----------------------------------------------------------------------------------

class LegacyPlot : public LegacyWorkers {
 protected:
  // Keeps the returned status in status_ and hands back the JSON, so that most tests can index the
  // reply directly. Without a Channels parameter the mask set by an earlier poll stays in force.
  json Poll(const RequestParams& params = {}, uint32_t key = 0x0204FC03, const char* bus = "can0") {
    json reply = json::object();
    status_ = plotter_->ProcessRequest(Controller(key, bus), params, reply);
    return reply;
  }
  // The base goes first so that the recording bus is installed before the plotter is touched. Once
  // stopped, the plotter advances only through TickOnce, which makes pass counts exact.
  void SetUp() override {
    LegacyWorkers::SetUp();
    plotter_->Stop();
  }
  // The plotter closes its session on the stand-in bus.
  void TearDown() override {
    // Has to happen here: members are destroyed only after TearDown, when the dispatcher is
    // already gone.
    plotter_.reset();
    LegacyWorkers::TearDown();
  }
  std::unique_ptr<Plotter> plotter_ = std::make_unique<Plotter>();
  StatusCode status_ = StatusCode::OK;
};

// A first poll opens the session at once but has no samples yet. The session mask 0x1FFF003F
// ignores bits 6 to 15, so one session takes every frame kind of device 3: 0x020401C3 and
// 0x02041443 both reduce to 0x02040003.
TEST_F(LegacyPlot, FirstPollAndTheSessionItOpens) {
  const json first = Poll();
  EXPECT_EQ(first["Points"], json::array());
  EXPECT_EQ(first["Count"], 0);
  EXPECT_EQ(first["Channels"], 3);
  EXPECT_EQ(bus_.opens, 1);
  EXPECT_EQ(bus_.openedId, 0x02040003u);
  EXPECT_EQ(bus_.openedMask, 0x1FFF003Fu);
  // Bound 100 with the two channels of the default mask.
  for (int i = 0; i < 120; ++i) bus_.Queue(0x020401C3, {0, 0, 0, 0, 0, 0, 0, 0});
  plotter_->TickOnce();
  // A second pass collects whatever the first read's frame limit may have left in the queue.
  plotter_->TickOnce();
  EXPECT_EQ(Poll()["Count"], 100);
}

// Order matters in this queue: closed-loop error frames are read in the format given by the latest
// 0x16C0 frame, so moving one changes the expected values. Nine frames go in; the early 0x1700 and
// the unknown 0x2500 yield no record, which leaves seven.
TEST_F(LegacyPlot, DecodesEveryFrameKind) {
  Poll({{"Channels", "1023"}});
  // FF FF FE is -2 in 24 signed bits, and times 8 that is -16. Byte 5 with the top two bits of
  // byte 6 makes 66, and 66 times 0.125 is 8.25. The timestamp is in microseconds, so 2000000
  // becomes 2.0 seconds.
  bus_.Queue(0x02041443, {0xFF, 0xFF, 0xFE, 0x00, 0x01, 0x10, 0x80, 0x10}, 2000000);
  // Bytes 3 and 4 hold 0x400, which is -1024 as an 11-bit signed number; full scale is 1023, so
  // the result goes slightly below -1.
  bus_.Queue(0x020401C3, {0, 0, 0, 4, 0, 0, 0, 0});
  // The velocity wraps: 0x1388 is 5000, times 8 is 40000, and as a signed 16-bit number that is
  // -25536.
  bus_.Queue(0x02041643, {0, 0, 1, 0x13, 0x88, 0, 0, 0x01});
  bus_.Queue(0x02041703, {0, 0, 5, 0, 0, 0, 0, 0});  // ignored: no second-sensor frame yet
  bus_.Queue(0x020416C3, {0, 0, 2, 0, 3, 0xC0, 0, 0});
  bus_.Queue(0x02041703, {0xFF, 0xFF, 0xFB, 0, 0, 0, 0, 0});  // format 1: s24
  bus_.Queue(0x020416C3, {0, 0, 0, 0, 0, 0, 0, 0x10});
  // The low 22 bits are all ones, so the value is -1, and times 8 it is -8.
  bus_.Queue(0x02041743, {0x3F, 0xFF, 0xFF, 0x20, 0, 0, 0, 0});  // format 0: s22 x8
  bus_.Queue(0x02042503, {0, 0, 0, 0, 0, 0, 0, 0});              // not a plotted kind
  plotter_->TickOnce();
  const json reply = Poll();
  ASSERT_EQ(reply["Count"], 7) << reply.dump();
  const json& p = reply["Points"];
  EXPECT_EQ(p[0]["SensorPos"], -16.0);
  EXPECT_EQ(p[0]["SensorVel"], 1.0);
  EXPECT_EQ(p[0]["Current"], 8.25);
  EXPECT_EQ(p[0]["Time"], 2.0);
  EXPECT_DOUBLE_EQ(p[1]["MotorOutput"].get<double>(), -1024.0 / 1023.0);
  EXPECT_EQ(p[2]["ActTrajPos"], 1.0);
  EXPECT_EQ(p[2]["ActTrajVel"], -25536.0);
  EXPECT_EQ(p[3]["SensorPos1"], 16.0);
  EXPECT_EQ(p[3]["SensorVel1"], 24.0);
  EXPECT_EQ(p[4]["CloseLoopErr0"], -5.0);
  EXPECT_EQ(p[6]["CloseLoopErr1"], -8.0);
  // Steps of exactly one show that the skipped frames used up no ordinal.
  for (size_t i = 1; i < p.size(); ++i) EXPECT_EQ(p[i]["Ordinal"].get<int>(), p[i - 1]["Ordinal"].get<int>() + 1);
}

TEST_F(LegacyPlot, ScrambledFramesAreDecodedAfterDescrambling) {
  Poll({{"Channels", "2"}});
  // A payload whose descrambled form is the 0x1440 example: scramble with the inverse of the
  // fixed-key variant, built from its exposed pieces.
  uint8_t b[8] = {0xFF, 0xFF, 0xFE, 0x00, 0x01, 0x10, 0x80, 0x11};
  {
    namespace sd = scramble_detail;
    const auto k = sd::FixedRoundKeys(scramble_keys::kMotorController);
    auto w = [&](int i) { return static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)); };
    auto put = [&](int i, uint16_t v) {
      b[2 * i] = static_cast<uint8_t>(v);
      b[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    };
    // Each step reads words that the others change, so the order is fixed: words 0 and 1 mix in
    // neighbours that are still plain, while word 2 mixes in the already scrambled word 0. The
    // casts keep the sums modulo 65536.
    put(0, static_cast<uint16_t>(w(0) + (k[2] ^ sd::Mix(w(1)))));
    put(1, static_cast<uint16_t>(w(1) + (k[1] ^ sd::Mix(w(2)))));
    put(2, static_cast<uint16_t>(w(2) + (k[0] ^ sd::Mix(w(0)))));
    // Taken after the three words are scrambled, since the check term is computed over the buffer
    // in its scrambled form.
    b[6] = static_cast<uint8_t>(b[6] - sd::CheckTerm(b, scramble_keys::kMotorController));
  }
  bus_.Queue(0x02041443, {b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]});
  plotter_->TickOnce();
  const json reply = Poll();
  ASSERT_EQ(reply["Count"], 1);
  EXPECT_EQ(reply["Points"][0]["SensorPos"], -16.0);
  EXPECT_EQ(reply["Points"][0]["Current"], 8.25);
}

// The bound is 50 records per channel in the mask. Of 60 frames the oldest ten are dropped, so the
// first record left is number 10; had the MotorOutput frame been stored too, it would be number
// 11.
TEST_F(LegacyPlot, ChannelMaskAndBound) {
  Poll({{"Channels", "2"}});  // SensorPos only: still all three channels of 0x1440, bound 50
  for (int i = 0; i < 60; ++i) bus_.Queue(0x02041443, {0, 0, static_cast<uint8_t>(i), 0, 0, 0, 0, 0});
  bus_.Queue(0x020401C3, {0, 0, 0, 0, 0, 0, 0, 0});  // MotorOutput is not in the mask
  plotter_->TickOnce();
  json reply = Poll({{"Channels", "-4"}});
  EXPECT_EQ(reply["Count"], 50);
  EXPECT_EQ(reply["Points"][0]["SensorPos"], 10.0);
  EXPECT_TRUE(reply["Points"][0].contains("Current"));
  EXPECT_EQ(Poll()["Channels"], 2);  // -4 left it
  // Text that is no number selects no channels, unlike a negative number, which is ignored. The
  // bound is then zero, so the old records go and the frame queued below leaves none.
  Poll({{"Channels", "many"}});       // not a number: 0
  reply = Poll();
  EXPECT_EQ(reply["Channels"], 0);
  EXPECT_EQ(reply["Count"], 0);
  bus_.Queue(0x02041443, {0, 0, 1, 0, 0, 0, 0, 0});
  plotter_->TickOnce();
  EXPECT_EQ(Poll()["Count"], 0);
}

// A poll answers only samples of the device it names: the first poll of another device drops
// the records of the one followed before (they used to be answered under the new device's
// number), and a device of another class gets no records at all.
TEST_F(LegacyPlot, SwitchingDevicesDropsTheOldRecordsAndOrdinalsRise) {
  Poll({{"Channels", "1"}});
  bus_.Queue(0x020401C3, {0, 0, 0, 0, 1, 0, 0, 0});
  plotter_->TickOnce();
  ASSERT_EQ(Poll({{"Channels", "1"}})["Count"], 1);
  // The new key and bus make this poll close the old session and open another straight away,
  // without waiting for a pass.
  const json switched = Poll({{"Channels", "1"}}, 0x0204FC04, "can1");
  EXPECT_EQ(switched["Count"], 0) << switched.dump();
  EXPECT_EQ(switched["Points"], json::array());
  EXPECT_EQ(bus_.opens, 2);
  EXPECT_EQ(bus_.closes, 1);
  EXPECT_EQ(bus_.openedBus, "can1");
  bus_.Queue(0x020401C4, {0, 0, 0, 0, 2, 0, 0, 0});
  bus_.Queue(0x020401C4, {0, 0, 0, 0, 3, 0, 0, 0});
  plotter_->TickOnce();
  const json reply = Poll({}, 0x0204FC04, "can1");
  ASSERT_EQ(reply["Count"], 2);
  EXPECT_DOUBLE_EQ(reply["Points"][0]["MotorOutput"].get<double>(), 2.0 / 1023.0);
  EXPECT_LT(reply["Points"][0]["Ordinal"].get<int>(), reply["Points"][1]["Ordinal"].get<int>());
  // Another class is refused with no records; the followed device stays.
  const json refused = Poll({}, 0x1504FC01);
  EXPECT_EQ(status_, StatusCode::FeatureNotSupported);
  EXPECT_EQ(refused["Count"], 0);
  EXPECT_EQ(refused["Points"], json::array());
  EXPECT_EQ(bus_.opens, 2);
  // Reading does not use records up: the same two are answered again.
  EXPECT_EQ(Poll({}, 0x0204FC04, "can1")["Count"], 2);
}

// Each pass adds 10 idle units and the session closes only above 5000, so pass 500 keeps it and
// pass 501 closes it. A poll for the same device only ends the idle state; the reopening is left
// to the next pass.
TEST_F(LegacyPlot, IdlePollingClosesAndReopensTheSession) {
  Poll();
  for (int i = 0; i < 500; ++i) plotter_->TickOnce();
  EXPECT_EQ(bus_.closes, 0);  // 5000 units: not yet
  plotter_->TickOnce();
  EXPECT_EQ(bus_.closes, 1);
  Poll();
  EXPECT_EQ(bus_.opens, 1);  // same device: the next pass reopens
  plotter_->TickOnce();
  EXPECT_EQ(bus_.opens, 2);
  // The lost handle is closed and replaced within one pass, which is why both counters go up.
  bus_.invalidHandleOnce = true;  // a lost handle is reopened at once
  plotter_->TickOnce();
  EXPECT_EQ(bus_.opens, 3);
  EXPECT_EQ(bus_.closes, 2);
}

// Here the workers keep their own threads, so the test waits for the first send instead of running
// passes. The query's model, bus and id have to match the listed device, whose key ends in device
// number 3.
TEST_F(LegacyWorkers, PlotAndControlThroughTheRequestHandler) {
  JsonServer server(nullptr);
  DeviceDescriptor device = Controller(0x0204FC03);
  CopyText(device.modelName, "Ferrik B");
  server.SetDeviceList({device}, 0.0);
  auto ask = [&](const std::string& query) {
    HttpRequestState state;
    std::stringstream body;
    bool send = false;
    const std::string request = "GET /?" + query + " HTTP/1.1\r\n\r\n";
    server.HandleRequest(request.data(), static_cast<uint32_t>(request.size()), body, send, state);
    // With exceptions turned off, a malformed body gives a discarded value rather than a parse
    // error thrown here.
    return json::parse(body.str(), nullptr, false);
  };
  const json plot = ask("action=plot&model=Ferrik%20B&canbus=can0&id=3&Channels=1");
  EXPECT_EQ(plot["GeneralReturn"]["Error"], 0);
  EXPECT_EQ(plot["Points"], json::array());
  const json control = ask("action=control&model=Ferrik%20B&canbus=can0&id=3&controlen=true&demand0=100");
  EXPECT_EQ(control["GeneralReturn"]["Error"], 0);
  EXPECT_TRUE(WaitUntil([&] { return bus_.controlSends.load() > 0; }));
  // Stopped before the list is read, because the line below looks at it without the lock.
  server.StopLegacyWorkers();
  EXPECT_EQ(bus_.sent.front().id, 0x02040203u);
}

}  // namespace
}  // namespace kyvo::test::legacy_workers_test
