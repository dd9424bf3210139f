// The legacy self-test report: the process-wide frame capture, the gathering rounds of the
// printers, the dispatch by device type and the framing lines of the report.
#include "diagnostics/selftest/legacy_selftest.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <locale>
#include <sstream>

#include "diagnostics/selftest/legacy_selftest_format.h"
#include "platform/can/canbus_exports.h"
#include "platform/string_util.h"
#include "platform/time_source.h"

namespace kyvo::vireon::diagnostics {

namespace {

// Builds a plain-text report on one CAN device from the status frames it sends. BuildReport writes
// the bus line, then Dispatch picks a capture class and a printer by device type and opens the
// stream session. GatherSelfTestFrames serves the printers: it pauses, polls the session into a
// ring and copies matching frames into the caller's slots. Session, ring and stop event live in
// one process-wide object without a lock of its own, so reports must not overlap. The session is
// opened before polling and closed once the text is complete.
constexpr uint32_t kRingSize = 64;
// Bounds the waiting time: ten rounds of kNormalGather's 25 ms add up to 250 ms, ten of
// kFastGather's 5 ms to 50 ms.
constexpr int32_t kMaxRounds = 10;

// The ring is a FIFO in which writeIndex equals (readIndex + count) modulo 64. count tells a full
// ring from an empty one, since the two indices are equal in both cases.
struct SelfTestCapture {
  uint32_t sessionHandle = 0;
  const char* busName = "";
  std::atomic<int32_t> writeIndex{0};
  std::atomic<int32_t> readIndex{0};
  std::atomic<int32_t> count{0};
  int32_t sessionStatus = 0;
  uint8_t captureClass = 0;
  uint32_t deviceNumber = 0;
  CapturedFrame ring[kRingSize];
  platform::can::canframe_t readBuffer[kRingSize];
  // The server's stop while a report is built, and whether a gathering gave up at it.
  const threading::ManualEvent* stop = nullptr;
  bool gaveUp = false;
};

SelfTestCapture& Capture() {
  static SelfTestCapture capture;
  return capture;
}

// Sleeps the whole delay, resuming after a signal.
void SleepMs(int32_t ms) {
  // 25 ms becomes 0 s and 25,000,000 ns; the split keeps the nanosecond field below one second, as
  // nanosleep requires.
  timespec remaining{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

// A gathering round's delay; false, at once, when the report's stop is signalled.
bool PauseMs(int32_t ms) {
  // With a stop event the wait itself doubles as the delay, so a signal cuts it short. gaveUp
  // records this for BuildReport, because a false result from the gathering alone could also mean
  // that frames were missing.
  SelfTestCapture& c = Capture();
  if (c.stop == nullptr) {
    SleepMs(ms);
    return true;
  }
  if (!c.stop->WaitForSignal(ms)) return true;
  c.gaveUp = true;
  return false;
}

// Optional slots are ignored, so a list without required slots counts as complete straight away.
bool AllRequired(const SelfTestFrameSlot* slots, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (slots[i].required && slots[i].copies == 0) return false;
  }
  return true;
}

}  // namespace

// Mask bits that are 0 are not compared. Class 2 with device 5 gives id 0x08041005 and leaves bits
// 6 to 11 open, so 0x08041405 passes too. Adding d works as a bit merge only while d is at most
// 63. Class 1 and the default leave the device bits open, so there the device number has to be
// checked on each frame.
void SelfTestCaptureFilter(uint8_t captureClass, uint32_t d, uint32_t& id, uint32_t& mask) {
  switch (captureClass) {
    case 1: id = 0x0004F000u; mask = 0x00FFF000u; return;
    case 2: id = 0x08041000u + d; mask = 0x1FFFF03Fu; return;
    case 3: id = 0x09041400u + d; mask = 0x1FFFFF3Fu; return;
    case 4: id = 0x02040000u + d; mask = 0x1FFF003Fu; return;
    case 5: id = 0x15040000u + d; mask = 0x1FFFC03Fu; return;
    case 6: id = 0x02040000u + d; mask = 0x1FFFC03Fu; return;
    case 7: id = 0x03041000u + d; mask = 0x1FFFF03Fu; return;
    case 8: id = 0x01040000u + d; mask = 0x1FFF003Fu; return;
    case 9: id = 0x05040000u + d; mask = 0x1FFFC03Fu; return;
    case 10: id = 0x16040000u + d; mask = 0x1FFFC03Fu; return;
    default: id = 0x00040000u; mask = 0x00FF0000u; return;
  }
}

// Resets the ring by its indices and count alone; old entries stay in memory but are unreachable.
// The handle is overwritten, so an earlier session must be stopped first. The bus name is kept as
// a pointer, not copied, and must outlive the session.
StatusCode StartSelfTestCapture(const char* busName, uint8_t captureClass, uint32_t deviceNumber) {
  SelfTestCapture& c = Capture();
  c.captureClass = captureClass;
  c.deviceNumber = deviceNumber;
  c.writeIndex.store(0);
  c.readIndex.store(0);
  c.count.store(0);
  c.sessionHandle = 0;
  c.busName = busName != nullptr ? busName : "";
  c.sessionStatus = 0;
  uint32_t id = 0;
  uint32_t mask = 0;
  SelfTestCaptureFilter(captureClass, deviceNumber, id, mask);
  int status = 0;
  platform::can::CANComm_OpenStreamSession(&c.sessionHandle, id, mask, kRingSize, &status, c.busName, false);
  // A zero handle marks "no session", which keeps StopSelfTestCapture from closing one that failed
  // to open.
  if (status != 0) c.sessionHandle = 0;
  return status;
}

// Can be called repeatedly: the handle is cleared after closing, so a second call does nothing.
StatusCode StopSelfTestCapture() {
  SelfTestCapture& c = Capture();
  if (c.sessionHandle == 0) return StatusCode::OK;
  platform::can::CANComm_CloseStreamSession(c.sessionHandle, c.busName, false);
  c.sessionHandle = 0;
  return StatusCode::OK;
}

// Moves what the session has waiting into the ring, at most 64 frames per call. The read status is
// kept in sessionStatus, while the return value is OK regardless.
StatusCode PollSelfTestCapture() {
  SelfTestCapture& c = Capture();
  uint32_t read = 0;
  int status = 0;
  platform::can::CANComm_ReadStreamSession(c.sessionHandle, c.readBuffer, kRingSize, &read, &status, c.busName,
                                           false);
  c.sessionStatus = status;
  // Keeps the loop inside readBuffer whatever count the read reports.
  if (read > kRingSize) read = kRingSize;
  for (uint32_t i = 0; i < read; ++i) {
    // Dropping new frames rather than overwriting preserves the oldest unread ones and keeps
    // readIndex valid.
    if (c.count.load() >= static_cast<int32_t>(kRingSize)) continue;  // full: the surplus is dropped
    const platform::can::canframe_t& frame = c.readBuffer[i];
    CapturedFrame& entry = c.ring[c.writeIndex.load()];
    for (int b = 0; b < 8; ++b) entry.data[b] = frame.data[b];
    entry.arbId = frame.arbId;
    entry.length = frame.len;
    entry.valid = true;
    // Wraps from 63 to 0. The entry is filled before count rises, so a counted entry is complete.
    c.writeIndex.store((c.writeIndex.load() + 1) % static_cast<int32_t>(kRingSize));
    c.count.fetch_add(1);
  }
  return StatusCode::OK;
}

int32_t CapturedFrameCount() { return Capture().count.load(); }

// Meaningful only while CapturedFrameCount() is above zero. It returns a copy, so the frame
// outlives a pop and later polls.
CapturedFrame PeekCapturedFrame() {
  SelfTestCapture& c = Capture();
  return c.ring[c.readIndex.load()];
}

void PopCapturedFrame() {
  SelfTestCapture& c = Capture();
  // Popping an empty ring changes nothing; otherwise count would go negative and the indices would
  // drift apart.
  if (c.count.load() <= 0) return;
  c.readIndex.store((c.readIndex.load() + 1) % static_cast<int32_t>(kRingSize));
  c.count.fetch_sub(1);
}

// Returns as soon as each required slot has a copy, so optional slots may still be empty on
// success. Copies are added to what the slots already hold, so the caller starts with fresh slots.
// Frames left in the ring remain there for the next gathering.
bool GatherSelfTestFrames(SelfTestFrameSlot* slots, size_t count, uint32_t deviceNumber,
                          const SelfTestGatherRule& rule) {
  int32_t budget = rule.frameBudget;
  for (int32_t round = 0; round < kMaxRounds; ++round) {
    // kFastGather has 21 frames for the whole gathering. kNormalGather gets 101 anew each round,
    // more than the 64 the ring can hold, so its rounds end on an empty ring.
    if (rule.budgetPerRound) budget = rule.frameBudget;
    if (!PauseMs(rule.delayMs)) break;
    PollSelfTestCapture();
    while (CapturedFrameCount() > 0) {
      const CapturedFrame frame = PeekCapturedFrame();
      const auto id = static_cast<uint32_t>(frame.arbId);
      // The low six bits are the device number, the rest selects the slot: 0x02041405 belongs to
      // device 5 and to the slot with id 0x02041400. A later copy overwrites the data, so the slot
      // ends up with the latest frame.
      if ((id & 0x3Fu) == deviceNumber) {
        for (size_t i = 0; i < count; ++i) {
          if ((id & ~0x3Fu) != slots[i].id) continue;
          for (int b = 0; b < 8; ++b) slots[i].data[b] = frame.data[b];
          ++slots[i].copies;
          break;
        }
      }
      PopCapturedFrame();
      if (AllRequired(slots, count)) return true;
      // Frames of other devices or without a slot use up budget as well, which bounds the work on
      // a busy bus.
      if (--budget <= 0) break;
    }
    if (AllRequired(slots, count)) return true;
    // The inner break only leaves the drain loop; a spent overall budget must end the rounds too.
    if (!rule.budgetPerRound && budget <= 0) break;
  }
  return AllRequired(slots, count);
}

// Lets a printer tell a frame that never came from one whose bytes are all zero.
SelfTestFrame SlotFrame(const SelfTestFrameSlot& slot) {
  if (slot.copies == 0) return std::nullopt;
  std::array<uint8_t, 8> data{};
  for (int b = 0; b < 8; ++b) data[b] = slot.data[b];
  return data;
}

namespace {

void WriteBusLine(std::ostream& out, const std::string& bus) {
  if (c_kyvo_vireon6_is_simulation()) {
    out << kSimulatedBusText << '\n';
    return;
  }
  const std::string adapter = platform::can::GetHavrelDevName(bus.c_str());
  // An empty adapter name falls back to the plain interface wording.
  if (!adapter.empty()) {
    out << "This device is connected to Havrel \"" << adapter << "\" (" << bus << ")\n";
  } else {
    out << "This device is connected to CAN interface \"" << bus << "\"\n";
  }
}

// Picks the class and printer together, since the session's filter has to let through the frames
// that printer reads. An unsupported type returns before a session is opened.
StatusCode Dispatch(const char* bus, const DeviceRecord& record, std::ostream& out) {
  const uint32_t number = legacy_selftest::DeviceNumber(record);
  using Printer = StatusCode (*)(const DeviceRecord&, std::ostream&);
  uint8_t captureClass = 0;
  Printer printer = nullptr;
  switch (record.deviceType) {
    case 1: captureClass = 8; printer = &LegacySelfTest::PrintMotorController; break;
    case 2:
      // Within device type 2, bits 10 to 15 of the key separate the two families: low halves
      // 0xF400 to 0xF7FF go to the IMU printer, 0xF800 does not.
      if ((record.descriptor.key & 0xFC00u) == 0xF400u) {
        captureClass = 6;
        printer = &LegacySelfTest::PrintOstrelIMU;
      } else {
        captureClass = 4;
        printer = &LegacySelfTest::PrintMotorController;
      }
      break;
    case 3: captureClass = 7; printer = &LegacySelfTest::PrintTorvix; break;
    case 5: captureClass = 9; printer = &LegacySelfTest::PrintRotalis; break;
    case 8: captureClass = 2; printer = &LegacySelfTest::PrintPowerDistribution; break;
    case 9: captureClass = 3; printer = &LegacySelfTest::PrintPneumatics; break;
    case 21:
      captureClass = 5;
      // The model name is lowered first, so the match ignores case and accepts the words anywhere
      // in the name.
      printer = string_util::toLower(record.descriptor.modelName).find("ostrel 2") != std::string::npos
                    ? &LegacySelfTest::PrintOstrel2
                    : &LegacySelfTest::PrintOstrelIMU;
      break;
    case 22: captureClass = 10; printer = &LegacySelfTest::PrintGlowen; break;
    default: return StatusCode::FeatureNotSupported;
  }
  StartSelfTestCapture(bus, captureClass, number);
  return printer(record, out);
}

// Follows whatever the printer has already written. Only a lack of status frames gets the wiring
// help; other failures show the status name.
void WriteErrorSection(std::ostream& out, const DeviceRecord& record, StatusCode status) {
  const char* name = record.descriptor.displayName;
  out << '\n';
  if (status == StatusCode::NormalModeMsgNotPresent) {
    out << name << " : " << "Didn't receive any status frames." << '\n'
        << "Make sure device is powered and STATUS LED is not red(blink 1Hz)." << '\n'
        << "If STATUS LED is red(blink 1Hz) then CAN is not functioning." << '\n'
        << "Common causes..." << '\n'
        << "-Termination Resistor is not enabled in Voltra or Voltra is not at the end of the chain." << '\n'
        << "-CANH(yellow) or CANL(green) is disconnected." << '\n'
        << "-Device has no firmware.  If STATUS LED is blinking green/orange, it needs to be field-upgraded."
        << '\n';
  } else {
    out << name << " : Error Code : " << status.GetName() << '\n';
  }
}

}  // namespace

StatusCode LegacySelfTest::BuildReport(const DeviceDescriptor& request, const DeviceRecord& record,
                                       std::string& output, const threading::ManualEvent* stop) {
  std::ostringstream out;
  // Keeps a global locale from putting digit grouping into the numbers.
  out.imbue(std::locale::classic());
  // The request's bus text stays alive for the whole report, as the capture keeps it.
  const std::string bus(request.busName, strnlen(request.busName, sizeof request.busName));
  WriteBusLine(out, bus);
  SelfTestCapture& capture = Capture();
  capture.stop = stop;
  capture.gaveUp = false;
  StatusCode status = Dispatch(bus.c_str(), record, out);
  // A stop outranks the printer's own status, even if the printer finished with OK.
  if (capture.gaveUp) status = StatusCode::AppIsTerminating;
  // The event belongs to the caller, so the process-wide capture must not keep the pointer after
  // the report.
  capture.stop = nullptr;
  if (status != StatusCode::OK) WriteErrorSection(out, record, status);
  out << '\n' << "Build:" << __DATE__ << ' ' << __TIME__ << '\n';
  out << "Press \"Refresh\" to close." << '\n';
  output = out.str();
  StopSelfTestCapture();
  return status;
}

namespace legacy_selftest {

void WriteHint(std::ostream& out, const char* tail) { out << '\n' << "\"Blink / Clear Faults\"" << tail << '\n'; }

std::string FormatPosVel(int32_t position, int32_t velocity, bool positionTimes8, bool velocityTimes8) {
  // Widened before multiplying: 300,000,000 x 8 is 2,400,000,000, which no longer fits in 32
  // signed bits.
  const int64_t p = positionTimes8 ? static_cast<int64_t>(position) * 8 : position;
  const int64_t v = velocityTimes8 ? static_cast<int64_t>(velocity) * 8 : velocity;
  return "Pos: " + std::to_string(p) + "u   |   Vel: " + std::to_string(v) + "u/100ms";
}

void PrintSensorPositions(std::ostream& out, const std::string& position, const std::string& velocity,
                          const std::string& absolute, uint32_t powerOnMode, bool isSigned, uint32_t magnetStrength,
                          bool magnet) {
  out << "  Position:" << position << '\n';
  out << "  Velocity:" << velocity << '\n';
  out << "  Absolute Position " << (isSigned ? "(signed)" : "(unsigned)") << ":" << absolute << '\n';
  // Modes other than 0 and 1 print no power-cycle line.
  if (powerOnMode == 0) out << "  On power cycle, sensor position resets to zero." << '\n';
  if (powerOnMode == 1) {
    out << "  On power cycle, sensor position syncs to the \"Absolute Position\", currently: " << absolute << "."
        << '\n';
  }
  if (!magnet) return;
  out << '\n';
  switch (magnetStrength) {
    case 1: out << "  Magnet Field Strength: Too far/ too close" << '\n' << "  Magnet LED is red." << '\n'; break;
    case 2:
      out << "  Magnet Field Strength: Adequate (slightly reduced accuracy)" << '\n'
          << "  Magnet LED is orange." << '\n';
      break;
    case 3: out << "  Magnet Field Strength: Ideal" << '\n' << "  Magnet LED is green." << '\n'; break;
    default: out << "  Magnet Field strength cannot be determined." << '\n' << '\n'; break;
  }
}

// One count of p is 256 ns, shown as 0.256 us. For p = 3906 the period is 999,936 ns, or about
// 1000.064 pulses per second, giving 102406 u/100ms and 60003 RPM after truncation. The factor
// 102.4 equals 1024 units per pulse over a tenth of a second.
void PrintPulseWidthTiming(std::ostream& out, uint32_t p) {
  out << "  Period: " << TrimBlanks(FormatFixed(p, 1, 0.256)) << " us" << '\n';
  uint32_t ticks = 0;
  uint32_t rpm = 0;
  // A zero period leaves both rates at 0 instead of dividing by zero.
  if (p != 0) {
    const double perSecond = 1e9 / (static_cast<double>(p) * 256.0);
    ticks = static_cast<uint32_t>(perSecond * 102.4);
    rpm = static_cast<uint32_t>(perSecond * 60.0);
  }
  out << "  Velocity(if Tachometer): " << TrimBlanks(FormatFixed(ticks, 0, 1.0)) << " u/100ms | "
      << TrimBlanks(FormatFixed(rpm, 2, 1.0)) << " RPM" << '\n';
}

void WriteFaultRow(std::ostream& out, const char* label, int now, int sticky) {
  out << label << now << "        " << sticky << '\n';
}

}  // namespace legacy_selftest

}  // namespace kyvo::vireon::diagnostics
