#pragma once
// The base of every device class: the device's identity, its map of status signals, its
// applied control, reset detection, the connection test and the firmware-version check that
// every control request passes. It starts no thread; everything runs on the caller's thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controls/control_request.h"
#include "hardware/can_bus.h"
#include "hardware/common_device.h"
#include "hardware/device_identifier.h"
#include "signals/status_signal.h"

namespace kyvo::vireon6::hardware {

class ParentDevice : public virtual traits::CommonDevice {
 public:
  // Compares the device's "Compliancy" with the interface's compliancy number, at most every
  // 0.25 s, until they agree once. A device that cannot be read is reported only after a
  // 3 s grace period from the checker's creation.
  class FirmwareVersChecker {
   public:
    static constexpr double kCheckPeriodSeconds = 0.25;
    static constexpr double kGracePeriodSeconds = 3.0;

    explicit FirmwareVersChecker(DeviceIdentifier identity);

    // Runs one check when one is due. When another thread is checking the device right now,
    // returns at once: that check serves both.
    void ReportIfTooOld();
    // For control sending: runs a due check (after one running on another thread) and answers
    // 0 when the request may go, else the status to return with the empty control sent in
    // its place (the compliancy was read and differs).
    vireon::StatusCode ControlGate();
    // Refreshes the compliancy signal without waiting and returns its best timestamp;
    // false when there is no signal yet.
    bool RefreshForConnection(double* bestTimestamp);

    vireon::StatusCode GetStatus() const;
    // Status of the latest read of the compliancy signal; SigNotUpdated without a signal.
    vireon::StatusCode GetSignalStatus() const;

   private:
    friend class ParentDevice;
    // With the lock held.
    void RunDueCheck();
    void Compare();
    void SetSignal(const StatusSignal<int>& compliancy);

    const DeviceIdentifier identity_;
    const double creationTime_;
    double nextCheckTime_;
    vireon::StatusCode status_ = vireon::StatusCode::CouldNotRetrieveV6Firmware;
    std::unique_ptr<StatusSignal<int>> signal_;
    // Recursive: the compliancy signal's own refresh re-enters ReportIfTooOld.
    mutable std::recursive_mutex mutex_;
  };

  static constexpr uint16_t kResetFlagsSpn = 636;
  static constexpr uint16_t kCompliancySpn = 2051;

  ParentDevice(int deviceID, std::string model, CANBus canbus);
  ParentDevice(const ParentDevice&) = delete;
  ParentDevice& operator=(const ParentDevice&) = delete;
  ~ParentDevice() override = 0;

  int GetDeviceID() const override { return identity_.deviceID; }
  std::string_view GetNetwork() const override { return identity_.network; }
  uint32_t GetDeviceHash() const override { return identity_.deviceHash; }
  std::shared_ptr<const controls::ControlRequest> GetAppliedControl() const override;
  std::shared_ptr<controls::ControlRequest> GetAppliedControl() override;
  bool HasResetOccurred() override;
  std::function<bool()> GetResetOccurredChecker() const override;
  bool IsConnected(units::time::second_t maxLatency) override;
  vireon::StatusCode OptimizeBusUtilization(units::frequency::hertz_t optimizedFrequency,
                                            units::time::second_t timeout) override;
  vireon::StatusCode ResetSignalFrequencies(units::time::second_t timeout) override;

  // Every control request ends here: sent behind the firmware-version check, with the empty
  // control in its place while the device's compliancy differs. A nonzero status is reported.
  // Like every other request of a device whose number was refused at construction (the
  // identity's AddressStatus), it answers InvalidParamValue and sends nothing.
  virtual vireon::StatusCode SetControlPrivate(const controls::ControlRequest& request);

  const DeviceIdentifier& GetDeviceIdentifier() const noexcept { return identity_; }

  // The one request sent in place of others while a device's firmware disagrees.
  static const controls::EmptyControl _emptyControl;

 protected:
  // Get-or-create of the device's signal `spn` as a StatusSignal<T>. The first lookup creates
  // it (name and variants are those of that lookup) and, with `refresh`, reads it once,
  // reporting a failure only with `reportOnConstruction`; later lookups return the same object
  // and report failures of their refresh. An entry of another value type gives the shared
  // failure signal of T (status InvalidParamValue) and is left untouched.
  template <typename T>
  StatusSignal<T>& LookupCommon(uint16_t spn, std::string name, BaseStatusSignal::VariantFiller variantFiller,
                                bool reportOnConstruction, bool refresh);
  template <typename T>
  StatusSignal<T>& LookupStatusSignal(uint16_t spn, std::string name, bool reportOnConstruction, bool refresh) {
    return LookupCommon<T>(spn, std::move(name), {}, reportOnConstruction, refresh);
  }
  template <typename T>
  StatusSignal<T>& LookupStatusSignal(uint16_t spn, std::string name, BaseStatusSignal::VariantFiller variantFiller,
                                      bool reportOnConstruction, bool refresh) {
    return LookupCommon<T>(spn, std::move(name), std::move(variantFiller), reportOnConstruction, refresh);
  }

  // Takes the reset flags received so far as the device's start, where reset detection
  // begins: every later reception is a reset, reported once by HasResetOccurred and once by
  // each reset checker. The constructor calls it; a device class calls it again once it has
  // asked for the device's simulated twin (started by it or found running), whose start has
  // then been heard.
  void TakeResetFlagsAsStart();

  FirmwareVersChecker& GetFirmwareChecker() const noexcept { return *checker_; }
  // Signal numbers present in the map, in order.
  std::vector<uint16_t> GetSignalNumbers() const;

 private:
  static DeviceIdentifier MakeIdentity(int deviceID, std::string model, const CANBus& canbus);
  static void ResetFailureSignal(BaseStatusSignal& failure);

  DeviceIdentifier identity_;
  std::map<uint32_t, std::unique_ptr<BaseStatusSignal>> signalMap_;
  mutable std::recursive_mutex signalMapMutex_;
  std::shared_ptr<controls::ControlRequest> appliedControl_;
  mutable std::mutex controlMutex_;
  std::shared_ptr<FirmwareVersChecker> checker_;
  StatusSignal<int> resetSignal_;
  // Guards the device's own reset signal against refreshes from several threads.
  mutable std::mutex resetMutex_;
};

template <typename T>
StatusSignal<T>& ParentDevice::LookupCommon(uint16_t spn, std::string name,
                                            BaseStatusSignal::VariantFiller variantFiller, bool reportOnConstruction,
                                            bool refresh) {
  static StatusSignal<T> failure{vireon::StatusCode::InvalidParamValue};
  BaseStatusSignal* entry = nullptr;
  bool report = true;
  {
    std::lock_guard<std::recursive_mutex> lock(signalMapMutex_);
    const auto found = signalMap_.find(spn);
    if (found != signalMap_.end()) {
      entry = found->second.get();
    } else {
      BaseStatusSignal::PreRefreshCheck check = [checker = checker_] { checker->ReportIfTooOld(); };
      std::unique_ptr<BaseStatusSignal> created;
      if (variantFiller) {
        created = std::make_unique<StatusSignal<T>>(identity_, spn, std::move(name), std::move(check), variantFiller);
      } else {
        created = std::make_unique<StatusSignal<T>>(identity_, spn, std::move(name), std::move(check));
      }
      entry = signalMap_.emplace(spn, std::move(created)).first->second.get();
      report = reportOnConstruction;
    }
  }
  auto* typed = dynamic_cast<StatusSignal<T>*>(entry);
  if (typed == nullptr) {
    ResetFailureSignal(failure);
    return failure;
  }
  if (refresh) typed->RefreshValue(false, units::time::second_t{0.0}, report);
  return *typed;
}

}  // namespace kyvo::vireon6::hardware
