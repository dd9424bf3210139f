// What a stand-in device does when the diagnostics back end identifies or sets it up: the id
// commands (identify by blinking, renumber, confirm), the blink and factory-default commands,
// the stored name, and the write of a configuration block.
#include <algorithm>

#include "standin_device.h"
#include "service_codes.h"

namespace kyvo::simdevices::standins {

namespace {

constexpr uint8_t kIdCommand = 0xBD;
constexpr uint8_t kIdAnswer = 0xFD;
constexpr uint8_t kIdConfirm = 0x02;
constexpr uint8_t kIdSetMarker = 0xFF;
constexpr uint8_t kCommand = 0xC5;
constexpr uint8_t kCommandAnswer = 0x05;
constexpr uint8_t kBlink = 0x00;
constexpr uint8_t kFactoryDefault = 0x01;
constexpr uint8_t kSetName = 0xC7;
constexpr uint8_t kNameStored = 0x07;
constexpr uint8_t kReadName = 0xC8;
constexpr uint8_t kNameAnswer = 0x08;
constexpr uint8_t kWriteBlock = 0xC4;
constexpr uint8_t kBlockStored = 0x04;
constexpr uint8_t kPartialConfiguration = 0x06;

constexpr uint8_t kOutOfRange = 0x01;
constexpr uint8_t kSubFunctionNotSupported = 0x12;
constexpr uint32_t kMaxDeviceNumber = 62;

}  // namespace

std::vector<uint8_t> StandinDevice::HandleIdentityMessage(const std::vector<uint8_t>& request) {
  if (request.empty()) return {};
  const size_t n = request.size();
  switch (request[0]) {
    case kIdCommand:
      if (n == 2 && request[1] == kIdConfirm) return {kIdAnswer};
      if (n < 4) return {kNegative, kIdCommand, kBadLength};
      if (request[1] == 0x00 && request[3] == kIdSetMarker) {
        // A new number takes effect at once; the device keeps its dynamic id, so the back end
        // reaches it as before and learns the number from its next information answer.
        if (request[2] > kMaxDeviceNumber) return {kNegative, kIdCommand, kOutOfRange};
        number_ = request[2];
        dynId_.SetNumber(number_);
        return {kIdAnswer};
      }
      if (request[1] != 0x00 && request[1] != 0x03) return {kNegative, kIdCommand, kSubFunctionNotSupported};
      // Identify: the device blinks its number, and a blink clears the sticky faults whose
      // cause has ended, as its self-test page says.
      ++blinks_;
      ClearEndedStickyFaults();
      return {kIdAnswer};
    case kCommand:
      if (n < 2) return {};
      if (request[1] == kBlink) {
        ++blinks_;
        ClearEndedStickyFaults();
        return {kCommandAnswer, kBlink};
      }
      if (request[1] == kFactoryDefault) {
        configs_.clear();
        DefaultFramePeriods();
        ConfigurationChanged();
        return {kCommandAnswer, kFactoryDefault};
      }
      return {};  // the configuration messages
    case kSetName: {
      if (n <= 3) return {kNegative, kSetName, kBadLength};
      const size_t length = std::min<size_t>(static_cast<size_t>(request[1]) << 8 | request[2], n - 3);
      const auto text = request.begin() + 3;
      name_.assign(text, std::find(text, text + static_cast<std::ptrdiff_t>(length), 0));
      return {kNameStored};
    }
    case kReadName: {
      std::vector<uint8_t> answer{kNameAnswer, static_cast<uint8_t>(name_.size() >> 8),
                                  static_cast<uint8_t>(name_.size())};
      answer.insert(answer.end(), name_.begin(), name_.end());
      return answer;
    }
    case kWriteBlock: {
      // The block holds records in the format the configuration message carries after its two
      // command bytes, and changes the values it names as a partial configuration does: the
      // desktop tool uploads one group, or a few values, and the device keeps the rest of its
      // configuration. A robot program's whole-configuration apply and the factory default are
      // what reset it.
      // Sized once before the copy: growing a two-byte vector by an insert draws a false
      // out-of-bounds warning from the compiler's inlined copy.
      std::vector<uint8_t> write(request.size() + 1);
      write[0] = kCommand;
      write[1] = kPartialConfiguration;
      std::copy(request.begin() + 1, request.end(), write.begin() + 2);
      const std::vector<uint8_t> answer = HandleConfigMessage(write);
      if (!answer.empty() && answer[0] == kCommandAnswer) return {kBlockStored};
      return {kNegative, kWriteBlock, answer.size() >= 3 ? answer[2] : kBadLength};
    }
    default:
      return {};
  }
}

}  // namespace kyvo::simdevices::standins
