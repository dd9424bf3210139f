// What a stand-in device answers to the diagnostics back end: the presence request, its
// device information, its status, its bootloader information, its stored name and its
// configuration, over ISO 15765-2 on its dynamic address (requests on API index 0 of
// class 60, answers on index 1), and the presence request the back end broadcasts.
#include <algorithm>
#include <cstring>

#include "standin_device.h"
#include "service_codes.h"

namespace kyvo::simdevices::standins {

namespace {

constexpr uint32_t kProbeId = 0x4F93F;       // the back end's broadcast presence request
constexpr uint32_t kDynamicRequest = 0xF000;  // class 60, index 0
constexpr uint32_t kDynamicReplyStep = 0x40;  // index 1
constexpr uint32_t kSelfTestRequest = 0xF900;  // class 62, index 4, diagnostics flag

constexpr uint8_t kBootloader = 0xB5;
constexpr uint8_t kConfig = 0xC5;

// Information reply layout.
constexpr size_t kInformationSize = 98;
constexpr uint8_t kBootloaderMajor = 1;
constexpr uint8_t kBootloaderMinor = 2;
constexpr uint8_t kFourPartVersion = 4;
constexpr uint8_t kGeneration6 = 0x80;
constexpr uint8_t kManufactureDay = 14;
constexpr uint8_t kManufactureMonth = 12;
constexpr uint16_t kManufactureYear = 2026;
constexpr uint8_t kHardwareMajor = 1;
constexpr uint8_t kHardwareMinor = 0;
constexpr const char* kVendor = "Kyvo";

// Status reply: the application runs; configurations and configuration blocks are
// supported; the device is simulated.
constexpr uint8_t kStatusCapabilities = 0x01 | 0x02 | 0x40;
// Second capability byte of the status reply: the device takes control requests by name, as
// the real devices of the models with controls say.
constexpr uint8_t kStatusTakesControls = 0x01;

}  // namespace

const char* StandinDevice::ModelText(int32_t kind) noexcept {
  switch (kind) {
    case 4: return "Ferrik Q";
    case 5: return "Rotalis";
    case 6: return "Ostrel 2";
    case 7: return "Ferrik QE";
    case 8: return "Farsel";
    case 9: return "Pindra";
    case 10: return "Glowen";
    default: return "";
  }
}

bool StandinDevice::DiagnosticFrame(uint32_t arbId, uint32_t length, const uint8_t* data, SendFn send) {
  const int32_t dynamicId = dynId_.DynamicId();
  if (dynamicId < 0 || send == nullptr) return false;
  const uint32_t ownRequest = deviceType_ << 24 | kManufacturer << 16 | kDynamicRequest | static_cast<uint32_t>(dynamicId);
  const uint32_t selfTestRequest = (ownRequest & ~kDynamicRequest) | kSelfTestRequest;
  if (arbId != kProbeId && arbId != ownRequest && arbId != selfTestRequest) return false;
  if (diagEndpointsFor_ != dynamicId) {
    diagEndpoints_.clear();
    diagEndpoints_.emplace_back(ownRequest, ownRequest + kDynamicReplyStep);
    diagEndpoints_.emplace_back(kProbeId, ownRequest + kDynamicReplyStep);
    diagEndpoints_.emplace_back(selfTestRequest, selfTestRequest + kDynamicReplyStep);
    diagEndpointsFor_ = dynamicId;
  }
  const IsoTpEndpoint::SendFrame sendClassic = [send](uint32_t id, const uint8_t* bytes) {
    return send(id, 8, bytes, 0) == 0;
  };
  for (IsoTpEndpoint& endpoint : diagEndpoints_) {
    if (endpoint.RequestId() != arbId) continue;
    const bool selfTest = arbId == selfTestRequest;
    const bool broadcast = arbId == kProbeId;
    endpoint.OnFrame(
        data, length,
        [this, selfTest, broadcast](const IsoTpEndpoint::Bytes& request) -> IsoTpEndpoint::Bytes {
          if (selfTest) return HandleSelfTestMessage(request);
          // Every device on the bus hears the broadcast address, and other senders use it too
          // (the IMU work-around's keep-alive frames carry the bootloader request). Only the
          // presence request is taken there; everything else, the bootloader request above
          // all, is for a device's own address.
          if (broadcast && (request.empty() || request[0] != kPresence)) return {};
          return HandleDiagMessage(request);
        },
        sendClassic);
  }
  return true;
}

std::vector<uint8_t> StandinDevice::HandleDiagMessage(const std::vector<uint8_t>& request) {
  if (request.empty()) return {};
  if (std::vector<uint8_t> answer = HandleBootloaderMessage(request); !answer.empty()) return answer;
  if (std::vector<uint8_t> answer = HandleIdentityMessage(request); !answer.empty()) return answer;
  switch (request[0]) {
    case kPresence:
      return {0x7E, 0x00};
    case kInformation: {
      std::vector<uint8_t> m(kInformationSize, 0);
      m[0] = 0xF0;
      m[1] = static_cast<uint8_t>(kFirmwareVersion >> 24);
      m[2] = static_cast<uint8_t>(kFirmwareVersion >> 16);
      m[3] = kBootloaderMajor;
      m[4] = kBootloaderMinor;
      // Serial number: the number it was made with (a renumbering keeps it), instance and model
      // code in its low half, a fixed high half.
      m[5] = static_cast<uint8_t>(createdNumber_);
      m[6] = static_cast<uint8_t>(instance_);
      m[7] = static_cast<uint8_t>(traits_->modelCode);
      m[8] = static_cast<uint8_t>(traits_->modelCode >> 8);
      m[13] = kManufactureDay;
      m[14] = kManufactureMonth;
      m[15] = static_cast<uint8_t>(kManufactureYear);
      m[16] = static_cast<uint8_t>(kManufactureYear >> 8);
      m[17] = kHardwareMajor;
      m[18] = kHardwareMinor;
      m[20] = kFourPartVersion;
      m[23] = static_cast<uint8_t>(kFirmwareVersion >> 8);
      m[24] = static_cast<uint8_t>((kFirmwareVersion & 0x7F) | kGeneration6);
      m[25] = 0x4B;
      m[26] = 0x59;
      const char* model = ModelText(traits_->kind);
      std::memcpy(&m[33], model, std::min<size_t>(std::strlen(model), 32));
      std::memcpy(&m[65], kVendor, std::strlen(kVendor));
      m[97] = static_cast<uint8_t>(kCompliancy);
      return m;
    }
    case kStatus:
      return {0xFB, 0x01, kStatusCapabilities,
              static_cast<uint8_t>(traits_->controlModel != 0 ? kStatusTakesControls : 0x00)};
    case kBootloader:
      return {0xF5, 0x01, 0x00, 0x00};
    case kConfig:
      return HandleConfigMessage(request);
    default:
      return {kNegative, request[0], kServiceNotSupported};
  }
}

}  // namespace kyvo::simdevices::standins
