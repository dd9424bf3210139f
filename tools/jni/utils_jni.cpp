// The natives of com.kyvo.vireon6.jni.UtilsJNI: the time base and the build flavour.
#include <jni.h>

#include "jni/jni_support.h"
#include "platform/time_source.h"

namespace utils = kyvo::vireon6::utils;

KYVO_C_EXPORT jdouble JNICALL Java_com_kyvo_vireon6_jni_UtilsJNI_getCurrentTimeSeconds(JNIEnv*, jclass) {
  // The fallback is written 0.0, not 0, so that it is a double like the time returned.
  return kyvo::vireon::jni::Guarded(0.0, [] { return utils::GetCurrentTimeSeconds(); });
}

KYVO_C_EXPORT jdouble JNICALL Java_com_kyvo_vireon6_jni_UtilsJNI_getSystemTimeSeconds(JNIEnv*, jclass) {
  return kyvo::vireon::jni::Guarded(0.0, [] { return utils::GetSystemTimeSeconds(); });
}

KYVO_C_EXPORT jboolean JNICALL Java_com_kyvo_vireon6_jni_UtilsJNI_isSimulation(JNIEnv*, jclass) {
  // No braces are needed around the constants here: nothing deduces a type from them, and the
  // return converts the chosen one to jboolean.
  return utils::IsSimulation() ? JNI_TRUE : JNI_FALSE;
}

KYVO_C_EXPORT jboolean JNICALL Java_com_kyvo_vireon6_jni_UtilsJNI_isReplay(JNIEnv*, jclass) {
  return utils::IsReplay() ? JNI_TRUE : JNI_FALSE;
}
