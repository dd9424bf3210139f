// What a stand-in device answers to the diagnostics back end's self-test request: the raw
// values of the signals its status frames carry (the field bits from bit 0, as the frames
// hold them) and of the configuration values written to it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <set>

#include "standin_device.h"
#include "service_codes.h"

namespace kyvo::simdevices::standins {

namespace {

constexpr uint8_t kSelfTest = 0x07;
// The answer goes out without the separation time the requester asks for (see IsoTpEndpoint),
// so it stays within the 64 frames the requester's receive queue holds: 6 + 60 x 6 bytes.
constexpr size_t kSelfTestMaxRecords = 60;

namespace nw = vireon6::networking;

// A configuration value as the device's own report holds it. Values written as numbers carry
// single-precision bits; the report holds a signal with a place in the frames as that field's
// bits, a real-valued one without a place as single-precision bits and any other one as a
// 32-bit integer.
uint32_t ReportedRaw(uint16_t spn, int32_t written) {
  const nw::SpnTableRow* row = nw::FindSpnTableRow(spn);
  const float value = std::bit_cast<float>(written);
  if (row == nullptr || !std::isfinite(value)) return static_cast<uint32_t>(written);
  const nw::SpnPlace& place = row->canFd.kind == nw::SpnFieldKind::Same ? row->can20 : row->canFd;
  if (place.kind != nw::SpnFieldKind::None) return static_cast<uint32_t>(EncodeSpnRaw(*row, place, value));
  if (row->textKind == nw::SpnValueTextKind::Real) return static_cast<uint32_t>(written);
  return static_cast<uint32_t>(static_cast<int32_t>(std::clamp(static_cast<double>(value), -2147483648.0, 2147483647.0)));
}

}  // namespace

std::vector<uint8_t> StandinDevice::HandleSelfTestMessage(const std::vector<uint8_t>& request) const {
  if (request.size() < 2 || request[0] != kConfigService || request[1] != kSelfTest) {
    return {kNegativeAnswer, request.empty() ? uint8_t{0} : request[0], kModeNotSupported};
  }
  std::vector<uint8_t> answer{kPositiveAnswer, kSelfTest, kFormatVersion, 0, 0, 0};
  std::set<uint16_t> taken;
  auto put = [&](uint16_t spn, uint32_t raw) {
    if (taken.size() == kSelfTestMaxRecords || !taken.insert(spn).second) return;
    answer.push_back(static_cast<uint8_t>(spn));
    answer.push_back(static_cast<uint8_t>(spn >> 8));
    for (int i = 0; i < 4; ++i) answer.push_back(static_cast<uint8_t>(raw >> (8 * i)));
  };
  // The configuration written, then the signals of the frames in the order the device sends them.
  for (const auto& [spn, raw] : configs_) put(spn, ReportedRaw(spn, raw));
  for (const Schedule& s : schedules_) {
    for (const StatusFrameLayout::Field& f : s.layout->fields) {
      if (f.variant != nullptr) continue;  // a shared field has no value of its own
      put(f.row->spn, static_cast<uint32_t>(EncodeSpnRaw(*f.row, *f.place, signals_.Get(f.row->spn))));
    }
  }
  return answer;
}

}  // namespace kyvo::simdevices::standins
