// Test seams for the Java tests, linked with the tools library's unit-test core into a library
// of its own: the natives of com.kyvo.vireon6.test.Seams put a scripted replay behind the
// replay entry points, a recording logger behind the logger entry points, and a recording sink
// and a settable clock behind the status-code report, so Java can see exactly what the real
// natives hand on and decode.
#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "jni/error_reporting_jni.h"
#include "log/base_yarl_logger.h"
#include "platform/can/logger_entry_points.h"
#include "platform/sim_platform.h"
#include "platform/status_code.h"

namespace {

using kyvo::vireon::StatusCode;
using kyvo::vireon6::yarl::UserDataType;
using kyvo::vireon6::yarl::UserSchemaType;

// Guards the scripted signal, the logged lines, the reports and the clock. It is not recursive, so
// code that holds it must not call another function here that locks it, such as TakeLines or
// ScriptedClock.
std::mutex gMutex;

// Answers one user signal by name; remembers the wait the replay was asked for.
class ScriptedReplay final : public kyvo::vireon::platform::BaseSimPlatform {
 public:
  std::string name;
  std::string units;
  UserDataType type{};
  UserSchemaType schema{};
  std::vector<uint8_t> payload;
  double timestamp = 0.0;
  int status = 0;
  // Stays -1 until ReplayIsRunning is first called; scripting a new signal does not reset it.
  int lastWaitMs = -1;

  StatusCode ReplayGetUserSignal(std::string_view wanted, std::string* unitsOut, UserDataType& typeOut,
                                 UserSchemaType* schemaOut, std::vector<uint8_t>& dataOut,
                                 double& timestampOut) override {
    std::lock_guard lock(gMutex);
    // A scripted non-zero status wins over the name check, so it comes back for any signal name,
    // and the outputs keep what the caller had in them.
    if (status != 0) return status;
    if (wanted != name) return StatusCode::NotFound;
    // Units and schema are optional outputs that the caller may pass as null; the type, payload
    // and timestamp are references and are written on every match.
    if (unitsOut != nullptr) *unitsOut = units;
    if (schemaOut != nullptr) *schemaOut = schema;
    typeOut = type;
    dataOut = payload;
    timestampOut = timestamp;
    return StatusCode::OK;
  }
  bool ReplayIsRunning(uint16_t timeMs) override {
    std::lock_guard lock(gMutex);
    // The wait is only noted, not carried out, so the call returns at once.
    lastWaitMs = timeMs;
    return true;
  }
};

// Keeps every user signal and schema that reaches the logger, as text lines.
class RecordingLogger final : public kyvo::vireon::platform::can::BaseYarlLogger {
 public:
  std::vector<std::string> records;

  void Dispose() override {}
  bool IsRunning() override { return true; }
  // The trailing timestamp is left unnamed and does not appear in the recorded line.
  StatusCode LogUserSignal(std::string_view name, std::string_view units, std::string_view schemaName,
                           UserSchemaType schemaType, UserDataType dataType, const uint8_t* data, uint32_t size,
                           double) override {
    Add("signal", name, units, schemaName, static_cast<unsigned>(schemaType), static_cast<unsigned>(dataType), data,
        size);
    return StatusCode::OK;
  }
  StatusCode AddUserSchema(std::string_view schemaName, UserSchemaType schemaType, const uint8_t* data,
                           uint32_t size) override {
    // A schema shares the signal layout with units and schema name left empty and a fixed data
    // kind: schema "S" of kind 2 with bytes 0a ff is kept as "schema|S|||2|11|0aff".
    Add("schema", schemaName, {}, {}, static_cast<unsigned>(schemaType), 11, data, size);
    return StatusCode::OK;
  }

 private:
  // "signal|name|units|schema name|schema kind|data kind|hex bytes"
  void Add(const char* what, std::string_view name, std::string_view units, std::string_view schemaName,
           unsigned schemaKind, unsigned dataKind, const uint8_t* data, uint32_t size) {
    std::string line = std::string(what) + "|" + std::string(name) + "|" + std::string(units) + "|" +
                       std::string(schemaName) + "|" + std::to_string(schemaKind) + "|" + std::to_string(dataKind) +
                       "|";
    for (uint32_t i = 0; i < size; ++i) {
      // Two digits and the terminator fit, since a uint8_t never prints more than two; the zero
      // padding keeps each byte at exactly two digits.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", data[i]);
      line += hex;
    }
    // The line is complete by now, so the lock covers only the append.
    std::lock_guard lock(gMutex);
    records.push_back(std::move(line));
  }
};

// These objects have static lifetime because install hands out their addresses.
ScriptedReplay gReplay;
RecordingLogger gLogger;
std::vector<std::string> gReports;
int64_t gClockMs = 0;

// Joins the fields with '|' unescaped, for example "1|-5|0|description|details|stack". The three
// texts must not be null, as they are appended as C strings.
void RecordReport(int isError, int code, int reserved, const char* description, const char* details,
                  const char* stackText) {
  std::lock_guard lock(gMutex);
  gReports.push_back(std::to_string(isError) + "|" + std::to_string(code) + "|" + std::to_string(reserved) + "|" +
                     description + "|" + details + "|" + stackText);
}

// Time stands still between calls to setClockMs and starts at 0.
int64_t ScriptedClock() {
  std::lock_guard lock(gMutex);
  return gClockMs;
}

// The characters are copied before they are released, since the JNI buffer is invalid afterwards.
// The string must not be null.
std::string Text(JNIEnv* env, jstring s) {
  const char* chars = env->GetStringUTFChars(s, nullptr);
  std::string text(chars);
  env->ReleaseStringUTFChars(s, chars);
  return text;
}

// The lines, oldest first, then forgotten.
jobjectArray TakeLines(JNIEnv* env, std::vector<std::string>& lines) {
  std::vector<std::string> taken;
  {
    std::lock_guard lock(gMutex);
    // Swapping empties the shared list in one step and lets the Java objects be created without
    // the lock; a line added meanwhile waits for the next take.
    taken.swap(lines);
  }
  jobjectArray array =
      env->NewObjectArray(static_cast<jsize>(taken.size()), env->FindClass("java/lang/String"), nullptr);
  for (size_t i = 0; i < taken.size(); ++i) {
    jstring s = env->NewStringUTF(taken[i].c_str());
    env->SetObjectArrayElement(array, static_cast<jsize>(i), s);
    // The array keeps the string alive; dropping the local reference here stops a long list from
    // filling the local reference table.
    env->DeleteLocalRef(s);
  }
  return array;
}

}  // namespace

// Builds the exported name by which the JVM finds a native, so install becomes
// Java_com_kyvo_vireon6_test_Seams_install. Package, class and method names must match the Java
// side exactly.
#define KYVO_SEAMS(Type, Method) extern "C" JNIEXPORT Type JNICALL Java_com_kyvo_vireon6_test_Seams_##Method

// Calling this again installs the same objects and clears nothing: recorded lines, the scripted
// signal and the clock keep their values.
KYVO_SEAMS(void, install)(JNIEnv*, jclass) {
  kyvo::vireon::platform::InstallSimPlatform(&gReplay);
  kyvo::vireon::platform::can::InstallSignalLogger(&gLogger);
  kyvo::vireon::jni::SetReportSinkForTest(RecordReport);
  kyvo::vireon::jni::SetReportClockForTest(ScriptedClock);
}

KYVO_SEAMS(void, setReplaySignal)
(JNIEnv* env, jclass, jstring name, jstring units, jint type, jint schema, jbyteArray payload, jdouble timestamp,
 jint status) {
  const jsize n = env->GetArrayLength(payload);
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  env->GetByteArrayRegion(payload, 0, n, reinterpret_cast<jbyte*>(bytes.data()));
  // One lock spans all the fields, so a concurrent ReplayGetUserSignal sees either the old signal
  // or the new one, never a mixture. Text takes no lock, so it may be called here.
  std::lock_guard lock(gMutex);
  gReplay.name = Text(env, name);
  gReplay.units = Text(env, units);
  gReplay.type = static_cast<UserDataType>(type);
  gReplay.schema = static_cast<UserSchemaType>(schema);
  gReplay.payload = std::move(bytes);
  gReplay.timestamp = timestamp;
  gReplay.status = status;
}

KYVO_SEAMS(jint, lastReplayWaitMs)(JNIEnv*, jclass) {
  std::lock_guard lock(gMutex);
  return gReplay.lastWaitMs;
}

// The list is passed by reference and first read inside TakeLines, under the lock.
KYVO_SEAMS(jobjectArray, takeLogged)(JNIEnv* env, jclass) { return TakeLines(env, gLogger.records); }

KYVO_SEAMS(jobjectArray, takeReports)(JNIEnv* env, jclass) { return TakeLines(env, gReports); }

KYVO_SEAMS(void, setClockMs)(JNIEnv*, jclass, jlong ms) {
  std::lock_guard lock(gMutex);
  // Sets an absolute time rather than advancing it, so a smaller value moves the clock back.
  gClockMs = ms;
}
