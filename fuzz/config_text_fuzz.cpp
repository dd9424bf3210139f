// Fuzz target over configuration text: the input is a whole text, held in a buffer of its
// exact length with no terminator behind it, walked record by record as applying it does,
// and searched by the read-back deserialisers. Every record parsed is written back as a
// read-back line, which must parse to the same record and be found by the deserialiser.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "capi/config_text.h"

using namespace kyvo::vireon6::networking;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes: any read past the text is a heap overflow.
  std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(text.get(), data, size);

  size_t position = 0;
  for (size_t records = 0; position < size; ++records) {
    if (records > size) __builtin_trap();  // every record consumes text
    _ConfigAllElement record{};
    const size_t before = position;
    const int r = ParseConfigRecord(text.get(), size, &record, &position);
    if (r != 0) {
      if (position != before) __builtin_trap();  // a failure leaves the position alone
      break;
    }
    if (position <= before || position > size) __builtin_trap();

    // Round trip: the read-back line of the record parses to the same record.
    char line[64];
    if (FormatConfigRecord(line, sizeof line, &record) != 0) __builtin_trap();
    const size_t lineLength = std::strlen(line);
    _ConfigAllElement again{};
    size_t at = 0;
    if (ParseConfigRecord(line, lineLength, &again, &at) != 0 || at != lineLength || again.spn != record.spn ||
        again.value != record.value) {
      __builtin_trap();
    }
    int32_t value = 0;
    if (c_kyvo_vireon6_deserialize_int(record.spn, line, static_cast<uint32_t>(lineLength), &value) != 0 ||
        value != record.value) {
      __builtin_trap();
    }
  }

  // The deserialisers over the same unterminated text, for a signal number the input names.
  const int32_t spn = size >= 2 ? (data[0] | (data[1] << 8)) % 1000 : 1;
  const uint32_t length = static_cast<uint32_t>(size);
  int32_t i = 0;
  double d = 0;
  bool b = false;
  uint16_t pgn = 0;
  uint16_t period = 0;
  (void)c_kyvo_vireon6_deserialize_int(spn, text.get(), length, &i);
  (void)c_kyvo_vireon6_deserialize_double(spn, text.get(), length, &d);
  (void)c_kyvo_vireon6_deserialize_bool(spn, text.get(), length, &b);
  (void)c_kyvo_vireon6_deserialize_pgn(spn, text.get(), length, &pgn, &period);
  return 0;
}
