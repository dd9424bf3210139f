#pragma once
// The plain-text self-test report of the legacy devices, built from the device's own periodic
// status frames: one process-wide stream session captures the device's frames, a printer for
// the device's type gathers the frames it needs for at most a quarter of a second and writes
// its lines, and the report is framed by a bus line, help text when nothing arrived, and the
// library's build stamp.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "diagnostics/devices/device_record.h"
#include "platform/export.h"
#include "platform/status_code.h"
#include "platform/threading/manual_event.h"

namespace kyvo::vireon::diagnostics {

// Where the simulation build names the bus: no interface or adapter is looked up there.
inline constexpr const char* kSimulatedBusText = "This device is simulated on the default CAN Bus";

// One ring entry of the capture.
struct CapturedFrame {
  uint8_t length = 0;
  uint8_t data[8] = {};
  uint64_t arbId = 0;
  bool valid = false;
};

// The process-wide capture that every printer reads; reports run one at a time under the
// back end's device-list mutex.
KYVO_EXPORT StatusCode StartSelfTestCapture(const char* busName, uint8_t captureClass, uint32_t deviceNumber);
KYVO_EXPORT StatusCode StopSelfTestCapture();
KYVO_EXPORT StatusCode PollSelfTestCapture();
KYVO_EXPORT int32_t CapturedFrameCount();
KYVO_EXPORT CapturedFrame PeekCapturedFrame();
KYVO_EXPORT void PopCapturedFrame();
// The id and mask a capture class opens its session with (device number d in the low bits).
KYVO_EXPORT void SelfTestCaptureFilter(uint8_t captureClass, uint32_t deviceNumber, uint32_t& id, uint32_t& mask);

// One frame a printer wants: its id (device-number bits zero), the latest data and the number
// of copies received.
struct SelfTestFrameSlot {
  uint32_t id = 0;
  bool required = true;
  uint8_t data[8] = {};
  int32_t copies = 0;
};

// How a printer gathers: the delay of each of its (at most 10) rounds and its frame budget,
// either per round or for the whole gathering.
struct SelfTestGatherRule {
  int32_t delayMs = 25;
  int32_t frameBudget = 101;
  bool budgetPerRound = true;
};
inline constexpr SelfTestGatherRule kFastGather{5, 21, false};
inline constexpr SelfTestGatherRule kNormalGather{25, 101, true};

// Fills the slots from the capture; true when every required slot has a copy.
KYVO_EXPORT bool GatherSelfTestFrames(SelfTestFrameSlot* slots, size_t count, uint32_t deviceNumber,
                                      const SelfTestGatherRule& rule);

// A gathered frame, absent when no copy came.
using SelfTestFrame = std::optional<std::array<uint8_t, 8>>;
KYVO_EXPORT SelfTestFrame SlotFrame(const SelfTestFrameSlot& slot);

class KYVO_EXPORT LegacySelfTest {
 public:
  // The report of one device; the output text is written in every case. Once `stop` (the
  // server's stop; null for none) is signalled, the gathering gives up at once: the report shows
  // what came so far and answers -800.
  static StatusCode BuildReport(const DeviceDescriptor& request, const DeviceRecord& record, std::string& output,
                                const threading::ManualEvent* stop = nullptr);

  static StatusCode PrintPowerDistribution(const DeviceRecord& record, std::ostream& out);
  static StatusCode PrintPneumatics(const DeviceRecord& record, std::ostream& out);
  static StatusCode PrintMotorController(const DeviceRecord& record, std::ostream& out);
  static StatusCode PrintOstrelIMU(const DeviceRecord& record, std::ostream& out);
  static StatusCode PrintOstrel2(const DeviceRecord& record, std::ostream& out);
  static StatusCode PrintTorvix(const DeviceRecord& record, std::ostream& out);
  static StatusCode PrintRotalis(const DeviceRecord& record, std::ostream& out);
  static StatusCode PrintGlowen(const DeviceRecord& record, std::ostream& out);
};

// Shared pieces of the printers.
namespace legacy_selftest {
// major x 256 + minor.
inline uint16_t FirmwareVersion(const DeviceRecord& r) {
  return static_cast<uint16_t>(r.firmwareMajor * 256 + r.firmwareMinor);
}
inline uint32_t DeviceNumber(const DeviceRecord& r) { return r.descriptor.key & 0x3Fu; }
// The slot id of a frame suffix under the key's upper 16 bits.
inline uint32_t KeyedId(const DeviceRecord& r, uint32_t suffix) { return (r.descriptor.key & 0xFFFF0000u) | suffix; }
// Sign-extends the low `bits` bits.
inline int32_t SignExtend(uint32_t value, int bits) {
  const uint32_t m = 1u << (bits - 1);
  value &= (bits >= 32) ? 0xFFFFFFFFu : ((1u << bits) - 1u);
  return static_cast<int32_t>((value ^ m) - m);
}
inline int32_t S24(const uint8_t* b) { return SignExtend((b[0] << 16) | (b[1] << 8) | b[2], 24); }
inline int32_t S16(const uint8_t* b) { return SignExtend((b[0] << 8) | b[1], 16); }
inline int Bit(uint8_t byte, int bit) { return (byte >> bit) & 1; }
inline const char* TF(int flag) { return flag != 0 ? "T" : "F"; }
// The closing hint.
void WriteHint(std::ostream& out, const char* tail);
inline constexpr const char* kHintClear = " to clear sticky faults.";
inline constexpr const char* kHintClears = " clears sticky faults.";
inline constexpr const char* kUpdateWarning = "FIRMWARE MUST BE UPDATED!";
// "Pos: ...u   |   Vel: ...u/100ms".
std::string FormatPosVel(int32_t position, int32_t velocity, bool positionTimes8, bool velocityTimes8);
void PrintSensorPositions(std::ostream& out, const std::string& position, const std::string& velocity,
                          const std::string& absolute, uint32_t powerOnMode, bool isSigned, uint32_t magnetStrength,
                          bool magnet);
void PrintPulseWidthTiming(std::ostream& out, uint32_t periodRaw);
// A fault row: label, now as 0/1, eight blanks, sticky as 0/1.
void WriteFaultRow(std::ostream& out, const char* label, int now, int sticky);
}  // namespace legacy_selftest

}  // namespace kyvo::vireon::diagnostics
