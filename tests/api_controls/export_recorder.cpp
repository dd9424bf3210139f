/*
 * Records control calls for the tests. A Recorder counts its call when built, gathers parameters
 * as text through Put, and in Finish appends the call to a shared list and returns the status the
 * test has set. The list is guarded by a mutex; status, recording switch and count are atomics.
 * The switch is read once per call, so a call is recorded whole or not at all.
 */
#include "export_recorder.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "capi/control_exports.h"
#include "capi/control_request_macros.h"

namespace kyvo::test {

namespace {

std::mutex gMutex;
std::vector<ExportCall> gCalls;
std::atomic<int32_t> gResult{0};
std::atomic<bool> gRecording{true};
std::atomic<uint64_t> gCallCount{0};

// Counts every call; while recording is off it keeps nothing, so it allocates nothing.
class Recorder {
 public:
  Recorder(const char* name, const char* network, uint32_t deviceHash) : recording_(gRecording.load()) {
    gCallCount.fetch_add(1);
    if (!recording_) return;
    call_.name = name;
    call_.params.emplace_back("network", network != nullptr ? network : "<null>");
    call_.params.emplace_back("deviceHash", ParamText(deviceHash));
  }
  template <typename T>
  void Put(const char* name, T value) {
    if (recording_) call_.params.emplace_back(name, ParamText(value));
  }
  int32_t Finish() {
    if (!recording_) return gResult.load();
    std::lock_guard lock(gMutex);
    gCalls.push_back(std::move(call_));
    return gResult.load();
  }

 private:
  bool recording_;
  ExportCall call_;
};

}  // namespace

// Gives the first match; an absent name yields a marker text instead of an error.
std::string ExportCall::Param(std::string_view param) const {
  for (const auto& [name, value] : params) {
    if (name == param) return value;
  }
  return "<missing>";
}

// Uses the bit pattern, so equality is exact: 0.0 is "f64:0", while -0.0 gives another text.
std::string ParamText(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return "f64:" + std::to_string(bits);
}
std::string ParamText(bool value) { return value ? "true" : "false"; }
std::string ParamText(int32_t value) { return std::to_string(value); }
// The prefix keeps unsigned 62, "u62", apart from signed "62".
std::string ParamText(uint32_t value) { return "u" + std::to_string(value); }

// Swapping hands over the calls and leaves the list empty in one locked step.
std::vector<ExportCall> TakeExportCalls() {
  std::lock_guard lock(gMutex);
  std::vector<ExportCall> out;
  out.swap(gCalls);
  return out;
}

void SetExportResult(int32_t status) { gResult.store(status); }
void SetExportRecording(bool on) { gRecording.store(on); }
uint64_t ExportCallCount() { return gCallCount.load(); }

}  // namespace kyvo::test

using kyvo::test::Recorder;

#include "support/control_export_recorder.inc"
