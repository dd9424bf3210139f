/*
 * Builds Yarl log files and single records from bytes the caller picks, so codec tests can put
 * exact content on disk, consistent or not. StoredRecord lays out one record, Concat joins several
 * into a body, and WriteCodedFile sends a header and that body through the bit writer.
 * ReadFileBytes and WriteFileBytes bypass the codec and handle the stored bytes themselves.
 */
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "log/yarl_bit_stream.h"
#include "log/yarl_format.h"

namespace kyvo::test {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Opens a log file the way a per-bus writer does: raw header, then coded mode on table 1.
inline int OpenCodedFile(vireon6::yarl::YarlBitWriter& writer, const std::filesystem::path& path,
                         const vireon6::yarl::YarlFileHeader& header) {
  using namespace vireon6::yarl;
  if (writer.Open(path.c_str()) != 0) return -1;
  writer.SelectTable(&YarlCodeTables().at(kYarlCodeTableId));
  // The header must go out before coded mode is switched on, so that it lands in the file raw;
  // what is written after SetCoded goes through the table selected above.
  writer.Write(&header, sizeof header, 1);
  writer.SetCoded(true);
  return 0;
}

inline vireon6::yarl::YarlFileHeader TestHeader() {
  return vireon6::yarl::MakeYarlFileHeader("test adapter", "1.2.3", 1'790'000'000);
}

// A file whose coded body carries exactly `body` (records written as given, no delta coding).
inline void WriteCodedFile(const std::filesystem::path& path, const Bytes& body,
                           const vireon6::yarl::YarlFileHeader& header = TestHeader()) {
  vireon6::yarl::YarlBitWriter writer;
  OpenCodedFile(writer, path, header);
  writer.Write(body.data(), 1, body.size());
  writer.Close();
}

// The bytes of one stored record: header, optional explicit length, payload as given.
inline Bytes StoredRecord(uint32_t idWord, uint64_t offset, unsigned lengthCode, const Bytes& payload,
                          bool explicitLength = false) {
  vireon6::yarl::YarlRecordHeader h{};
  h.idWord = idWord;
  h.timeLow = static_cast<uint32_t>(offset);
  // The length code fills bits 12 to 15, and bits 32 to 39 of the offset fill the low byte. Offset
  // 0x123456789 with length code 8 gives timeLow 0x23456789 and control 0x8001, before the
  // explicit-length flag.
  h.control = static_cast<uint16_t>((lengthCode & 0xF) << 12 | (offset >> 32 & 0xFF) |
                                    (explicitLength ? vireon6::yarl::kYarlExplicitLength : 0));
  Bytes out(sizeof h + (explicitLength ? 4 : 0) + payload.size());
  std::memcpy(out.data(), &h, sizeof h);
  if (explicitLength) {
    const auto n = static_cast<uint32_t>(payload.size());
    std::memcpy(out.data() + sizeof h, &n, sizeof n);
  }
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!payload.empty()) std::memcpy(out.data() + out.size() - payload.size(), payload.data(), payload.size());
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace kyvo::test
