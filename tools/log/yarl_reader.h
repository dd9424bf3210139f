#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "log/yarl_bit_stream.h"
#include "log/yarl_format.h"

namespace kyvo::vireon6::yarl {

// One record as read back: its header as stored and its payload with the delta coding undone,
// as long as the stored payload (padded to its length code's size unless the length was
// explicit).
struct YarlRecord {
  YarlRecordHeader header{};
  std::vector<uint8_t> payload;
};

// Reads a signal-log file back record by record.
class YarlReader {
 public:
  // 0: ready for records; -1: the file cannot be opened or has no full 80-byte header;
  // 1: the header names a code table without decode tree. The file is closed on nonzero.
  int Open(const char* path);
  // > 0: a record was read (its payload length, or 1 when it has none). 0: no further record
  // could be started (end code, end of file, invalid code, read error; see the stream's
  // state). -1: the record was cut short or claims more payload than the file can hold;
  // errno is then EBADMSG unless it was already nonzero.
  int64_t ReadRecord(YarlRecord& record);
  int Close();
  // After the end code: whether only its padding follows (see YarlBitReader).
  bool OnlyPaddingFollows() { return stream_.OnlyPaddingFollows(); }
  // The number of bytes from the current offset to the end, leaving the file at its start.
  // In coded mode it does nothing but set the fail bit and a size of 0.
  void MeasureSize();

  const YarlFileHeader& header() const noexcept { return header_; }
  int64_t size() const noexcept { return size_; }
  const YarlBitReader& stream() const noexcept { return stream_; }
  uint32_t state() const noexcept { return stream_.state(); }

 private:
  // Whether the body of a file of size_ bytes can carry that many payload bytes.
  bool BodyCanHold(uint32_t payloadBytes) const noexcept;

  YarlBitReader stream_;
  std::map<uint32_t, YarlRecord> previous_;
  YarlFileHeader header_{};
  int64_t size_ = 0;
};

}  // namespace kyvo::vireon6::yarl
