// Fuzz target over the .yarl log reader. The first byte chooses the form of the rest: the
// bytes of a whole file as found on disk, or a record body that is coded behind a valid
// header the way the writer stores it, so the fuzzer reaches the records as well as the
// code. The reader opens the file and reads records until it stops; a record read must
// carry as much payload as it reports.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "log/yarl_bit_stream.h"
#include "log/yarl_code_tables.h"
#include "log/yarl_format.h"
#include "log/yarl_reader.h"

using namespace kyvo::vireon6::yarl;

namespace {

// One in-memory file, rewritten for every input.
int File() {
  static const int fd = memfd_create("yarl_fuzz", 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int fd = File();
  if (fd < 0 || ftruncate(fd, 0) != 0) __builtin_trap();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if ((data[0] & 1) == 0) {
    if (pwrite(fd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1)) __builtin_trap();
  } else {
    YarlBitWriter writer;
    if (writer.Open(path.c_str()) != 0) __builtin_trap();
    writer.SelectTable(&YarlCodeTables().at(kYarlCodeTableId));
    const YarlFileHeader header = MakeYarlFileHeader("fuzz adapter", "1.2.3", 1'790'000'000);
    writer.Write(&header, sizeof header, 1);
    writer.SetCoded(true);
    writer.Write(data + 1, 1, size - 1);
    writer.Close();
  }

  YarlReader reader;
  if (reader.Open(path.c_str()) != 0) return 0;
  YarlRecord record;
  for (size_t records = 0;; ++records) {
    if (records > size) __builtin_trap();  // every record consumes input
    const int64_t r = reader.ReadRecord(record);
    if (r <= 0) break;
    if (static_cast<size_t>(r) != (record.payload.empty() ? 1 : record.payload.size())) __builtin_trap();
  }
  reader.Close();
  return 0;
}
