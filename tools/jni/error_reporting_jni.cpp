// The native of com.kyvo.vireon6.jni.ErrorReportingJNI: reports a status code with its
// description, the caller's details and a text of the calling Java thread's stack.
//
// Building a Java stack text is costly, so at most one is built per minimum period (500 ms of
// wall clock) across the process; reports in between carry the fixed skipped text. The
// builder inspects the stack through the virtual machine and checks for an exception after
// every call that can raise one: such an exception is its own, so it is cleared and the stack
// text comes out empty, and the Java caller never receives an exception from a report.
#include "jni/error_reporting_jni.h"

#include <jni.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "jni/jni_support.h"
#include "platform/report.h"
#include "platform/runtime_state.h"
#include "platform/status_code.h"

namespace kyvo::vireon::jni {
namespace {

int64_t SystemClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::atomic<ReportSink> gSink{nullptr};
std::atomic<WallClockMs> gClock{nullptr};

// Global references to the two classes the builder needs, looked up once per process; a class
// that was not found stays absent. Method identifiers are looked up when first needed.
struct StackClasses {
  jclass throwable = nullptr;
  jclass stackTraceElement = nullptr;
  std::atomic<jmethodID> throwableInit{nullptr};
  std::atomic<jmethodID> getStackTrace{nullptr};
  std::atomic<jmethodID> elementToString{nullptr};
};

StackClasses gClasses;
std::once_flag gClassesOnce;

// True (and the exception cleared) when the last call raised one. Tested before the call's
// result, so that a failed call's exception is always cleared.
bool Raised(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

jclass GlobalClass(JNIEnv* env, const char* path) {
  jclass local = env->FindClass(path);
  if (Raised(env) || local == nullptr) return nullptr;
  auto global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return global;
}

jmethodID Method(JNIEnv* env, std::atomic<jmethodID>& slot, jclass cls, const char* name, const char* signature) {
  jmethodID id = slot.load(std::memory_order_acquire);
  if (id != nullptr) return id;
  id = env->GetMethodID(cls, name, signature);
  if (Raised(env) || id == nullptr) return nullptr;
  slot.store(id, std::memory_order_release);
  return id;
}

// One line per frame of the calling thread's stack, each ending in a newline; empty when the
// stack could not be inspected.
std::string FullStackText(JNIEnv* env) {
  std::call_once(gClassesOnce, [env] {
    gClasses.throwable = GlobalClass(env, "java/lang/Throwable");
    gClasses.stackTraceElement = GlobalClass(env, "java/lang/StackTraceElement");
  });
  if (gClasses.throwable == nullptr) return {};
  const jmethodID init = Method(env, gClasses.throwableInit, gClasses.throwable, "<init>", "()V");
  const jmethodID getStackTrace =
      Method(env, gClasses.getStackTrace, gClasses.throwable, "getStackTrace", "()[Ljava/lang/StackTraceElement;");
  if (init == nullptr || getStackTrace == nullptr) return {};
  const LocalRef<jobject> throwable(env, env->NewObject(gClasses.throwable, init));
  if (Raised(env) || !throwable) return {};
  const LocalRef<jobjectArray> frames(env,
                                      static_cast<jobjectArray>(env->CallObjectMethod(throwable.get(), getStackTrace)));
  if (Raised(env) || !frames) return {};
  if (gClasses.stackTraceElement == nullptr) return {};
  const jmethodID toString =
      Method(env, gClasses.elementToString, gClasses.stackTraceElement, "toString", "()Ljava/lang/String;");
  if (toString == nullptr) return {};
  std::string text;
  const jsize n = env->GetArrayLength(frames.get());
  for (jsize i = 0; i < n; ++i) {
    const LocalRef<jobject> frame(env, env->GetObjectArrayElement(frames.get(), i));
    if (Raised(env) || !frame) return {};
    const LocalRef<jstring> line(env, static_cast<jstring>(env->CallObjectMethod(frame.get(), toString)));
    if (Raised(env) || !line) return {};
    const UtfText lineText(env, line.get());
    if (!lineText) {
      Raised(env);
      return {};
    }
    text += lineText.c_str();
    text += '\n';
  }
  return text;
}

std::string StackText(JNIEnv* env) {
  const WallClockMs clock = gClock.load(std::memory_order_acquire);
  const int64_t now = clock != nullptr ? clock() : SystemClockMs();
  const int64_t last = unmanaged::GetLastStackTraceTimeMs();
  if (now - last <= unmanaged::GetStackTraceMinPeriodMs()) {
    // A clock set back must not hold the full text off for as long as it went back.
    if (now < last) unmanaged::SetLastStackTraceTimeMs(static_cast<uint64_t>(now));
    return unmanaged::GetStackTraceSkippedText();
  }
  std::string text = FullStackText(env);
  if (!text.empty()) unmanaged::SetLastStackTraceTimeMs(static_cast<uint64_t>(now));
  return text;
}

}  // namespace

void ReportStatus(JNIEnv* env, int code, const char* details) {
  const char* description = kyvo::vireon::StatusCode(code).GetDescription();
  const std::string stack = StackText(env);
  const ReportSink sink = gSink.load(std::memory_order_acquire);
  (sink != nullptr ? sink : c_kyvo_vireon_report_error)(code < 0 ? 1 : 0, code, 0, description,
                                                        details != nullptr ? details : "", stack.c_str());
}

void SetReportSinkForTest(ReportSink sink) noexcept { gSink.store(sink, std::memory_order_release); }
void SetReportClockForTest(WallClockMs clock) noexcept { gClock.store(clock, std::memory_order_release); }

}  // namespace kyvo::vireon::jni

// A null details string reports with empty details; details whose text the virtual machine
// could not give (its out-of-memory error pending) are not reported.
KYVO_C_EXPORT void JNICALL Java_com_kyvo_vireon6_jni_ErrorReportingJNI_reportStatusCode(JNIEnv* env, jclass, jint code,
                                                                                        jstring details) {
  using namespace kyvo::vireon::jni;
  const UtfText detailsText(env, details);
  if (details != nullptr && !detailsText) return;
  Guarded(0, [&] {
    ReportStatus(env, code, detailsText ? detailsText.c_str() : "");
    return 0;
  });
}
