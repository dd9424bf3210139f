#include "kyvo/vireon6/networking/spn_frame_id.h"

#include <cstddef>
#include <iterator>

namespace kyvo::vireon6::networking {

namespace {

struct FrameApi {
  uint16_t frameIndex;
  uint16_t apiField;
};

constexpr FrameApi kFixedApi[] = {
#define KYVO_FRAME_API(frame, apiClass, apiIndex) {frame, (apiClass) * 16 + (apiIndex)},
#include "kyvo/vireon6/networking/spn_frame_api_table.def"
#undef KYVO_FRAME_API
};

constexpr uint32_t kFixedFirst = 368;
constexpr uint32_t kFixedLast = 414;

constexpr bool FixedApiIsContiguous() {
  if (std::size(kFixedApi) != kFixedLast - kFixedFirst + 1) return false;
  for (std::size_t i = 0; i < std::size(kFixedApi); ++i) {
    if (kFixedApi[i].frameIndex != kFixedFirst + i) return false;
  }
  return true;
}
static_assert(FixedApiIsContiguous(), "spn_frame_api_table.def must list 368..414 in order");

}  // namespace

uint32_t FrameApiField(uint32_t frameIndex) noexcept {
  if (frameIndex >= kFixedFirst && frameIndex <= kFixedLast) return kFixedApi[frameIndex - kFixedFirst].apiField;
  return frameIndex + 112u;
}

uint32_t FrameArbitrationId(uint32_t frameIndex, uint32_t modelCode, uint32_t deviceNumber) noexcept {
  return ((modelCode & 0xFFu) << 24) | kFrameManufacturerBits | (FrameApiField(frameIndex) << 6) |
         (deviceNumber & 0x3Fu);
}

}  // namespace kyvo::vireon6::networking
