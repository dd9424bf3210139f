// The reply store: every complete message a device sends on a transfer the back end opened
// lands here and becomes reply flags and descriptor fields of the device's record.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "diagnostics/devices/device_codes.h"
#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/devices/reply_flags.h"
#include "platform/text_log.h"

namespace kyvo::vireon::diagnostics {

namespace {

namespace rf = reply_flags;

// StoreDeviceInformation reads as far as m[97], so its working copy needs 98 bytes.
constexpr size_t kInformationBytes = 98;
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "June",
                                         "July", "Aug", "Sept", "Oct", "Nov", "Dec"};
// Vendor shown for devices of type 1.
constexpr const char* kSecondVendor = "Gandel Motion";

template <size_t N, typename... Args>
void Format(char (&field)[N], const char* format, Args... args) {
  std::snprintf(field, N, format, args...);
}
// A plain text is copied as it is, never read as a format.
template <size_t N>
void Format(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}

// The text goes behind what the field holds and is cut to fit; a field that is already full keeps
// its text unchanged.
template <size_t N>
void Append(char (&field)[N], const char* text) {
  const size_t used = strnlen(field, N - 1);
  size_t i = 0;
  for (; used + i + 1 < N && text[i] != '\0'; ++i) field[used + i] = text[i];
  field[used + i] = '\0';
}

// A text of at most `n` bytes from a reply, up to its first NUL.
template <size_t N>
void CopyBytes(char (&field)[N], const uint8_t* bytes, size_t n) {
  size_t i = 0;
  for (; i < n && i + 1 < N && bytes[i] != 0; ++i) field[i] = static_cast<char>(bytes[i]);
  field[i] = '\0';
}

// A configuration block from a reply: at most 4096 bytes; a longer one is cut and not
// reported as received.
void StoreConfigBlock(DeviceRecord& record, const uint8_t* bytes, uint64_t n) {
  if (n == 0) return;
  const uint64_t kept = std::min<uint64_t>(n, kConfigByteArrayCapacity);
  std::memcpy(record.configBlock->bytes, bytes, kept);
  record.configBlock->length = static_cast<uint32_t>(kept);
  if (n <= kConfigByteArrayCapacity) record.descriptor.replyFlags |= rf::kConfigData;
}

// m[0] is the reply code, and the length tells which later bytes exist: a short status zeroes the
// support fields it cannot carry. Reply flags are only set here, so a bit going from 1 to 0 does
// not clear its flag.
void StoreStatus(DeviceRecord& record, const uint8_t* m, uint64_t length) {
  DeviceDescriptor& d = record.descriptor;
  if (length < 2) return;
  d.replyFlags |= rf::kStatus;
  if (m[1] != 0) d.replyFlags |= rf::kApplicationRunning;
  if (length == 2) {
    d.supportsConfigs = d.usesDefinitionsSchema = d.supportsControlV2 = d.supportsDecoratedSelfTest = 0;
    return;
  }
  const uint8_t b = m[2];
  d.supportsConfigs = b & 0x01;
  if ((b & 0x01) != 0) d.replyFlags |= rf::kCustomName;
  // The bit counts only together with the version fields that StoreDeviceInformation fills. In
  // format 2, major 4 passes and major 10 does not.
  if ((b & 0x02) != 0 && (d.versionFormat == 4 || (record.firmwareMajor > 3 && record.firmwareMajor != 10))) {
    d.replyFlags |= rf::kConfigBlocks;
  }
  if ((b & 0x08) != 0) d.replyFlags |= rf::kAttachedA;
  if ((b & 0x10) != 0) d.replyFlags |= rf::kAttachedB;
  if ((b & 0x20) != 0) d.replyFlags |= rf::kBlinkIdCommand;
  if ((b & 0x40) != 0) d.replyFlags |= rf::kSimulated;
  d.usesDefinitionsSchema = (b >> 7) & 1;
  if (length == 3) {
    d.supportsControlV2 = d.supportsDecoratedSelfTest = 0;
    return;
  }
  d.supportsControlV2 = m[3] & 0x01;
  d.supportsDecoratedSelfTest = (m[3] >> 1) & 0x01;
}

}  // namespace

// The sender's id becomes a record key, through the dynamic-id server if the address is dynamic;
// then the record is found and the reply code picks the flags and fields to set. A message whose
// sender cannot be resolved is dropped.
void KyvoDeviceInterface::ReplyStore(const char* bus, uint32_t arbId, const uint8_t* data, uint64_t length) {
  if (bus == nullptr || data == nullptr || length == 0) return;
  const ReplyIdClass kind = ClassifyReplyId(arbId);
  if (!kind.isReply) return;
  const std::string busName(bus);
  const uint32_t code = codes::WithoutIndex(arbId);
  const uint8_t replyCode = data[0];
  uint32_t key = code;
  if (kind.senderUsesDynamicAddress) {
    // Bytes 1 to 4 rebuild the real code, six bits from each: 02 04 00 05 gives 0x02040005, and
    // 0x0204FC05 once 0x4FC00 is set.
    if (length > 5 && replyCode == 0x7E && data[5] != 0xFF) {
      // An announcement with identity: the device must be the one the server knows under
      // this dynamic id.
      const uint32_t expected = (data[1] & 0x3Fu) << 24 | (data[2] & 0x3Fu) << 16 | (data[3] & 0x3Fu) << 8 |
                                (data[4] & 0x3Fu) | 0x4FC00u;
      uint32_t real = 0;
      // The sender has no known real code yet, so its message is dropped; on a settled bus a
      // refresh is requested as well.
      if (!LookupByDynamic(busName, code, real)) {
        if (IsSettled(busName)) RequestInfoRefresh(busName, false);
        return;
      }
      // One mismatch is accepted. Only the upper halves are compared, so an announced 0x1504FC03
      // passes against a real 0x0204FC07 although the low ids differ.
      const bool imuThroughMotorController =
          ((expected & 0xFFFF0000u) | 0x40000u) == 0x15040000u && (real & 0xFFFF0000u) == 0x2040000u;
      if (real != expected && !imuThroughMotorController) {
        RequestRediscover(busName, false);
        return;
      }
    }
    if (!LookupByDynamic(busName, code, key)) return;
  }
  DeviceRecord* record = FindDeviceRecord(store_, busName, key);
  if (record == nullptr) {
    // Without a record, an announcement may create one, the other known codes end here silently,
    // and the rest go on to the log. The announcement that creates the record returns before the
    // presence flag is set below.
    switch (replyCode) {
      case 0x7E:
        if (codes::IsMakers(key)) FindOrCreateDeviceRecord(busName, codes::WithoutIndex(key), 0);
        return;
      case 0xF0:
        return;  // information for a device without a record is dropped
      case 0x03: case 0x04: case 0x05: case 0x07: case 0x08: case 0x0A: case 0x0C: case 0x0D: case 0x0F:
      case 0xF1: case 0xF5: case 0xF7: case 0xF8: case 0xF9: case 0xFB: case 0xFD:
        return;
      default:
        break;
    }
  }
  uint32_t* flags = record != nullptr ? &record->descriptor.replyFlags : nullptr;
  bool unexpected = record == nullptr;
  if (record != nullptr) {
    switch (replyCode) {
      case 0x03:
        StoreConfigBlock(*record, data + 1, length - 1);
        break;
      case 0x04:
        *flags |= rf::kConfigStored;
        break;
      case 0x05:
        if (length == 1) break;
        // Byte 1 selects the meaning: 0 and 1 acknowledge, 2 precedes a configuration block, 3
        // reports a stored configuration, and higher values set nothing.
        if (data[1] == 2) {
          if (length > 2) StoreConfigBlock(*record, data + 2, length - 2);
        } else if (data[1] < 2) {
          *flags |= rf::kCommandAck;
        } else if (data[1] == 3) {
          *flags |= rf::kConfigStored;
        }
        break;
      case 0x07:
        *flags |= rf::kNameStored;
        break;
      case 0x08:
      case 0x0A: {
        // The text length comes from the reply but never reaches past its end.
        uint64_t n = length >= 3 ? (static_cast<uint32_t>(data[1]) << 8 | data[2]) : 0;
        // The smallest of three limits wins: the announced length, the bytes that arrived, and the
        // field less its terminator. With 200 announced in a message of 150 bytes, min(200, 147,
        // 129) keeps 129.
        n = std::min<uint64_t>({n, length >= 3 ? length - 3 : 0, DeviceRecord::kNameSize - 1});
        char (&text)[DeviceRecord::kNameSize] = replyCode == 0x08 ? record->nameText : record->secondaryText;
        std::memcpy(text, data + 3, n);
        text[n] = '\0';
        *flags |= replyCode == 0x08 ? rf::kNameText : rf::kSecondaryText;
        break;
      }
      case 0x0C: case 0x0D: case 0xF1:
        *flags |= rf::kSectorAccepted;
        break;
      case 0x0F:
        *flags |= rf::kReply0F;
        break;
      case 0x7E:
        *flags |= rf::kPresence;
        break;
      case 0xF0:
        StoreDeviceInformation(record, busName, arbId, data, length);
        break;
      case 0xF5:
        if (length >= 2) {
          *flags |= rf::kBootloaderAnswer;
          if (data[1] != 0) *flags |= rf::kApplicationPresent;
        }
        if (length >= 4) {
          record->minimumAppMajor = data[2];
          record->minimumAppMinor = data[3];
          *flags |= rf::kMinimumAppVersion;
        }
        break;
      case 0xF7: *flags |= rf::kEraseFinished; break;
      case 0xF8: *flags |= rf::kRunApplication; break;
      case 0xF9: *flags |= rf::kBootloaderEntered; break;
      case 0xFB: StoreStatus(*record, data, length); break;
      case 0xFD: *flags |= rf::kIdCommand; break;
      default:
        unexpected = true;
        break;
    }
  }
  if (!unexpected) return;
  if (record != nullptr) {
    // Cleared first, so negativeSeen describes the latest unexpected message only: another unknown
    // reply wipes an earlier 0x7F.
    record->descriptor.negativeSeen = 0;
    if (replyCode == 0x7F && length >= 3) {
      record->descriptor.negativeCode = data[2];
      record->descriptor.negativeSeen = 1;
    }
  }
  // Only the message's own bytes are printed; the rest of the shared buffer is not its data.
  uint8_t b[8] = {};
  std::memcpy(b, data, std::min<uint64_t>(length, 8));
  platform::LogPrintf(16, "diag", "Unexpected message: %s $%x %i %x %x %x %x %x %x %x %x", bus, arbId,
                      static_cast<int>(length), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
}

void KyvoDeviceInterface::StoreDeviceInformation(DeviceRecord* record, const std::string& bus, uint32_t arbId,
                                                 const uint8_t* data, uint64_t length) {
  if (record == nullptr) return;
  // Bytes that a short message lacks read as zero, so names it does not carry come out empty and
  // take the fallbacks below.
  uint8_t m[kInformationBytes] = {};
  std::memcpy(m, data, std::min<uint64_t>(length, kInformationBytes));
  DeviceDescriptor& d = record->descriptor;

  const unsigned day = m[13], month = m[14], year = m[15] | m[16] << 8;
  // Here the month byte holds 26 and the day byte 1, the reverse of the date printed. Without this
  // case the range check below would print 2022/26/1.
  if (month == 26 && year == 2022 && day == 1) {
    Format(d.manufactureDate, "Jan 26, 2022");
    Format(d.bootloaderRev, "%u.%u", m[3], m[4]);
  } else {
    if (month >= 1 && month <= 12) {
      Format(d.manufactureDate, "%s %u, %u", kMonthNames[month - 1], day, year);
    } else {
      Format(d.manufactureDate, "%u/%u/%u", year, month, day);
    }
    if (year == 2014 && month <= 7) Append(d.manufactureDate, " (Beta)");
    if (year == 2013) Append(d.manufactureDate, " (Alpha)");
    // Major and minor form one number: 2.2 gives 0x202 and gets the note, 2.3 gives 0x203 and does
    // not.
    if (m[3] * 256u + m[4] <= 0x202 && year <= 2015) {
      Format(d.bootloaderRev, "%u.%u (no support for dynIds)", m[3], m[4]);
    } else {
      Format(d.bootloaderRev, "%u.%u", m[3], m[4]);
    }
  }

  // Two groups of eight bytes, each printed from its highest index down, make 32 hex digits.
  Format(d.serialNumber, "%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X", m[32], m[31], m[30],
         m[29], m[28], m[27], m[26], m[25], m[12], m[11], m[10], m[9], m[8], m[7], m[6], m[5]);

  // The signed cast makes 0xFF -1, so it takes the two-part form just as 0 to 3 do; 4 to 127 take
  // four parts. Bit 7 of m[24] is a separate flag, so it is masked out of the revision.
  if (static_cast<int8_t>(m[20]) <= 3) {
    Format(d.firmwareVersion, "%u.%u", m[1], m[2]);
    d.versionFormat = 2;
  } else {
    Format(d.firmwareVersion, "%u.%u.%u.%u", m[1], m[2], m[23], m[24] & 0x7Fu);
    d.versionFormat = 4;
  }
  const bool noFirmware = (m[1] & m[2]) == 0xFF;
  if (noFirmware) {
    Append(d.firmwareVersion, m[3] == 0xFF ? " (Debug Build)" : " (No firmware)");
  } else if (m[3] == 0xFF) {
    Append(d.firmwareVersion, " (Debug Build)");
  }
  if (CountForReal(bus, d.key) == 0) Append(d.firmwareVersion, " (no dynId support)");
  if (!noFirmware) {
    // Bit 7 of m[24] separates the first suffix from the other two, and the version decides
    // between those: 23.9 takes the second, 23.10 the third.
    if ((m[24] & 0x80) == 0) {
      Append(d.firmwareVersion, " (Vireon 5)");
    } else if (m[1] <= 22 || (m[1] == 23 && m[2] <= 9)) {
      Append(d.firmwareVersion, " (Vireon Nova)");
    } else {
      Append(d.firmwareVersion, " (Vireon 6)");
    }
  }

  d.compliancy = m[97];
  d.replyFlags |= reply_flags::kInformation;
  d.isV6Application = (m[24] >> 7) & 1;
  record->productCode = m[19];
  record->firmwareMajor = m[1];
  record->firmwareMinor = m[2];
  record->firmwareBuild = m[23];
  record->firmwareRevision = m[24] & 0x7F;
  record->deviceType = static_cast<uint8_t>(codes::DeviceTypeOf(arbId));
  CopyBytes(d.modelName, m + 33, 32);
  CopyBytes(d.vendor, m + 65, 32);
  // This must follow the assignments of deviceType, productCode and modelName, because the names
  // it builds depend on all three.
  SetLegacyNames(*record, m[17], m[18], m[21], m[22]);
  d.softwareStatus[0] = '\0';
  if (record->deviceType == 1) {
    CopyText(d.vendor, kSecondVendor);
  } else if (d.vendor[0] == '\0') {
    CopyText(d.vendor, "Kyvo");
  }
}

// Type 8 shows the second pair only if c and d are neither 0 nor 255. A model name sent by the
// device is kept; the product code only fills an empty one.
void KyvoDeviceInterface::SetLegacyNames(DeviceRecord& record, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  DeviceDescriptor& desc = record.descriptor;
  if (record.deviceType == 9 && a == 1 && b == 1) {
    Format(desc.hardwareRev, "1.1 - 1.3");
  } else if (record.deviceType == 8 && c != 0 && c != 255 && d != 0 && d != 255) {
    Format(desc.hardwareRev, "Smart Module %u.%u, Baseboard %u.%u", a, b, c, d);
  } else {
    Format(desc.hardwareRev, "%u.%u", a, b);
  }
  if (desc.modelName[0] == '\0') {
    switch (record.productCode) {
      case 4: Format(desc.modelName, "VAD"); break;
      case 5: Format(desc.modelName, "Voltra"); break;
      case 9: Format(desc.modelName, "Ferrik B"); break;
      case 11: Format(desc.modelName, "VORTAL"); break;
      case 13: Format(desc.modelName, (desc.key & (1u << 25)) != 0 ? "Ostrel Over Ribbon" : "Ostrel"); break;
      case 15: Format(desc.modelName, "Torvix"); break;
      case 16: Format(desc.modelName, "Gandel B"); break;
      default: Format(desc.modelName, "Model:%u", record.productCode); break;
    }
  }
  SetDisplayName(record);
}

// The device's own name is used only if the custom-name and name-text flags are set and the text
// is not empty. ReplyStore gets here only through an information reply, so a name text stored
// later needs another call to show.
void SetDisplayName(DeviceRecord& record) {
  DeviceDescriptor& d = record.descriptor;
  if ((d.replyFlags & rf::kCustomName) != 0 && (d.replyFlags & rf::kNameText) != 0 && record.nameText[0] != '\0') {
    CopyText(d.displayName, record.nameText);
    d.replyFlags |= rf::kOwnDisplayName;
    return;
  }
  std::string prefix;
  switch (record.productCode) {
    case 4: prefix = "VAD "; break;
    case 5: prefix = "Voltra "; break;
    case 9: prefix = "Ferrik B "; break;
    case 11: prefix = "VORTAL "; break;
    case 13: prefix = record.deviceType == 2 ? "Ostrel connected to Ferrik B " : "Ostrel "; break;
    case 15: prefix = "Torvix "; break;
    case 16: prefix = "Gandel B "; break;
    default:
      prefix = d.modelName[0] != '\0' ? std::string(d.modelName) + " " : std::string("Node ");
      break;
  }
  // The low six bits of the key are the device id: 0x0204FC05 ends in "(Device ID 5)".
  const std::string name = prefix + "(Device ID " + std::to_string(d.key & 0x3Fu) + ")";
  CopyText(d.displayName, name.c_str());
  // An earlier call may have set this flag, and a built name must not pass for the device's own.
  d.replyFlags &= ~rf::kOwnDisplayName;
}

// 5123 is 20 * 256 + 3, so 20.2 is too old and 20.3 is not. A record with another model name gives
// false.
bool IsFirmwareTooOldForQ(const DeviceRecord& record) {
  return std::strcmp(record.descriptor.modelName, "Ferrik Q") == 0 &&
         record.firmwareMajor * 256 + record.firmwareMinor < 5123;
}

}  // namespace kyvo::vireon::diagnostics
