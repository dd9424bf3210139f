// The natives of com.kyvo.vireon6.unmanaged.jni.UnmanagedJNI: the enable feed, the version
// numbers, the library's start and the diagnostics server's start delay.
#include <jni.h>

#include "diagnostics/diagnostics_start_delay.h"
#include "jni/jni_support.h"
#include "platform/library_load.h"
#include "platform/runtime_state.h"

namespace unmanaged = kyvo::vireon::unmanaged;
using kyvo::vireon::jni::Guarded;

// The _1 in the exported name is JNI's escape for an underscore, so Java declares this as
// JNI_FeedEnable. The VM finds it by that spelling; a rename must happen on both sides.
KYVO_C_EXPORT void JNICALL Java_com_kyvo_vireon6_unmanaged_jni_UnmanagedJNI_JNI_1FeedEnable(JNIEnv*, jclass,
                                                                                            jint timeoutMs) {
  // The lambda holds timeoutMs by reference, so it must run before this native returns. Its 0 only
  // gives Guarded a value to pass back, which is dropped here because Java expects void.
  Guarded(0, [&] {
    unmanaged::FeedEnable(timeoutMs);
    return 0;
  });
}

KYVO_C_EXPORT jboolean JNICALL Java_com_kyvo_vireon6_unmanaged_jni_UnmanagedJNI_JNI_1GetEnableState(JNIEnv*,
                                                                                                    jclass) {
  // JNI_TRUE and JNI_FALSE are plain integer macros; the braces make the fallback and both lambda
  // results jboolean, so no int enters the type deduction.
  return Guarded(jboolean{JNI_FALSE},
                 [] { return unmanaged::GetEnableState() ? jboolean{JNI_TRUE} : jboolean{JNI_FALSE}; });
}

KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_unmanaged_jni_UnmanagedJNI_JNI_1GetVireonVersion(JNIEnv*,
                                                                                                  jclass) {
  // Called outside Guarded, so no fallback value stands in for the version number.
  return unmanaged::GetVireonVersion();
}

KYVO_C_EXPORT void JNICALL Java_com_kyvo_vireon6_unmanaged_jni_UnmanagedJNI_JNI_1LoadVireon(JNIEnv*, jclass) {
  Guarded(0, [] {
    unmanaged::LoadVireon();
    return 0;
  });
}

// Kept for the Java side's declaration; it has nothing to control.
KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_unmanaged_jni_UnmanagedJNI_JNI_1IoControl(JNIEnv*, jclass, jint,
                                                                                           jlong) {
  // Both arguments are unnamed and ignored: every request gets 0.
  return 0;
}

KYVO_C_EXPORT void JNICALL Java_com_kyvo_vireon6_unmanaged_jni_UnmanagedJNI_JNI_1SetVireonDiagnosticsStartTime(
    JNIEnv*, jclass, jdouble seconds) {
  // Handed on in seconds as Java gave it, with no range check or rounding here.
  c_Vireon_Diagnostics_SetSecondsToStart(seconds);
}

KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_unmanaged_jni_UnmanagedJNI_JNI_1GetApiCompliancy(JNIEnv*,
                                                                                                  jclass) {
  return unmanaged::GetApiCompliancy();
}

// Kept for the Java side's declaration; it has nothing to control.
KYVO_C_EXPORT void JNICALL Java_com_kyvo_vireon6_unmanaged_jni_UnmanagedJNI_JNI_1IoControlArray(JNIEnv*, jclass,
                                                                                                jint, jbyteArray) {}
