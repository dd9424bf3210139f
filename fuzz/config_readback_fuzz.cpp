// Fuzz target over a device's configuration replies: the bytes of one reassembled reply go
// through the set-reply status and the read-reply parser. The records read are written as
// read-back text the way reading a configuration does; that text must parse back, record by
// record, to the same records, and each signal's deserialised value must be that of the line
// the reader picks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capi/config_transfer.h"

using namespace kyvo::vireon6::networking;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> reply(data, data + size);  // exact length: reads past it are caught
  (void)ConfigSetReplyStatus(reply.data(), reply.size());
  std::vector<_ConfigAllElement> records;
  const auto status = ParseConfigReadReply(reply.data(), reply.size(), records);
  if (status != 0 && !records.empty()) __builtin_trap();  // a refused reply adds nothing
  if (records.size() > size / 6) __builtin_trap();

  std::string text;
  char line[512];
  for (const _ConfigAllElement& r : records) {
    if (FormatConfigRecord(line, sizeof line, &r) != 0) __builtin_trap();
    text += line;
  }
  size_t position = 0;
  for (const _ConfigAllElement& r : records) {
    _ConfigAllElement back{};
    if (ParseConfigRecord(text.data(), text.size(), &back, &position) != 0) __builtin_trap();
    if (back.spn != r.spn || back.value != r.value) __builtin_trap();
  }
  if (position != text.size()) __builtin_trap();
  for (size_t i = 0; i < records.size() && i < 8; ++i) {
    const _ConfigAllElement& r = records[i];
    int32_t value = 0;
    if (c_kyvo_vireon6_deserialize_int(r.spn, text.data(), static_cast<uint32_t>(text.size()), &value) != 0)
      __builtin_trap();
    // The reader looks for the signal behind a newline first, then on the text's first line.
    const _ConfigAllElement* expected = records[0].spn == r.spn ? &records[0] : nullptr;
    for (size_t j = 1; j < records.size(); ++j) {
      if (records[j].spn == r.spn) {
        expected = &records[j];
        break;
      }
    }
    if (expected == nullptr || value != expected->value) __builtin_trap();
  }
  return 0;
}
