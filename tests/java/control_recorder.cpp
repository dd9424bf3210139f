// A recording build of the control-request exports: each export writes down the name and
// value of every parameter it received, so the Java test can check that every value of a
// native reached the export parameter of the same name. Linked with the control natives
// into a library of its own, in place of the tools library.
#include <jni.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "capi/control_exports.h"

namespace {

std::string gRecord;
int32_t gCalls = 0;

class Recorder {
 public:
  Recorder(const char* name, const char* network, uint32_t deviceHash) {
    gRecord = name;
    Put("network", network != nullptr ? network : "<null>");
    Put("deviceHash", static_cast<int32_t>(deviceHash));
  }
  void Put(const char* name, const char* value) { Add(name, value); }
  void Put(const char* name, bool value) { Add(name, value ? "true" : "false"); }
  void Put(const char* name, int32_t value) { Add(name, std::to_string(value)); }
  // Doubles as their bit pattern, so the comparison is exact.
  void Put(const char* name, double value) {
    int64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    Add(name, std::to_string(bits));
  }
  // A distinct status per call, to see that the native returns the export's.
  int32_t Finish() {
    const int32_t status = 7000 + ++gCalls;
    Add("status", std::to_string(status));
    return status;
  }

 private:
  void Add(const char* name, const std::string& value) {
    gRecord += '|';
    gRecord += name;
    gRecord += '=';
    gRecord += value;
  }
};

}  // namespace

#define KYVO_JREC_P(type, name) r.Put(#name, name);
#define KYVO_JREC_E(type, name)
#define KYVO_JREC_FLT(Name, Kind, Suffix, Default) \
  KYVO_CR_FLT_I(KYVO_CRK_CLASS_##Kind, KYVO_JREC_FLT_P, KYVO_CRK_CTYPE_##Kind, Name)
#define KYVO_JREC_FLT_P(type, name) r.Put(#name, name);
#define KYVO_CR_AVG_KYVO_JREC_FLT(N, K, S, D) KYVO_JREC_FLT(AverageRequest_##N, K, S, D)
#define KYVO_CR_DIF_KYVO_JREC_FLT(N, K, S, D) KYVO_JREC_FLT(DifferentialRequest_##N, K, S, D)

int32_t c_kyvo_vireon6_RequestControlEmpty(const char* network, uint32_t deviceHash, double UpdateFreqHz) {
  Recorder r("Empty", network, deviceHash);
  r.Put("UpdateFreqHz", UpdateFreqHz);
  return r.Finish();
}

#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models)                 \
  int32_t c_kyvo_vireon6_RequestControl##Name(                                                                \
      const char* network, uint32_t deviceHash KYVO_CR_FIELD_HEAD_DECLS(KYVO_CRF_##Name),                      \
      double UpdateFreqHz KYVO_CR_FIELD_FLT_DECLS(KYVO_CRF_##Name) KYVO_CR_FIELD_TAIL_DECLS(KYVO_CRF_##Name)) { \
    Recorder r(#Name, network, deviceHash);                                                                   \
    KYVO_CR_HEAD(KYVO_JREC, KYVO_CRF_##Name(KYVO_CR_INT_ITEM) KYVO_CR_PADS)                                   \
    r.Put("UpdateFreqHz", UpdateFreqHz);                                                                      \
    KYVO_CRF_##Name(KYVO_JREC_FLT) KYVO_CR_TAIL(KYVO_JREC, KYVO_CRF_##Name(KYVO_CR_INT_ITEM) KYVO_CR_PADS)    \
    return r.Finish();                                                                                        \
  }
#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OutputKind, Models)                        \
  int32_t c_kyvo_vireon6_RequestControlDiff_##Average##_##Kind(                                                \
      const char* network, uint32_t deviceHash KYVO_CR_PAIR_HEAD_DECLS(Average, Differential),                 \
      double UpdateFreqHz KYVO_CR_PAIR_FLT_DECLS(Average, Differential)                                        \
          KYVO_CR_PAIR_TAIL_DECLS(Average, Differential)) {                                                    \
    Recorder r("Diff_" #Average "_" #Kind, network, deviceHash);                                              \
    KYVO_CR_HEAD(KYVO_JREC, KYVO_CR_PAIR(Average, Differential, KYVO_CR_INT_ITEM) KYVO_CR_PADS)               \
    r.Put("UpdateFreqHz", UpdateFreqHz);                                                                      \
    KYVO_CR_PAIR(Average, Differential, KYVO_JREC_FLT)                                                        \
    KYVO_CR_TAIL(KYVO_JREC, KYVO_CR_PAIR(Average, Differential, KYVO_CR_INT_ITEM) KYVO_CR_PADS)               \
    return r.Finish();                                                                                        \
  }
#include "capi/control_requests_table.def"

// The record of the last export call, then forgotten.
extern "C" JNIEXPORT jstring JNICALL Java_com_kyvo_vireon6_test_ControlRecorder_takeRecord(JNIEnv* env, jclass) {
  jstring record = env->NewStringUTF(gRecord.c_str());
  gRecord.clear();
  return record;
}
