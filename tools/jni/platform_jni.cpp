// The natives of com.kyvo.vireon6.jni.PlatformJNI: the simulated devices and the usage
// report. Each forwards to its entry point and returns what it gives.
#include <jni.h>

#include "jni/jni_support.h"
#include "platform/device_hash.h"
#include "platform/sim_platform.h"

namespace {

using kyvo::vireon::StatusCode;
using kyvo::vireon::jni::Guarded;
using kyvo::vireon::jni::kInternalError;
using kyvo::vireon::jni::kNullArgumentStatus;
using kyvo::vireon::jni::UtfText;
using kyvo::vireon::platform::DeviceType;
namespace platform = kyvo::vireon::platform;

}  // namespace

KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_jni_PlatformJNI_JNI_1SimCreate(JNIEnv*, jclass, jint type,
                                                                                 jint id) {
  // `type` is cast without a range check, so a number that matches no enumerator still reaches
  // SimCreate, whose status is the answer to it. An exception becomes kInternalError, and the
  // braces let only a non-narrowing result compile.
  return Guarded(kInternalError, [&] { return jint{platform::SimCreate(static_cast<DeviceType>(type), id)}; });
}

KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_jni_PlatformJNI_JNI_1SimDestroy(JNIEnv*, jclass, jint type,
                                                                                  jint id) {
  // Passes on the same type and id pair that SimCreate takes. Nothing is remembered between the
  // two calls on this side.
  return Guarded(kInternalError, [&] { return jint{platform::SimDestroy(static_cast<DeviceType>(type), id)}; });
}

KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_jni_PlatformJNI_JNI_1SimDestroyAll(JNIEnv*, jclass) {
  return Guarded(kInternalError, [&] { return jint{platform::SimDestroyAll()}; });
}

KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_jni_PlatformJNI_JNI_1SimSetPhysicsInput(JNIEnv* env, jclass,
                                                                                          jint type, jint id,
                                                                                          jstring name,
                                                                                          jdouble value) {
  // Fetched before the guard and released when the native returns, so the view passed below stays
  // valid throughout the call. A null name returns early and the entry point is not called.
  const UtfText text(env, name);
  if (!text) return kNullArgumentStatus;
  return Guarded(kInternalError, [&] {
    return jint{platform::SimSetPhysicsInput(static_cast<DeviceType>(type), id, text.view(), value)};
  });
}

// The value, or 0.0 when the entry point does not give one; its status is dropped.
KYVO_C_EXPORT jdouble JNICALL Java_com_kyvo_vireon6_jni_PlatformJNI_JNI_1SimGetPhysicsValue(JNIEnv* env, jclass,
                                                                                             jint type, jint id,
                                                                                             jstring name) {
  const UtfText text(env, name);
  // This native has no status to return, so a null name yields 0.0, the same result as a value
  // that really is 0.0.
  if (!text) return 0.0;
  // The failure value also fixes the return type: 0.0 makes Guarded return a double, where the
  // natives that pass kInternalError get a jint.
  return Guarded(0.0, [&] {
    // Passed by reference to be filled in. Starting at 0.0 gives a defined result when the entry
    // point returns without writing it; if it throws, Guarded supplies its own 0.0 instead.
    double value = 0.0;
    (void)platform::SimGetPhysicsValue(static_cast<DeviceType>(type), id, text.view(), value);
    return value;
  });
}

KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_jni_PlatformJNI_JNI_1SimGetLastError(JNIEnv*, jclass, jint type,
                                                                                       jint id) {
  // The device's last error and this layer's own kInternalError come back through the same jint,
  // so a caller cannot tell from the number alone which of the two produced it.
  return Guarded(kInternalError,
                 [&] { return jint{platform::SimGetLastError(static_cast<DeviceType>(type), id)}; });
}

// The legacy swerve drive's usage report: resource 13, instance 1.
KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_jni_PlatformJNI_JNI_1ReportLegacySwerve(JNIEnv*, jclass) {
  // Takes nothing from Java and the lambda captures nothing, so each call sends the same constant
  // report. The string argument is built inside the guard, like the call itself.
  return Guarded(kInternalError, [] { return jint{platform::FRC_Report(13, 1, std::string(), 1, 0, nullptr)}; });
}
