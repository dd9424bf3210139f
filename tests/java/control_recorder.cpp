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
#include "capi/control_request_macros.h"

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

#include "support/control_export_recorder.inc"

// The record of the last export call, then forgotten.
extern "C" JNIEXPORT jstring JNICALL Java_com_kyvo_vireon6_test_ControlRecorder_takeRecord(JNIEnv* env, jclass) {
  jstring record = env->NewStringUTF(gRecord.c_str());
  gRecord.clear();
  return record;
}
