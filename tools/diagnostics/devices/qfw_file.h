#pragma once
// Reader of a device firmware file (QFW): a header (magic 0xAA, application version, a
// reserved byte, the product code the file is built for, a description of up to 20 bytes
// that is skipped) followed by sectors of 9 + D bytes (magic 0xAA, target address and data
// size as u32 little-endian, D data bytes; D is 2048 for product 28, else 1536).
//
// Open checks the whole file before the caller touches a device: the header, the size of the
// sector area, the product, and the header of every sector, so a bad sector is found before
// the device is erased. The reader works on the caller's buffer, which must outlive it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/export.h"
#include "platform/status_code.h"

namespace kyvo::vireon::diagnostics {

class KYVO_EXPORT QfwFile {
 public:
  static constexpr uint8_t kMagic = 0xAA;
  static constexpr size_t kHeaderSize = 6;
  static constexpr size_t kMaxDescription = 20;
  static constexpr size_t kSectorHeaderSize = 9;
  static constexpr uint8_t kLargeSectorProduct = 28;
  static constexpr uint32_t kLargeSectorData = 2048;
  static constexpr uint32_t kSectorData = 1536;

  // A sector handed out: a negative address means none (-1: none left, -2: bad sector), with
  // a null data pointer.
  struct Sector {
    int32_t address = -1;
    const uint8_t* data = nullptr;
  };

  void Open(const uint8_t* buffer, size_t size, int expectedProductCode);

  StatusCode GetStatus() const { return status_; }
  const std::string& GetErrorText() const { return errorText_; }
  uint32_t GetSectorCount() const { return sectorCount_; }
  uint32_t GetSectorDataSize() const { return DataSizeFor(productCode_); }
  uint32_t GetPercentDone() const { return percentDone_; }
  uint16_t GetAppVersion() const { return static_cast<uint16_t>(versionHigh_ << 8 | versionLow_); }
  uint8_t GetProductCode() const { return productCode_; }
  uint8_t GetReservedByte() const { return reserved_; }

  Sector FirstSector();
  Sector NextSector();

  static uint32_t DataSizeFor(uint32_t productCode) {
    return productCode == kLargeSectorProduct ? kLargeSectorData : kSectorData;
  }

 private:
  void Fail(StatusCode status, const char* text);
  // The sector at the index: its header checked, the status set when it is bad.
  Sector SectorAt(uint32_t index, bool countProgress);

  uint32_t percentDone_ = 0;
  uint32_t sectorCount_ = 0;
  std::string errorText_;
  StatusCode status_ = StatusCode::OK;
  const uint8_t* cursor_ = nullptr;
  const uint8_t* end_ = nullptr;
  const uint8_t* firstSector_ = nullptr;
  uint32_t sectorIndex_ = 0;
  uint8_t productCode_ = 0;
  uint8_t reserved_ = 0;
  uint8_t versionHigh_ = 0;
  uint8_t versionLow_ = 0;
};

}  // namespace kyvo::vireon::diagnostics
