// The diagnostics actions that answer questions about the library and the buses, switch
// the text log's console output and broadcast the IMU work-around.
#include "diagnostics/server/action_context.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/can/canbus_exports.h"
#include "platform/runtime_state.h"
#include "platform/text_log.h"
#include "platform/time_source.h"

namespace kyvo::vireon::diagnostics {

namespace {

constexpr const char* kSystemText = "Linux ARM64";
constexpr const char* kSimulationSystemText = "Linux x86-64";
constexpr const char* kDialsetXIndex = "\n{\n  \"latest\": \"2023.1.0.0\",\n  \"mandatory\": \"2023.1.0.0\"\n}\n";

// Device type 0, manufacturer 4, API field 996, device number 63.
constexpr uint32_t kKeepAliveId = 0x4F93F;
constexpr uint8_t kKeepAliveData[8] = {0x01, 0xB9, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
// The work-around id is 0xFF04FFFE; its bits 29 to 31 are no part of an extended id and the
// driver would pass them on as the socket layer's error and remote flags, so they are cleared.
constexpr uint32_t kWorkaroundId = 0xFF04FFFEu & 0x1FFFFFFFu;
constexpr uint8_t kWorkaroundData[8] = {0x33, 0, 0, 0, 0, 0, 0, 0};
constexpr int kKeepAliveCount = 5;
constexpr auto kFrameSpacing = std::chrono::milliseconds(10);

void SendKeepAlives(const std::string& bus, const threading::ManualEvent* stop) {
  for (int i = 0; i < kKeepAliveCount; ++i) {
    (void)platform::can::CANbus_SendFrame(kKeepAliveId, kKeepAliveData, sizeof kKeepAliveData, bus.c_str(), false);
    if (stop == nullptr) {
      std::this_thread::sleep_for(kFrameSpacing);
    } else {
      (void)stop->WaitForSignal(static_cast<int>(kFrameSpacing.count()));
    }
  }
}

}  // namespace

StatusCode ActionContext::GetVersion() {
  root_["Version"] = platform::GetVersionBuildString();
  root_["Compliancy"] = unmanaged::kApiCompliancy;
  root_["SearchDirectory"] = kSearchDirectory;
  root_["ReleaseInfo"] = platform::GetReleaseInfoString();
  root_["System"] = c_kyvo_vireon6_is_simulation() ? kSimulationSystemText : kSystemText;
  return StatusCode::OK;
}

StatusCode ActionContext::GetDialsetXIndex() {
  root_["Versions"] = kDialsetXIndex;
  return StatusCode::OK;
}

StatusCode ActionContext::GetCanBusStats(const std::string& bus) {
  float utilization = 0.0f;
  uint32_t busOffCount = 0, txFullCount = 0, rxErrorCount = 0, txErrorCount = 0;
  int status = 0;
  platform::can::CANbus_GetStatus(utilization, busOffCount, txFullCount, rxErrorCount, txErrorCount, status,
                                  bus.c_str(), false);
  if (status != 0) return StatusCode::InternalError;
  root_["BusUtilPerc"] = static_cast<double>(utilization);
  root_["BusOffCnt"] = busOffCount;
  root_["TxFullCnt"] = txFullCount;
  root_["REC"] = rxErrorCount;
  root_["TEC"] = txErrorCount;
  return StatusCode::OK;
}

StatusCode ActionContext::EnableLog(int32_t reportLevels, int32_t outputLevels) {
  platform::SetLogLevelMasks(reportLevels, outputLevels);
  root_["levels_ds"] = reportLevels;
  root_["levels_pf"] = outputLevels;
  return StatusCode::OK;
}

StatusCode DisableLog() {
  platform::ResetLogLevelMasks();
  return StatusCode::OK;
}

StatusCode SendOstrel2Workaround(const std::string& bus, const threading::ManualEvent* stop) {
  SendKeepAlives(bus, stop);
  const StatusCode status =
      platform::can::CANbus_SendFrame(kWorkaroundId, kWorkaroundData, sizeof kWorkaroundData, bus.c_str(), false);
  SendKeepAlives(bus, stop);
  return status;
}

bool IsKnownBusName(const std::string& bus) {
  if (bus.empty()) return true;
  const std::vector<std::string> buses = platform::can::GetCANbusList();
  return std::find(buses.begin(), buses.end(), bus) != buses.end();
}

}  // namespace kyvo::vireon::diagnostics
