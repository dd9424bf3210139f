/*
 * Gives the device tests two control requests that differ in where the send ends. One passes its
 * output and update frequency to the C export and returns that call's status; the other contacts
 * no device and returns the status it was built with, counting its sends. Both hand themselves to
 * StoreApplied before that, so the caller's applied-control pointer is dealt with whatever the
 * send answers.
 */
#pragma once
// Requests for the device tests: a duty-cycle request sent through the tools library's export,
// and a request whose send answers a chosen status.
#include <atomic>
#include <map>
#include <string>

#include "capi/control_exports.h"
#include "controls/control_request.h"

namespace kyvo::test {

class DutyCycleRequest final : public vireon6::controls::ControlRequest {
 public:
  explicit DutyCycleRequest(double output, double updateFreqHz = 100.0) : Output(output), UpdateFreqHz(updateFreqHz) {}
  double Output;
  double UpdateFreqHz;

  vireon::StatusCode SendRequest(const char* network, uint32_t deviceHash,
                                 std::shared_ptr<ControlRequest>& appliedControl) const override {
    StoreApplied(*this, appliedControl);
    return c_kyvo_vireon6_RequestControlDutyCycleOut(network, deviceHash, false, false, false, false, false, false,
                                                     UpdateFreqHz, Output, false);
  }
  std::string_view GetName() const override { return "DutyCycleOut"; }
  std::map<std::string, std::string> GetControlInfo() const override { return {{"Name", "DutyCycleOut"}}; }
  std::string ToString() const override { return "Control: DutyCycleOut\n"; }
};

class AnsweringRequest final : public vireon6::controls::ControlRequest {
 public:
  explicit AnsweringRequest(int32_t answer) : answer_(answer) {}
  // Shared by all instances and not reset here, so a test should compare counts before and after.
  // Atomic because sends may come from several threads.
  static inline std::atomic<int> sends{0};

  vireon::StatusCode SendRequest(const char*, uint32_t, std::shared_ptr<ControlRequest>& appliedControl) const override {
    StoreApplied(*this, appliedControl);
    sends.fetch_add(1);
    return answer_;
  }
  std::string_view GetName() const override { return "AnsweringRequest"; }
  std::map<std::string, std::string> GetControlInfo() const override { return {{"Name", "AnsweringRequest"}}; }
  std::string ToString() const override { return "Control: AnsweringRequest\n"; }

 private:
  int32_t answer_;
};

}  // namespace kyvo::test
