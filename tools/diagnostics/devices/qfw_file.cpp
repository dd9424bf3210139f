/*
 * Validates a firmware image held in memory, then hands out its sectors one at a time. Open fixes
 * the start and number of sectors, and FirstSector and NextSector step an index through them. Both
 * go through SectorAt, which checks the header again on each read. Failures stay in status_ and
 * errorText_ until the next Open, and asking past the last sector counts as one.
 */
#include "diagnostics/devices/qfw_file.h"

#include <algorithm>

namespace kyvo::vireon::diagnostics {

namespace {

// Built byte by byte, so host byte order and alignment don't matter: 00 08 00 00 gives 2048.
uint32_t QfwLittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

void QfwFile::Fail(StatusCode status, const char* text) {
  status_ = status;
  errorText_ = text;
}

void QfwFile::Open(const uint8_t* buffer, size_t size, int expectedProductCode) {
  percentDone_ = 0;
  sectorCount_ = 0;
  errorText_.clear();
  status_ = StatusCode::OK;
  cursor_ = buffer;
  end_ = buffer != nullptr ? buffer + size : nullptr;
  firstSector_ = nullptr;
  sectorIndex_ = 0;
  // Must come first, because bytes 0 to 5 are read below.
  if (buffer == nullptr || size < kHeaderSize) {
    return Fail(StatusCode::InvalidQfwBadHeader, "Invalid QFW File : Bad Header.");
  }
  versionHigh_ = buffer[1];
  versionLow_ = buffer[2];
  reserved_ = buffer[3];
  productCode_ = buffer[4];
  if (buffer[0] != kMagic) return Fail(StatusCode::InvalidQfwBadHeader, "Invalid QFW File : Bad Header.");
  // A description that runs past the end leaves no valid sector area; the cursor never moves
  // beyond the buffer.
  const size_t description = std::min<size_t>(buffer[5], kMaxDescription);
  // The subtraction can't wrap, since size is at least kHeaderSize here.
  if (size - kHeaderSize < description) {
    return Fail(StatusCode::InvalidQfwFileSzInvald, "Invalid QFW File : File Size is invalid.");
  }
  cursor_ = buffer + kHeaderSize + description;
  const size_t rest = static_cast<size_t>(end_ - cursor_);
  const size_t sectorSize = kSectorHeaderSize + DataSizeFor(static_cast<uint32_t>(expectedProductCode));
  // An empty sector area passes too, with a count of 0.
  if (rest % sectorSize != 0) {
    return Fail(StatusCode::InvalidQfwFileSzInvald, "Invalid QFW File : File Size is invalid.");
  }
  sectorCount_ = static_cast<uint32_t>(rest / sectorSize);
  firstSector_ = cursor_;
  // Past this check, the data size SectorAt takes from productCode_ equals the one used to count
  // the sectors.
  if (productCode_ != expectedProductCode) {
    return Fail(StatusCode::InvalidQfwWrongProduct, "Selected QFW is for the wrong product.");
  }
  // Every sector header is checked now, before any device is erased.
  for (uint32_t i = 0; i < sectorCount_; ++i) {
    // Passing false keeps the progress at 0 while good headers are checked.
    SectorAt(i, false);
    if (status_ != StatusCode::OK) return;
  }
}

QfwFile::Sector QfwFile::SectorAt(uint32_t index, bool countProgress) {
  if (firstSector_ == nullptr || index >= sectorCount_) {
    Fail(StatusCode::InvalidQfwNoSects, "Invalid QFW Operation : No Sectors available.");
    percentDone_ = 100;
    return {-1, nullptr};
  }
  const uint32_t dataSize = GetSectorDataSize();
  const uint8_t* sector = firstSector_ + static_cast<size_t>(index) * (kSectorHeaderSize + dataSize);
  if (sector[0] != kMagic) {
    Fail(StatusCode::InvalidQfwBadSectHeader, "Invalid QFW File : Bad Sector Header.");
    percentDone_ = 100;
    return {-2, nullptr};
  }
  if (QfwLittleEndian32(sector + 5) != dataSize) {
    Fail(StatusCode::InvalidQfwBadSectSize, "Invalid QFW File : Bad Size in Sector Header.");
    percentDone_ = 100;
    return {-2, nullptr};
  }
  // Sector 3 of 4 gives 75; 100 is reached only by a failed read or by asking past the end.
  if (countProgress) percentDone_ = static_cast<uint32_t>(static_cast<uint64_t>(index) * 100 / sectorCount_);
  return {static_cast<int32_t>(QfwLittleEndian32(sector + 1)), sector + kSectorHeaderSize};
}

QfwFile::Sector QfwFile::FirstSector() {
  sectorIndex_ = 0;
  return SectorAt(sectorIndex_, true);
}

QfwFile::Sector QfwFile::NextSector() {
  // Steps before reading, so a walk has to begin with FirstSector or sector 0 is skipped.
  ++sectorIndex_;
  return SectorAt(sectorIndex_, true);
}

}  // namespace kyvo::vireon::diagnostics
