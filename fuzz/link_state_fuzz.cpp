// Fuzz target over the rtnetlink reply parser: one received datagram, searched for the
// interface "can0" and one field the first byte chooses. The datagram and the output are
// buffers of their exact sizes, so a read past the datagram or a write past the field is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/can/socketcan/link_state.h"

using namespace kyvo::vireon::platform::can;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr size_t kFieldSize[3] = {sizeof(uint32_t), sizeof(can_berr_counter), sizeof(can_device_stats)};
  const uint8_t which = data[0] % 3;
  const std::vector<uint8_t> datagram(data + 1, data + size);
  std::unique_ptr<uint8_t[]> out(new uint8_t[kFieldSize[which]]);
  std::memset(out.get(), 0x5A, kFieldSize[which]);
  const LinkParseResult r =
      ParseLinkDatagram(datagram.data(), datagram.size(), "can0", static_cast<LinkField>(which), out.get());
  if (r.result == 0 && !r.finished) __builtin_trap();  // a copied field ends the search
  if (r.result != 0) {
    for (size_t i = 0; i < kFieldSize[which]; ++i) {
      if (out[i] != 0x5A) __builtin_trap();  // a failed search leaves the output alone
    }
  }
  return 0;
}
