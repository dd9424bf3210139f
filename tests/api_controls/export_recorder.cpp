#include "export_recorder.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "capi/control_exports.h"

namespace kyvo::test {

namespace {

std::mutex gMutex;
std::vector<ExportCall> gCalls;
std::atomic<int32_t> gResult{0};
std::atomic<bool> gRecording{true};
std::atomic<uint64_t> gCallCount{0};

class Recorder {
 public:
  // Counts the call; true when it is to be recorded.
  static bool Counted() {
    gCallCount.fetch_add(1);
    return gRecording.load();
  }
  static int32_t Result() { return gResult.load(); }

  Recorder(const char* name, const char* network, uint32_t deviceHash) {
    call_.name = name;
    call_.params.emplace_back("network", network != nullptr ? network : "<null>");
    call_.params.emplace_back("deviceHash", ParamText(deviceHash));
  }
  template <typename T>
  void Put(const char* name, T value) {
    call_.params.emplace_back(name, ParamText(value));
  }
  int32_t Finish() {
    std::lock_guard lock(gMutex);
    gCalls.push_back(std::move(call_));
    return gResult.load();
  }

 private:
  ExportCall call_;
};

}  // namespace

std::string ExportCall::Param(std::string_view param) const {
  for (const auto& [name, value] : params) {
    if (name == param) return value;
  }
  return "<missing>";
}

std::string ParamText(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return "f64:" + std::to_string(bits);
}
std::string ParamText(bool value) { return value ? "true" : "false"; }
std::string ParamText(int32_t value) { return std::to_string(value); }
std::string ParamText(uint32_t value) { return "u" + std::to_string(value); }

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

#define KYVO_TREC_P(type, name) r.Put(#name, name);
#define KYVO_TREC_E(type, name)
#define KYVO_TREC_FLT(Name, Kind, Suffix, Default) \
  KYVO_CR_FLT_I(KYVO_CRK_CLASS_##Kind, KYVO_TREC_FLT_P, KYVO_CRK_CTYPE_##Kind, Name)
#define KYVO_TREC_FLT_P(type, name) r.Put(#name, name);
#define KYVO_CR_AVG_KYVO_TREC_FLT(N, K, S, D) KYVO_TREC_FLT(AverageRequest_##N, K, S, D)
#define KYVO_CR_DIF_KYVO_TREC_FLT(N, K, S, D) KYVO_TREC_FLT(DifferentialRequest_##N, K, S, D)

int32_t c_kyvo_vireon6_RequestControlEmpty(const char* network, uint32_t deviceHash, double UpdateFreqHz) {
  if (!Recorder::Counted()) return Recorder::Result();
  Recorder r("Empty", network, deviceHash);
  r.Put("UpdateFreqHz", UpdateFreqHz);
  return r.Finish();
}

#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models)                 \
  int32_t c_kyvo_vireon6_RequestControl##Name(                                                                \
      const char* network, uint32_t deviceHash KYVO_CR_FIELD_HEAD_DECLS(KYVO_CRF_##Name),                      \
      double UpdateFreqHz KYVO_CR_FIELD_FLT_DECLS(KYVO_CRF_##Name) KYVO_CR_FIELD_TAIL_DECLS(KYVO_CRF_##Name)) { \
    if (!Recorder::Counted()) return Recorder::Result();                                                      \
    Recorder r(#Name, network, deviceHash);                                                                   \
    KYVO_CR_HEAD(KYVO_TREC, KYVO_CRF_##Name(KYVO_CR_INT_ITEM) KYVO_CR_PADS)                                   \
    r.Put("UpdateFreqHz", UpdateFreqHz);                                                                      \
    KYVO_CRF_##Name(KYVO_TREC_FLT) KYVO_CR_TAIL(KYVO_TREC, KYVO_CRF_##Name(KYVO_CR_INT_ITEM) KYVO_CR_PADS)    \
    return r.Finish();                                                                                        \
  }
#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OutputKind, Models)                        \
  int32_t c_kyvo_vireon6_RequestControlDiff_##Average##_##Kind(                                                \
      const char* network, uint32_t deviceHash KYVO_CR_PAIR_HEAD_DECLS(Average, Differential),                 \
      double UpdateFreqHz KYVO_CR_PAIR_FLT_DECLS(Average, Differential)                                        \
          KYVO_CR_PAIR_TAIL_DECLS(Average, Differential)) {                                                    \
    if (!Recorder::Counted()) return Recorder::Result();                                                      \
    Recorder r("Diff_" #Average "_" #Kind, network, deviceHash);                                              \
    KYVO_CR_HEAD(KYVO_TREC, KYVO_CR_PAIR(Average, Differential, KYVO_CR_INT_ITEM) KYVO_CR_PADS)               \
    r.Put("UpdateFreqHz", UpdateFreqHz);                                                                      \
    KYVO_CR_PAIR(Average, Differential, KYVO_TREC_FLT)                                                        \
    KYVO_CR_TAIL(KYVO_TREC, KYVO_CR_PAIR(Average, Differential, KYVO_CR_INT_ITEM) KYVO_CR_PADS)               \
    return r.Finish();                                                                                        \
  }
#include "capi/control_requests_table.def"
