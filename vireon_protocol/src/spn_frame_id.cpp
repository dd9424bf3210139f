/*
 * Maps a frame index to its API field by direct subscript into a table whose gapless order is
 * checked at compile time.
 */
#include "kyvo/vireon6/networking/spn_frame_id.h"

#include <cstddef>
#include <iterator>

namespace kyvo::vireon6::networking {

namespace {

struct FrameApi {
  uint16_t frameIndex;
  uint16_t apiField;
};

// Class and index are packed into one number: class 2 with index 5 gives 2 * 16 + 5 = 37.
constexpr FrameApi kFixedApi[] = {
#define KYVO_FRAME_API(frame, apiClass, apiIndex) {frame, (apiClass) * 16 + (apiIndex)},
#include "kyvo/vireon6/networking/spn_frame_api_table.def"
#undef KYVO_FRAME_API
};

constexpr uint32_t kFixedFirst = kFixedApiFirstFrame;
constexpr uint32_t kFixedLast = kFixedApiLastFrame;

constexpr bool FixedApiIsContiguous() {
  if (std::size(kFixedApi) != kFixedLast - kFixedFirst + 1) return false;
  for (std::size_t i = 0; i < std::size(kFixedApi); ++i) {
    if (kFixedApi[i].frameIndex != kFixedFirst + i) return false;
  }
  return true;
}
static_assert(FixedApiIsContiguous(), "spn_frame_api_table.def must list 368..414 in order");

}  // namespace

// Has no range check: the caller must pass an index from kFixedApiFirstFrame to
// kFixedApiLastFrame.
uint32_t FixedFrameApiField(uint32_t frameIndex) noexcept { return kFixedApi[frameIndex - kFixedFirst].apiField; }

}  // namespace kyvo::vireon6::networking
