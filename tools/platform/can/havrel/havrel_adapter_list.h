#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/can/socketcan/adapter_lookup.h"
#include "platform/threading/pi_mutex.h"

namespace kyvo::vireon::platform::can {

// The identity of one USB-to-CAN-FD adapter as its USB device reports it. Every text is
// bounded and always terminated; texts that come from the device never hold control
// characters, because the device name is printed and written into log files.
struct HavrelAdapterInfo {
  char devName[100] = {};         // the part of the serial-number text after its second "-"
  char uniqueId[100] = {};        // the serial-number text's second part (32 hex digits)
  char firmwareMode[100] = {};    // "Application", "Bootloader", "Invalid" or "Unknown"
  char firmwareVersion[12] = {};  // "major.minor.patch" from the USB device release number
  bool firmwareTooOld = false;    // the refused firmware; never set in the list's records
};

// The adapters plugged in, as the last scan of the USB device tree found them. Buses look
// adapters up here to connect by unique id or device name.
class HavrelAdapterList final : public AdapterLookup {
 public:
  static constexpr const char* kDefaultUsbRoot = "/sys/bus/usb/devices";
  // The adapter's USB identity, compared with the "idVendor" and "idProduct" attributes.
  static constexpr const char* kVendorId = "4b59";
  static constexpr const char* kProductId = "4856";
  // The firmware release that cannot run a bus; its adapters are left out of the list.
  static constexpr const char* kRefusedFirmware = "22.1.0";
  static constexpr double kTooOldMessageIntervalS = 3.0;
  static constexpr const char* kTooOldMessage = "[vireon] Havrel firmware too old: ";

  // Seconds on the monotonic clock; the rate limit of the too-old message reads it.
  using Clock = std::function<double()>;

  explicit HavrelAdapterList(std::string usbRoot = kDefaultUsbRoot, Clock clock = {});

  // Rebuilds the records from the USB device tree: 0, or -1 when the tree's directory
  // cannot be opened (the records then stay as they were).
  int Scan();
  std::vector<HavrelAdapterInfo> Snapshot() const;
  // The first record whose unique id (or device name) equals the name; "*" matches the
  // first record of a non-empty list.
  std::optional<HavrelAdapterInfo> FindInfo(const std::string& uniqueId) const;
  std::optional<HavrelAdapterInfo> FindInfoByDevName(const std::string& devName) const;

  // AdapterLookup: the same look-ups, giving what a bus needs to connect.
  std::optional<Adapter> Find(const std::string& uniqueId) const override;
  std::optional<Adapter> FindByDevName(const std::string& devName) const override;

  const std::string& GetUsbRoot() const { return usbRoot_; }

 private:
  bool ReadAdapterIdentity(const std::string& path, HavrelAdapterInfo& info) const;
  void ReportTooOld(const HavrelAdapterInfo& info);

  const std::string usbRoot_;
  const Clock clock_;
  mutable kyvo::pi_mutex mutex_;
  std::vector<HavrelAdapterInfo> records_;  // guarded by mutex_
  double lastTooOldMessageS_ = 0;           // guarded by mutex_
};

}  // namespace kyvo::vireon::platform::can
